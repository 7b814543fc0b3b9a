// demo-judge: the demo judge on 127.0.0.1, for trying the client without a real judge.
//
//   demo-judge [--port N] [--data FILE] [--print-dir DIR] [--no-passwordless]
//
// The first line of output names the address it listens on; the lines after it give the
// addresses to paste into `tarnwick --init` and the accounts of the data file. Each request
// that changes something (a login, a run, a printout) is logged on a line of its own.
// Ctrl-C or SIGTERM stops it.

#include <httplib.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "judge.hpp"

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
    "  --print-dir DIR    where printed files go (default: demo-judge-prints in the temp folder)\n"
    "  --no-passwordless  refuse passwordless team entry whatever the data file says\n";

bool parseArgs(int argc, char** argv, Args& args) {
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    bool hasValue = i + 1 < argc;
    if (word == "--port" && hasValue) {
      std::string value = argv[++i];
      auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), args.port);
      if (err != std::errc() || end != value.data() + value.size() || args.port < 0 ||
          args.port > 65535) {
        std::cerr << "demo-judge: bad port " << value << "\n";
        return false;
      }
    } else if (word == "--data" && hasValue) {
      args.data = argv[++i];
    } else if (word == "--print-dir" && hasValue) {
      args.printDir = argv[++i];
    } else if (word == "--no-passwordless") {
      args.noPasswordless = true;
    } else {
      std::cerr << kUsage;
      return false;
    }
  }
  return true;
}

std::mutex outputLock;

void say(const std::string& line) {
  std::lock_guard lock(outputLock);
  std::cout << line << std::endl;
}

void logLine(const std::string& line) {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char clock[16];
  std::strftime(clock, sizeof clock, "%H:%M:%S", &parts);
  say(std::string(clock) + "  " + line);
}

std::string minutes(long long seconds) {
  long long m = (seconds + 59) / 60;
  if (m < 120) return std::to_string(m) + " min";
  if (m < 48 * 60) return std::to_string(m / 60) + " hours";
  return std::to_string(m / (24 * 60)) + " days";
}

void banner(const demo::Judge& judge, const std::string& server, const Args& args) {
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
  if (!parseArgs(argc, argv, args)) return 2;
  if (args.printDir.empty()) {
    args.printDir = (std::filesystem::temp_directory_path() / "demo-judge-prints").string();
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

  demo::Judge::Options options;
  options.printDir = args.printDir;
  options.log = logLine;
  demo::Judge judge(std::move(data), std::move(options));

  httplib::Server server;
  // Idle keep-alive connections hold up a stop for at most this long.
  server.set_keep_alive_timeout(1);
  server.set_payload_max_length(4 * 1024 * 1024);
  // cpp-httplib's default SO_REUSEPORT would let a second judge share a port given by --port.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  auto serve = [&judge](const httplib::Request& in, httplib::Response& out) {
    demo::Request request;
    request.method = in.method;
    std::size_t mark = in.target.find('?');
    request.path = in.target.substr(0, mark);
    if (mark != std::string::npos) request.query = in.target.substr(mark + 1);
    request.body = in.body;
    request.cookie = in.get_header_value("Cookie");
    request.peer = in.remote_addr;
    demo::Reply reply = judge.handle(request);
    out.status = reply.status;
    for (const std::string& cookie : reply.setCookies) out.headers.emplace("Set-Cookie", cookie);
    out.set_content(reply.body, reply.contentType);
  };
  server.Get(".*", serve);
  server.Post(".*", serve);
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& out, std::exception_ptr) {
        out.status = 500;
        out.set_content(R"({"code":0,"msg":"the judge had a <b>problem</b>","data":null})",
                        "application/json");
      });

  int port = args.port == 0 ? server.bind_to_any_port("127.0.0.1")
                            : (server.bind_to_port("127.0.0.1", args.port) ? args.port : -1);
  if (port < 0) {
    std::cerr << "demo-judge: cannot listen on 127.0.0.1"
              << (args.port ? ":" + std::to_string(args.port) : std::string()) << "\n";
    return 1;
  }

  std::thread stopper([&server, stopSignals] {
    int received = 0;
    sigwait(&stopSignals, &received);
    logLine(std::string("stopping (") + (received == SIGINT ? "SIGINT" : "SIGTERM") + ")");
    // stop() does nothing before listening has begun.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server.stop();
  });

  banner(judge, "http://127.0.0.1:" + std::to_string(port), args);
  bool listened = server.listen_after_bind();
  if (!listened) {
    // The stopper thread waits for a signal that will not come; end without it.
    std::cerr << "demo-judge: the server stopped unexpectedly\n";
    std::_Exit(1);
  }
  stopper.join();
  return 0;
}
