#include "support/runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace support {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long to keep reading after the child has exited, for output still held by its own children.
constexpr auto kDrainGrace = std::chrono::seconds(2);

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throwErrno("pipe2");
  return {Fd(fds[0]), Fd(fds[1])};
}

void setFlags(int fd, int statusFlags) {
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) throwErrno("fcntl");
  if (statusFlags != 0) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | statusFlags) != 0) throwErrno("fcntl");
  }
}

// A write to a pipe whose reader is gone must fail with EPIPE rather than kill the test process.
void ignoreSigpipe() {
  static const bool done = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

// A HOME for runs that do not choose one: private, so that nothing of the tester's leaks in.
const std::string& defaultHome() {
  static const TempDir dir;
  return dir.path();
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// A sanitized build reads its settings from these; whoever runs the tests may set them (a log
// path, leak checking off) and the program under test must see the same.
constexpr const char* kSanitizerVariables[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The lines a sanitizer's report is known by: "==<pid>==ERROR: AddressSanitizer: …",
// "SUMMARY: UndefinedBehaviorSanitizer: …" and UBSan's "<file>:<line>:<column>: runtime error: …"
// (the only line there is when UBSAN_OPTIONS sets print_summary=0).
bool isSanitizerReportLine(std::string_view line) {
  if (line.starts_with("SUMMARY: ")) return line.find("Sanitizer") != std::string_view::npos;
  if (line.starts_with("==")) {
    std::size_t end = line.find("==", 2);
    return end != std::string_view::npos && isDigits(line.substr(2, end - 2)) &&
           line.substr(end + 2).starts_with("ERROR: ") &&
           line.find("Sanitizer", end) != std::string_view::npos;
  }
  std::size_t at = line.find(": runtime error: ");
  if (at == std::string_view::npos) return false;
  std::string_view place = line.substr(0, at);  // file:line:column
  std::size_t colon2 = place.rfind(':');
  if (colon2 == std::string_view::npos || !isDigits(place.substr(colon2 + 1))) return false;
  std::size_t colon1 = place.rfind(':', colon2 - 1);
  return colon1 != std::string_view::npos && colon1 > 0 &&
         isDigits(place.substr(colon1 + 1, colon2 - colon1 - 1));
}

// A sanitizer report means the program did something undefined, even when the test expected it
// to fail and its exit code looks right; so the report itself fails the test.
bool hasSanitizerReport(const std::string& err) {
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (isSanitizerReportLine(line)) return true;
  }
  return false;
}

void checkSanitizerReport(const std::string& program, const RunResult& result) {
  if (hasSanitizerReport(result.err)) {
    ADD_FAILURE() << "support::run: sanitizer report from " << program << ":\n" << result.err;
  }
}

// The figures every run adds to the reliability table (only when TARNWICK_FIGURES is set).
void noteRun(const RunResult& result) {
  figure("runs", 1);
  figure("crashes", isCrash(result) ? 1 : 0);
  figure("sanitizer_reports", hasSanitizerReport(result.err) ? 1 : 0);
  figure("peak_rss_kib", static_cast<double>(result.peakRssKiB));
  figure("timeouts", result.timedOut ? 1 : 0);
}

// What a child that could not start the program tells the parent through the report pipe.
struct StartFailure {
  enum Stage : int { Chdir, Exec } stage;
  int error;
};

struct ChildSetup {
  int in, out, err;
  bool terminal;  // `in` is a pseudo-terminal slave to become the controlling terminal
  int report;
  const char* cwd;  // null: stay
  const char* path;
  char** argv;
  char** envp;
};

[[noreturn]] void reportFailure(int report, StartFailure::Stage stage) {
  StartFailure failure{stage, errno};
  ssize_t ignored = ::write(report, &failure, sizeof failure);
  (void)ignored;
  ::_exit(127);
}

// Runs between fork and exec, so only async-signal-safe calls.
[[noreturn]] void becomeChild(const ChildSetup& s) {
  ::setsid();
  if (s.terminal) ::ioctl(s.in, TIOCSCTTY, 0);
  ::dup2(s.in, STDIN_FILENO);
  ::dup2(s.out, STDOUT_FILENO);
  ::dup2(s.err, STDERR_FILENO);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Whatever else the test process has open stays out of the program.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  if (s.cwd != nullptr && ::chdir(s.cwd) != 0) reportFailure(s.report, StartFailure::Chdir);
  ::execve(s.path, s.argv, s.envp);
  reportFailure(s.report, StartFailure::Exec);
}

// Finds `needle` in `text` from `from`, remembering in `scanned` how far a failed search got so
// that growing output is not searched again from the start.
bool findFrom(const std::string& text, const std::string& needle, std::size_t from,
              std::size_t& scanned, std::size_t& matchEnd) {
  std::size_t start = std::max(from, scanned);
  std::size_t at = text.find(needle, start);
  if (at == std::string::npos) {
    scanned =
        text.size() >= needle.size() ? std::max(start, text.size() - needle.size() + 1) : start;
    return false;
  }
  matchEnd = at + needle.size();
  scanned = matchEnd;
  return true;
}

// What a Windows program wrote to its console, from what Wine drew of it on the pseudo-terminal:
// Wine hides the cursor around each update, draws a line's trailing spaces as "erase, then move
// right", ends lines with CR CR LF, erases what is left of lines it drew before, and leaves
// out a carriage return that would not move the cursor (the one of "\r\033[K" at the start of
// a line, which is put back).
std::string fromWineConsole(std::string_view drawn) {
  std::string text;
  text.reserve(drawn.size());
  for (std::size_t i = 0; i < drawn.size();) {
    std::string_view rest = drawn.substr(i);
    if (rest.starts_with("\x1b[?25l") || rest.starts_with("\x1b[?25h")) {
      i += 6;
      continue;
    }
    if (rest.starts_with("\r\r\n")) {
      text += "\r\n";
      i += 3;
      continue;
    }
    if (rest.starts_with("\x1b[K\x1b[")) {
      std::size_t digits = 5, count = 0;
      while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
        count = count * 10 + static_cast<std::size_t>(rest[digits] - '0');
        ++digits;
      }
      if (digits > 5 && digits < rest.size() && rest[digits] == 'C') {
        text.append(count, ' ');
        i += digits + 1;
        continue;
      }
    }
    if (rest.starts_with("\x1b[K") && !text.ends_with('\r')) {
      // The program erases a line only right after a carriage return; any other erase is
      // Wine tidying a line it drew before.
      if (!text.ends_with('\n')) {
        i += 3;
        continue;
      }
      text += '\r';
    }
    text += drawn[i++];
  }
  return text;
}

// Drives one started child to its end: feeds its input, collects its output, calls whileRunning,
// enforces the timeout and reaps it.
class Session {
 public:
  // wineConsole: the program is a Windows program on the pseudo-terminal, whose console Wine
  // draws there itself.
  Session(const RunOptions& options, pid_t pid, Fd out, Fd err, Fd in, bool wineConsole)
      : options_(options),
        wineConsole_(wineConsole),
        pid_(pid),
        out_(std::move(out)),
        err_(std::move(err)),
        in_(std::move(in)),
        deadline_(Clock::now() + std::chrono::seconds(options.timeoutSeconds)) {
#ifdef SYS_pidfd_open
    pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
#endif
    if (options_.input == Input::Pipe) {
      pending_ = options_.stdinText;
      if (pending_.empty()) in_.reset();
    }
    whileRunningDone_ = !options_.whileRunning;
  }

  ~Session() {
    if (!reaped_) {
      killGroup();
      reapBlocking();
    }
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The program never ran: nothing to feed or interrupt, only the child to reap.
  void abandon() {
    whileRunningDone_ = true;
    step_ = options_.pty.size();
    pending_.clear();
  }

  RunResult finish() {
    for (;;) {
      advanceConversation();
      maybeCallWhileRunning();
      if (!reaped_) reap(WNOHANG);
      if (reaped_ && !out_.valid() && !err_.valid()) break;

      auto now = Clock::now();
      if (!reaped_ && now >= deadline_) {
        result_.timedOut = true;
        killGroup();
        reapBlocking();
        continue;
      }
      if (reaped_ && now >= drainUntil_) {
        // The child is gone but something it started still holds the output open.
        if (groupKilled_) break;
        killGroup();
        drainUntil_ = now + std::chrono::seconds(1);
        continue;
      }
      waitForEvents(reaped_ ? drainUntil_ : deadline_);
    }
    return std::move(result_);
  }

 private:
  void advanceConversation() {
    if (options_.input != Input::Pty || reaped_ || result_.timedOut) return;
    while (step_ < options_.pty.size()) {
      const PtyStep& step = options_.pty[step_];
      std::size_t matchEnd = stepFrom_;
      if (!step.expect.empty() &&
          !findFrom(result_.out, step.expect, stepFrom_, stepScanned_, matchEnd)) {
        return;
      }
      stepFrom_ = stepScanned_ = matchEnd;
      // The Enter key sends CR; a POSIX terminal turns it into the LF a test types, Wine's
      // console takes only the CR as the end of a line.
      std::string send = step.send;
      if (wineConsole_) std::replace(send.begin(), send.end(), '\n', '\r');
      pending_ += send;
      ++step_;
    }
  }

  void maybeCallWhileRunning() {
    if (whileRunningDone_ || reaped_) return;
    if (!options_.waitForOutput.empty()) {
      std::size_t matchEnd = 0;
      if (!findFrom(result_.out, options_.waitForOutput, 0, waitScanned_, matchEnd)) return;
    }
    whileRunningDone_ = true;
    options_.whileRunning(pid_);
  }

  void waitForEvents(Clock::time_point until) {
    std::vector<pollfd> fds;
    auto add = [&](const Fd& fd, short events) {
      if (fd.valid()) fds.push_back({fd.get(), events, 0});
    };
    add(out_, POLLIN);
    add(err_, POLLIN);
    bool writing = !pending_.empty() && !reaped_ && !result_.timedOut;
    if (writing) add(in_, POLLOUT);
    if (!reaped_) add(pidfd_, POLLIN);

    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    long timeout = std::max<long>(0, static_cast<long>(left.count()) + 1);
    // Without a pidfd the child's exit is noticed by polling waitpid.
    if (!pidfd_.valid() && !reaped_) timeout = std::min<long>(timeout, 10);
    int n = ::poll(fds.data(), fds.size(), static_cast<int>(timeout));
    if (n < 0) {
      if (errno == EINTR) return;
      throwErrno("poll");
    }
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == out_.get() && (p.events & POLLIN)) {
        if (wineConsole_) {
          readFrom(out_, drawn_);
          result_.out = fromWineConsole(drawn_);
        } else {
          readFrom(out_, result_.out);
        }
      }
      if (p.fd == err_.get() && (p.events & POLLIN)) readFrom(err_, result_.err);
      if (p.fd == in_.get() && (p.events & POLLOUT)) writePending();
    }
  }

  // Reads what is there, but not forever from a child that never stops writing, so that the
  // timeout is still checked. End of file, and EIO from a terminal whose other side is closed,
  // end the stream.
  static void readFrom(Fd& fd, std::string& sink) {
    char buffer[65536];
    for (int chunks = 0; chunks < 16; ++chunks) {
      ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      fd.reset();
      return;
    }
  }

  void writePending() {
    while (!pending_.empty()) {
      ssize_t n = ::write(in_.get(), pending_.data(), pending_.size());
      if (n > 0) {
        pending_.erase(0, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // The reader is gone (EPIPE, or EIO on a terminal): the rest cannot be delivered.
      pending_.clear();
      break;
    }
    // A pipe is closed once all is written, which is the child's end of input; on a terminal
    // that takes typing "\x04".
    if (pending_.empty() && options_.input == Input::Pipe) in_.reset();
  }

  void reap(int flags) {
    int status = 0;
    struct rusage usage {};
    pid_t r;
    do {
      r = ::wait4(pid_, &status, flags, &usage);
    } while (r < 0 && errno == EINTR);
    // ECHILD: the test process ignores SIGCHLD, so the child was reaped without its status.
    if (r != pid_ && !(r < 0 && errno == ECHILD)) return;
    reaped_ = true;
    if (r == pid_) result_.peakRssKiB = usage.ru_maxrss;
    result_.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    drainUntil_ = Clock::now() + kDrainGrace;
    pidfd_.reset();
    if (options_.input == Input::Pipe) in_.reset();
    if (WIFEXITED(status)) {
      result_.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result_.signal = WTERMSIG(status);
    }
  }

  void reapBlocking() { reap(0); }

  // The child leads its own process group (it called setsid), which holds whatever it started.
  // Once the child is reaped this is only done while its output is still held open, as a rule by
  // members of that group, which keeps the id from being reused.
  void killGroup() {
    groupKilled_ = true;
    ::kill(-pid_, SIGKILL);
    if (!reaped_) ::kill(pid_, SIGKILL);
  }

  const RunOptions& options_;
  const bool wineConsole_;
  std::string drawn_;  // what Wine drew on the terminal, before fromWineConsole
  pid_t pid_;
  Fd out_, err_;
  Fd in_;  // the pipe to stdin, or the terminal (which out_ also reads)
  Fd pidfd_;
  Clock::time_point started_ = Clock::now();
  Clock::time_point deadline_;
  Clock::time_point drainUntil_;
  std::string pending_;
  std::size_t step_ = 0, stepFrom_ = 0, stepScanned_ = 0, waitScanned_ = 0;
  bool whileRunningDone_ = false;
  bool reaped_ = false;
  bool groupKilled_ = false;
  RunResult result_;
};

}  // namespace

const std::string& programPath() {
  static const std::string path = [] {
    const char* program = std::getenv("TARNWICK_TEST_PROGRAM");
    return std::string(program && *program ? program : TARNWICK_BINARY);
  }();
  return path;
}

namespace {

// A Windows program starts with the "MZ" of its DOS header.
bool isWindowsExecutable(const std::string& path) {
  char magic[2] = {};
  std::ifstream file(path, std::ios::binary);
  return file.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

}  // namespace

bool windowsProgram() {
  static const bool windows = isWindowsExecutable(programPath());
  return windows;
}

std::vector<std::string> programCommand() {
  const char* launcher = std::getenv("TARNWICK_LAUNCHER");
  if (windowsProgram() && launcher && *launcher) return {launcher, programPath()};
  return {programPath()};
}

std::string programsPath(const std::string& path) {
  if (!windowsProgram() || !path.starts_with('/')) return path;
  std::string shown = "Z:" + path;
  std::replace(shown.begin(), shown.end(), '/', '\\');
  return shown;
}

RunResult run(const RunOptions& options) {
  ignoreSigpipe();
  std::string program = options.argv0.empty() ? programPath() : options.argv0;

  std::vector<std::string> argvStrings{program};
  argvStrings.insert(argvStrings.end(), options.args.begin(), options.args.end());
  std::map<std::string, std::string> envMap{{"PATH", "/usr/bin:/bin"}};
  if (options.env.count("HOME") == 0) envMap["HOME"] = defaultHome();
  for (const char* name : kSanitizerVariables) {
    if (const char* value = std::getenv(name)) envMap[name] = value;
  }
  const char* launcher = std::getenv("TARNWICK_LAUNCHER");
  const bool windows = launcher && *launcher && isWindowsExecutable(program);
  if (windows) {
    program = launcher;
    argvStrings.insert(argvStrings.begin(), program);
  }
  if (launcher && *launcher && windowsProgram()) {
    // Wine finds its prefix and its settings in these, also when a shell starts it.
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string_view text(*entry);
      std::size_t eq = text.find('=');
      if (text.starts_with("WINE") && eq != std::string_view::npos) {
        envMap[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
      }
    }
    if (const char* lang = std::getenv("LANG")) envMap["LANG"] = lang;
  }
  for (const auto& [key, value] : options.env) envMap[key] = value;
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : envMap) envStrings.push_back(key + "=" + value);
  std::vector<char*> argv = pointers(argvStrings);
  std::vector<char*> envp = pointers(envStrings);

  // Parent ends: outRead, errRead, toChild. Child ends: childIn, childOut, errPipe.write.
  Fd childIn, childOut, outRead, toChild;
  if (options.input == Input::Pty) {
    int master = -1, slave = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    if (windows) {
      // Wine draws the console's own line wrapping and scrolling on the terminal: on a screen
      // wide and tall enough, what it draws is what the program wrote.
      size.ws_row = 1000;
      size.ws_col = 1000;
    }
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) throwErrno("openpty");
    if (windows) {
      // Wine's console reads keys and draws the screen itself, as a Windows console host does
      // behind a terminal window: the line discipline must pass both through unchanged.
      // Ctrl-C still interrupts, as Wine turns SIGINT into the console's Ctrl-C event.
      termios raw{};
      ::tcgetattr(slave, &raw);
      ::cfmakeraw(&raw);
      raw.c_lflag |= ISIG;
      ::tcsetattr(slave, TCSANOW, &raw);
    }
    outRead.reset(master);
    childIn.reset(slave);
    setFlags(master, O_NONBLOCK);
    setFlags(slave, 0);
    toChild.reset(::dup(master));
    if (!toChild.valid()) throwErrno("dup");
    setFlags(toChild.get(), 0);
  } else {
    if (options.input == Input::Pipe) {
      Pipe in = makePipe();
      childIn = std::move(in.read);
      toChild = std::move(in.write);
      setFlags(toChild.get(), O_NONBLOCK);
    } else {
      childIn.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      if (!childIn.valid()) throwErrno("open /dev/null");
    }
    Pipe out = makePipe();
    outRead = std::move(out.read);
    childOut = std::move(out.write);
    setFlags(outRead.get(), O_NONBLOCK);
  }
  Pipe errPipe = makePipe();
  setFlags(errPipe.read.get(), O_NONBLOCK);
  Pipe report = makePipe();

  const bool terminal = options.input == Input::Pty;
  ChildSetup setup{
      .in = childIn.get(),
      .out = terminal ? childIn.get() : childOut.get(),
      .err = errPipe.write.get(),
      .terminal = terminal,
      .report = report.write.get(),
      .cwd = options.cwd.empty() ? nullptr : options.cwd.c_str(),
      .path = program.c_str(),
      .argv = argv.data(),
      .envp = envp.data(),
  };
  pid_t pid = ::fork();
  if (pid < 0) throwErrno("fork");
  if (pid == 0) becomeChild(setup);

  // Our copies of the child's ends must go, or we would never see end of file.
  childIn.reset();
  childOut.reset();
  errPipe.write.reset();
  report.write.reset();
  Session session(options, pid, std::move(outRead), std::move(errPipe.read), std::move(toChild),
                  options.input == Input::Pty && windows);

  // The report pipe closes on a successful exec; a record on it means the program never ran.
  StartFailure failure{};
  ssize_t n;
  do {
    n = ::read(report.read.get(), &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof failure)) {
    std::string reason =
        std::string(failure.stage == StartFailure::Chdir ? "cannot enter " + options.cwd
                                                         : "cannot execute " + program) +
        ": " + std::strerror(failure.error);
    ADD_FAILURE() << "support::run: " << reason;
    session.abandon();
    RunResult result = session.finish();
    result.err = reason + "\n";
    return result;
  }
  RunResult result = session.finish();
  checkSanitizerReport(program, result);
  noteRun(result);
  return result;
}

