// The console's jobs on POSIX systems: terminal tests, the standard streams, echo off
// through termios with job control, and Ctrl-C through signal handlers.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "base/fs.hpp"
#include "cli/terminal.hpp"

namespace cli {
namespace {

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// The first failure to write standard output; 0 while every write went through.
int gOutputErrno = 0;

void noteOutputFailure() {
  if (gOutputErrno == 0) gOutputErrno = errno != 0 ? errno : EIO;
}

// Reading a password with echo off. The mode comes back on every way out, also
// the signals that would end the process with echo still off; and when the user
// stops the program (Ctrl-Z) the terminal is left as it was, and echo goes off
// again, with the prompt shown again, when the program is back in the foreground.
struct termios gSavedMode;
struct termios gQuietMode;
volatile sig_atomic_t gWantQuiet = 0;  // a password is being read
volatile sig_atomic_t gQuiet = 0;      // the terminal is in gQuietMode now
char gPrompt[256];
volatile std::size_t gPromptLength = 0;

// Another job may own the terminal (after "bg"); its mode is not ours to change.
bool inForeground() { return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp(); }

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Both are called from signal handlers: only async-signal-safe calls.
void quietAgain() {
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &gQuietMode) == 0) gQuiet = 1;
  writeAll(STDOUT_FILENO, gPrompt, gPromptLength);
}

void loudAgain() {
  if (gQuiet) ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedMode);
  gQuiet = 0;
}

extern "C" void restoreAndReraise(int sig) {
  loudAgain();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

extern "C" void stopLoud(int sig) {
  const int savedErrno = errno;
  if (gQuiet && inForeground()) loudAgain();
  // Stop the way the signal would have stopped the process without this handler.
  struct sigaction dfl {};
  struct sigaction mine {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, &mine);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::raise(sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  // Running again: the SIGCONT handler has made the terminal quiet, unless the stop
  // was dropped (a process group without a shell to come back to is not stopped).
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::sigaction(sig, &mine, nullptr);
  if (gWantQuiet && !gQuiet && inForeground()) quietAgain();
  errno = savedErrno;
}

extern "C" void resumeQuiet(int) {
  const int savedErrno = errno;
  // In the background ("bg") the terminal stays as the shell keeps it; reading it
  // stops the program again, and the next "fg" brings this here once more.
  if (gWantQuiet && inForeground()) quietAgain();
  errno = savedErrno;
}

// Signals that end the process by default and may come from outside.
constexpr int kRestoreSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGALRM, SIGUSR1, SIGUSR2};
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Echo off for the lifetime of the object, with the prompt that a return to the
// foreground shows again.
class EchoOff {
 public:
  explicit EchoOff(std::string_view prompt) {
    if (::tcgetattr(STDIN_FILENO, &gSavedMode) != 0) return;
    gPromptLength = std::min(prompt.size(), sizeof gPrompt);
    std::memcpy(gPrompt, prompt.data(), gPromptLength);
    gQuietMode = gSavedMode;
    gQuietMode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    gQuietMode.c_lflag |= ICANON;

    std::size_t i = 0;
    for (int sig : kRestoreSignals) install(sig, restoreAndReraise, 0, i++);
    // Restarted, so the read of the password goes on after the stop.
    for (int sig : kStopSignals) install(sig, stopLoud, SA_RESTART, i++);
    install(SIGCONT, resumeQuiet, SA_RESTART, i++);

    gWantQuiet = 1;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &gQuietMode) == 0) gQuiet = 1;
    active_ = true;
  }
  ~EchoOff() {
    if (!active_) return;
    gWantQuiet = 0;
    loudAgain();
    for (std::size_t i = 0; i < kHandled; ++i) ::sigaction(signals_[i], &previous_[i], nullptr);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  static constexpr std::size_t kHandled = std::size(kRestoreSignals) + std::size(kStopSignals) + 1;

  void install(int sig, void (*handler)(int), int flags, std::size_t slot) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    signals_[slot] = sig;
    ::sigaction(sig, &sa, &previous_[slot]);
  }

  bool active_ = false;
  int signals_[kHandled] = {};
  struct sigaction previous_[kHandled] {};
};

