#include "cli/poll.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "base/text.hpp"
#include "cli/console.hpp"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kPollPeriod{1};
constexpr std::size_t kCompileDetailsCut = 8192;
constexpr std::size_t kStatusRuns = 10;

constexpr const char* kFrames[] = {"\u280b", "\u2819", "\u2839", "\u2838", "\u283c",
                                   "\u2834", "\u2826", "\u2827", "\u2807", "\u280f"};

const char* const kLater = "still judging; check later with: tarnwick status\n";

// Write end of the pipe that a Ctrl-C is posted to; -1 while nobody listens.
volatile sig_atomic_t gInterruptFd = -1;

extern "C" void postInterrupt(int) {
  const int savedErrno = errno;
  const int fd = gInterruptFd;
  const char byte = 1;
  if (fd >= 0) {
    // EAGAIN means an interrupt is already pending, and one is all the wait needs.
    const ssize_t written = ::write(fd, &byte, 1);
    (void)written;
  }
  errno = savedErrno;
}

void interruptMask(int how) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  ::pthread_sigmask(how, &set, nullptr);
}

// While it lives, Ctrl-C no longer ends the process but ends the current or the
// next wait; afterwards Ctrl-C has its default effect again.
class Interrupts {
 public:
  Interrupts() {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      readFd_ = fds[0];
      writeFd_ = fds[1];
      gInterruptFd = writeFd_;
      struct sigaction sa {};
      sa.sa_handler = postInterrupt;
      sigemptyset(&sa.sa_mask);
      // A query in progress goes on; the interrupt waits for the pause after it.
      sa.sa_flags = SA_RESTART;
      ::sigaction(SIGINT, &sa, nullptr);
    }
    // A Ctrl-C that holdInterrupts kept back arrives now, as this wait's interrupt.
    interruptMask(SIG_UNBLOCK);
  }

  ~Interrupts() {
    if (readFd_ < 0) return;
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    gInterruptFd = -1;
    ::close(readFd_);
    ::close(writeFd_);
  }

  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

  // Waits for the period or an interrupt, whichever comes first; true for an interrupt.
  bool wait(Clock::duration period) {
    const auto end = Clock::now() + period;
    for (;;) {
      const auto left = std::max(Clock::duration::zero(), end - Clock::now());
      if (readFd_ < 0) {
        std::this_thread::sleep_for(left);
        return false;
      }
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      struct pollfd p {};
      p.fd = readFd_;
      p.events = POLLIN;
      const int ready = ::poll(&p, 1, static_cast<int>(ms));
      if (ready > 0) return true;
      if (ready == 0) return false;
      if (errno != EINTR) {
        std::this_thread::sleep_for(left);
        return false;
      }
    }
  }

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
};

}  // namespace

void holdInterrupts() { interruptMask(SIG_BLOCK); }

std::string_view runStateNames(std::int64_t result) {
  switch (result) {
    case 0:
      return "pending";
    case 1:
      return "pending rejudge";
    case 2:
      return "compiling";
    case 3:
      return "running";
    case -10:
      return "checking";
    default:
      return "";
  }
}

std::string verdictColor(const client::Solution& solution) {
  const std::string label =
      base::terminalSafe(solution.resultName.empty() ? solution.resultShort : solution.resultName);
  switch (solution.result) {
    case 4:
      return green("\u2714 " + label);
    case 7:
    case 8:
    case 9:
      return yellow("\u2718 " + label);
    default:
      return red("\u2718 " + label);
  }
}

std::string runState(const client::Solution& solution) {
  std::string state(runStateNames(solution.result));
  if (solution.result == 3 && solution.passRate > 0) {
    state += ' ';
    state += base::formatFixed(solution.passRate * 100, 0);
    state += '%';
  }
  return state;
}

base::Status poll(client::Client& client, std::int64_t run, Clock::duration limit) {
  Interrupts interrupts;
  const auto deadline = Clock::now() + limit;
  for (unsigned pass = 0; pass == 0 || Clock::now() < deadline; ++pass) {
    auto solution = client.solution(run);
    // A failed query is not worth a message: the next one may well succeed.
    std::string state = "waiting";
    if (solution) {
      if (solution->final) {
        print("\r\033[K" + verdictColor(*solution) + "  " + std::to_string(solution->time) +
              "ms  " + std::to_string(solution->memory) + "KB\n");
        if (solution->result == 11) printCE(client, run);
        return base::ok();
      }
      state = runState(*solution);
    }
    if (colorOn()) {
      print(std::string("\r\033[K") + kFrames[pass % std::size(kFrames)] + " " + state);
      flushOutput();
    }
    if (interrupts.wait(kPollPeriod)) {
      print("\n" + dim("\u00b7") + " " + kLater);
      return base::ok();
    }
  }
  print(std::string("\n") + kLater);
  return base::ok();
}

void printCE(client::Client& client, std::int64_t run) {
  auto details = client.ceInfo(run);
  if (!details || base::trimSpace(*details).empty()) {
    print(dim("  (compile details: see the status page on the web)") + "\n");
    return;
  }
  std::string text = std::move(*details);
  if (text.size() > kCompileDetailsCut) {
    text.resize(kCompileDetailsCut);
    text += "\n\u2026";
  }
  // After the cut, so that a character split by it shows as a replacement mark.
  text = base::terminalSafe(text);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  print(dim("\u2500\u2500 compile error \u2500\u2500") + "\n" + text + "\n");
}

base::Status cmdStatus(const config::Profile& profile) {
  if (profile.recent.empty()) {
    print("no submissions from this computer in " + base::terminalSafe(profile.name) + " yet\n");
    return base::ok();
  }
  auto made = client::newClient(profile);
  if (!made) return made.error();
  client::Client& client = *made;

  const std::size_t count = std::min(profile.recent.size(), kStatusRuns);
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t run = profile.recent[i];
    auto solution = client.solution(run);
    if (!solution) {
      print("  #" + base::padRight(std::to_string(run), 8) + " " +
            dim(base::terminalSafe(solution.error().message)) + "\n");
      continue;
    }
    const std::string verdict =
        solution->final ? verdictColor(*solution)
                        : yellow("\u2026 " + std::string(runStateNames(solution->result)));
    print("  #" + base::padRight(std::to_string(solution->solutionId), 8) + " " +
          base::padRight(base::terminalSafe(solution->problem), 5) + " " +
          base::padRight(base::terminalSafe(solution->language), 8) + " " + verdict + "  " +
          dim(base::terminalSafe(solution->inDate)) + "\n");
  }
  return base::ok();
}

}  // namespace cli
