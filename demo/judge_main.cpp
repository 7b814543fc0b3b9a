// demo-judge: the demo judge on 127.0.0.1, for trying the client without a real judge.
//
//   demo-judge [--port N] [--data FILE] [--print-dir DIR] [--no-passwordless]
//
// The first line of output names the address it listens on; the lines after it give the
// addresses to paste into `tarnwick --init` and the accounts of the data file. Each request
// that changes something (a login, a run, a printout) is logged on a line of its own.
// Ctrl-C or SIGTERM stops it.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "judge.hpp"
#include "server.hpp"

namespace {

struct Args {
  int port = 0;
  std::string data = DEMO_JUDGE_DATA;
  std::string printDir;
  bool noPasswordless = false;
};

constexpr const char* kUsage =
    "usage: demo-judge [--port N] [--data FILE] [--print-dir DIR] [--no-passwordless]\n"
    "  --port N           listen on 127.0.0.1:N (default: a free port chosen by the system)\n"
    "  --data FILE        users, teams, problems and contests (default: " DEMO_JUDGE_DATA
    ")\n"
    "  --print-dir DIR    where printed files go (default: a new folder in the temp folder)\n"
    "  --no-passwordless  refuse passwordless team entry whatever the data file says\n"
    "  -h, --help         show this help\n";

enum class Parsed { Run, Help, Wrong };

Parsed parseArgs(int argc, char** argv, Args& args) {
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    bool hasValue = i + 1 < argc;
    if (word == "-h" || word == "--help") {
      return Parsed::Help;
    } else if (word == "--port" && hasValue) {
      std::string value = argv[++i];
      auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), args.port);
      if (err != std::errc() || end != value.data() + value.size() || args.port < 0 ||
          args.port > 65535) {
        std::cerr << "demo-judge: bad port " << value << "\n";
        return Parsed::Wrong;
      }
    } else if (word == "--data" && hasValue) {
      args.data = argv[++i];
    } else if (word == "--print-dir" && hasValue) {
      args.printDir = argv[++i];
    } else if (word == "--no-passwordless") {
      args.noPasswordless = true;
    } else {
      if (word == "--port" || word == "--data" || word == "--print-dir") {
        std::cerr << "demo-judge: " << word << " needs a value\n";
      } else {
        std::cerr << "demo-judge: unknown option " << word << "\n";
      }
      std::cerr << kUsage;
      return Parsed::Wrong;
    }
  }
  return Parsed::Run;
}

// Standard output, written by a thread of its own: a terminal or pipe that stops taking it
// (output paused with Ctrl-S, a reader that fell behind or went away) then holds up neither
// the requests nor a stop.
class Output {
 public:
  Output() : writer_([this] { write(); }) {}
  ~Output() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    writer_.join();
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void line(std::string text) {
    {
      std::lock_guard lock(mutex_);
      // Past this many unwritten lines, nobody is reading them.
      if (queue_.size() >= 10000) return;
      queue_.push_back(std::move(text) + "\n");
    }
    changed_.notify_all();
  }

  // Whether all lines were written within the time; if not, the writer is stuck and the
  // process must end without waiting for it.
  bool flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return queue_.empty() && !writing_; });
  }

 private:
  void write() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return done_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::string text = std::move(queue_.front());
      queue_.pop_front();
      writing_ = true;
      lock.unlock();
      for (std::size_t at = 0; at < text.size();) {
        ssize_t n = ::write(STDOUT_FILENO, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      lock.lock();
      writing_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool done_ = false;
  std::thread writer_;  // last: starts once the rest is ready
};

std::string clockNow() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char clock[16];
  std::strftime(clock, sizeof clock, "%H:%M:%S", &parts);
  return clock;
}

// A folder of this judge's own for printouts, so that two judges never write over each
// other's; empty when it cannot be made.
std::string makePrintDir(std::string& why) {
  std::error_code error;
  std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (error) temp = "/tmp";
  std::string pattern = (temp / "demo-judge-prints.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    why = temp.string() + ": " + std::strerror(errno);
    return {};
  }
  return pattern;
}

std::string minutes(long long seconds) {
  long long m = (seconds + 59) / 60;
  if (m < 120) return std::to_string(m) + " min";
  if (m < 48 * 60) return std::to_string(m / 60) + " hours";
  return std::to_string(m / (24 * 60)) + " days";
}