// Ctrl-C while waiting for a verdict: written to a pipe that the wait watches, and
// noted for the query in flight, which gives up at once.
volatile sig_atomic_t gInterruptFd = -1;  // write end; -1 while nobody listens
volatile sig_atomic_t gInterruptPending = 0;
int gInterruptRead = -1;  // read end, which the wait watches

extern "C" void postInterrupt(int) {
  const int savedErrno = errno;
  const int fd = gInterruptFd;
  const char byte = 1;
  gInterruptPending = 1;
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

// The line that Ctrl-C prints before it ends the process, while an InterruptNote lives.
const char* volatile gNote = nullptr;
volatile std::size_t gNoteLength = 0;
struct sigaction gNotePrevious {};  // SIGINT's handler before the note

extern "C" void noteAndReraise(int sig) {
  if (const char* note = gNote) writeAll(STDOUT_FILENO, note, gNoteLength);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

namespace terminal {

namespace {
// The echo-off state while a password is read.
std::optional<EchoOff> gEchoOff;
}  // namespace

void beginQuiet(std::string_view prompt) { gEchoOff.emplace(prompt); }

void endQuiet() { gEchoOff.reset(); }

bool start() {
  // A closed pipe on either side must end up as an error value, not kill the run.
  ::signal(SIGPIPE, SIG_IGN);
  return ::isatty(STDOUT_FILENO) && !envSet("NO_COLOR") && (envSet("WT_SESSION") || envSet("TERM"));
}

bool inputIsTerminal() { return ::isatty(STDIN_FILENO) != 0; }

void writeOutput(std::string_view text) {
  if (text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) noteOutputFailure();
}

void flushOutput() {
  if (std::fflush(stdout) != 0) noteOutputFailure();
}

base::Status outputFailure() {
  // A reader that went away (a closed pipe) wanted no more: that ends quietly.
  if (gOutputErrno == 0 || gOutputErrno == EPIPE) return base::ok();
  return base::systemError("write", "standard output", gOutputErrno);
}

void writeError(std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

long readSome(int fd, char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

}  // namespace terminal

Interrupts::Interrupts() {
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    gInterruptRead = fds[0];
    gInterruptFd = fds[1];
    listening_ = true;
    struct sigaction sa {};
    sa.sa_handler = postInterrupt;
    sigemptyset(&sa.sa_mask);
    // Restarted, so only the query that watches pending() gives up; anything else
    // in progress (a file being written) goes on.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
  }
  // A Ctrl-C that holdInterrupts kept back arrives now, as this wait's interrupt;
  // the query before that wait still runs, as it may bring the verdict.
  interruptMask(SIG_UNBLOCK);
  gInterruptPending = 0;
}

Interrupts::~Interrupts() {
  gInterruptPending = 0;
  if (!listening_) return;
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  const int writeFd = gInterruptFd;
  gInterruptFd = -1;
  ::close(gInterruptRead);
  ::close(writeFd);
  gInterruptRead = -1;
}

bool Interrupts::pending() { return gInterruptPending != 0; }

bool Interrupts::wait(std::chrono::steady_clock::duration period) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + period;
  for (;;) {
    const auto left = std::max(Clock::duration::zero(), end - Clock::now());
    if (!listening_) {
      std::this_thread::sleep_for(left);
      return false;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    struct pollfd p {};
    p.fd = gInterruptRead;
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

void holdInterrupts() { interruptMask(SIG_BLOCK); }

InterruptNote::InterruptNote(std::string line) : line_(std::move(line)) {
  gNote = line_.data();
  gNoteLength = line_.size();
  struct sigaction sa {};
  sa.sa_handler = noteAndReraise;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, &gNotePrevious);
}

InterruptNote::~InterruptNote() {
  ::sigaction(SIGINT, &gNotePrevious, nullptr);
  gNote = nullptr;
  gNoteLength = 0;
}

}  // namespace cli