bool endedByCtrlC(const RunResult& result) {
  constexpr int kControlCExit = 0xC000013A & 0xff;
  return result.signal == SIGINT || (windowsProgram() && result.exitCode == kControlCExit);
}

bool isCrash(const RunResult& result) {
  if (result.exitCode == 86) return true;
  // Wine reports a Windows program's crash this way, starts its debugger (whose dump lands on
  // standard output) and ends the program with a small exit status.
  if (result.err.find("wine: Unhandled ") != std::string::npos) return true;
  switch (result.signal) {
    case 0:
    case SIGKILL:
    case SIGINT:
    case SIGTERM:
    case SIGHUP:
    case SIGQUIT:
      return false;
    default:
      return true;
  }
}

std::string withoutCarriageReturns(std::string_view terminalText) {
  std::string result;
  result.reserve(terminalText.size());
  for (std::size_t i = 0; i < terminalText.size(); ++i) {
    if (terminalText[i] == '\r' && i + 1 < terminalText.size() && terminalText[i + 1] == '\n') {
      continue;
    }
    result += terminalText[i];
  }
  return result;
}

std::string makeAlias(const std::string& dir, const std::string& name, const std::string& target) {
  std::string path = dir + "/" + name;
  std::error_code ec;
  fs::create_symlink(target, path, ec);
  if (ec) ADD_FAILURE() << "cannot make alias " << path << ": " << ec.message();
  return path;
}