void banner(Output& out, const demo::Judge& judge, const std::string& server, const Args& args) {
  auto say = [&out](std::string line) { out.line(std::move(line)); };
  const demo::Data& data = judge.data();
  say("demo judge listening on " + server);
  say("  data file   " + std::filesystem::absolute(args.data).string());
  say("  printouts   " + std::filesystem::absolute(args.printDir).string());
  say("");
  say("problem pages to paste into: tarnwick --init \"<address>\"");
  if (!data.problemset.empty()) {
    say("  problem set       " + server + "/" + data.mainModule +
        "/problemset/problem?pid=" + data.problemset.front().label);
  }
  for (const demo::Contest& c : data.contests) {
    std::string address = server + "/" + c.module + "/contest/problem?cid=" + std::to_string(c.id);
    if (!c.problems.empty()) address += "&pid=" + c.problems.front().label;
    std::string note;
    if (!c.teams.empty()) {
      note = "team contest";
      if (c.passwordless) {
        for (const auto& [from, team] : c.addresses) {
          note += ", " + from + " enters as " + team + " without password";
        }
      }
    } else if (!c.password.empty()) {
      note = "needs a contest password";
    }
    say("  contest " + std::to_string(c.id) + "      " + address);
    std::string times;
    if (c.starts > 0) {
      times = "starts in " + minutes(c.starts);
    } else if (c.ends > 0) {
      times = "running, ends in " + minutes(c.ends);
    } else {
      times = "ended " + minutes(-c.ends) + " ago";
    }
    say("                    " + c.title + "; " + times + (note.empty() ? "" : "; " + note));
  }
  say("");
  say("accounts");
  for (const demo::Account& u : data.users) say("  user  " + u.id + "  password " + u.password);
  for (const demo::Contest& c : data.contests) {
    if (!c.password.empty()) {
      say("  contest " + std::to_string(c.id) + "  password " + c.password);
    }
  }
  for (const demo::Contest& c : data.contests) {
    for (const demo::Account& t : c.teams) {
      say("  team  " + t.id + "  password " + t.password + "  (contest " + std::to_string(c.id) +
          ")");
    }
  }
  say("");
  say("Ctrl-C stops the judge.");
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  switch (parseArgs(argc, argv, args)) {
    case Parsed::Help:
      std::cout << kUsage;
      return 0;
    case Parsed::Wrong:
      return 2;
    case Parsed::Run:
      break;
  }

  demo::Data data;
  try {
    data = demo::loadData(args.data);
  } catch (const std::exception& e) {
    std::cerr << "demo-judge: " << e.what() << "\n";
    return 1;
  }
  if (args.noPasswordless) {
    for (demo::Contest& c : data.contests) c.passwordless = false;
  }

  // Signals are taken by one thread that stops the server; every other thread, the server's
  // workers included, inherits the mask. A client that hangs up mid-reply must not end us.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const bool ownPrintDir = args.printDir.empty();
  if (ownPrintDir) {
    std::string why;
    args.printDir = makePrintDir(why);
    if (args.printDir.empty()) {
      std::cerr << "demo-judge: cannot make a folder for printouts in " << why << "\n";
      return 1;
    }
  }
  // The judge's own folder goes again at the end, unless something was printed into it.
  auto dropEmptyPrintDir = [&] {
    if (ownPrintDir) ::rmdir(args.printDir.c_str());
  };

  Output output;
  auto log = [&output](const std::string& line) { output.line(clockNow() + "  " + line); };
  demo::Judge::Options options;
  options.printDir = args.printDir;
  options.log = log;
  demo::Judge judge(std::move(data), std::move(options));

  demo::Server server(judge, {args.port, {}});
  int port = server.bind();
  if (port < 0) {
    std::cerr << "demo-judge: cannot listen on 127.0.0.1"
              << (args.port ? ":" + std::to_string(args.port) : std::string()) << "\n";
    dropEmptyPrintDir();
    return 1;
  }

  std::thread stopper([&server, &log, stopSignals] {
    int received = 0;
    sigwait(&stopSignals, &received);
    log(std::string("stopping (") + (received == SIGINT ? "SIGINT" : "SIGTERM") + ")");
    server.stop();
  });

  banner(output, judge, "http://127.0.0.1:" + std::to_string(port), args);
  if (!server.serve()) {
    // The stopper thread waits for a signal that will not come; end without it.
    std::cerr << "demo-judge: the server stopped unexpectedly\n";
    std::_Exit(1);
  }
  stopper.join();
  dropEmptyPrintDir();
  // What the terminal or pipe has not taken by then is left unwritten: the stop comes first.
  if (!output.flush(std::chrono::milliseconds(500))) std::_Exit(0);
  return 0;
}