Sandbox::Sandbox() {
  fs::create_directory(work());
  fs::create_directory(root() + "/user");
}

RunResult Sandbox::run(std::vector<std::string> args, RunOptions options) const {
  options.args = std::move(args);
  if (options.cwd.empty()) options.cwd = work();
  std::map<std::string, std::string> env{{"TARNWICK_HOME", home()}, {"HOME", root() + "/user"}};
  for (auto& [key, value] : options.env) env[key] = std::move(value);
  options.env = std::move(env);
  return support::run(options);
}

std::string Sandbox::resolve(const std::string& path) const {
  return !path.empty() && path.front() == '/' ? path : root() + "/" + path;
}

void Sandbox::writeFile(const std::string& path, const std::string& data) const {
  fs::path full = resolve(path);
  std::error_code ec;
  fs::create_directories(full.parent_path(), ec);
  std::ofstream file(full, std::ios::binary | std::ios::trunc);
  file << data;
  file.close();
  if (!file) ADD_FAILURE() << "cannot write " << full;
}

std::string Sandbox::readFile(const std::string& path) const {
  std::string full = resolve(path);
  std::ifstream file(full, std::ios::binary);
  if (!file) {
    ADD_FAILURE() << "cannot read " << full;
    return {};
  }
  std::ostringstream data;
  data << file.rdbuf();
  return data.str();
}

bool Sandbox::exists(const std::string& path) const {
  struct stat st {};
  return ::lstat(resolve(path).c_str(), &st) == 0;
}

unsigned Sandbox::mode(const std::string& path) const {
  struct stat st {};
  if (::stat(resolve(path).c_str(), &st) != 0) {
    ADD_FAILURE() << "cannot stat " << resolve(path) << ": " << std::strerror(errno);
    return 0;
  }
  return st.st_mode & 07777;
}

}  // namespace support
