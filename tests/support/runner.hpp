#pragma once
// Runs a program the way a user would (from a shell, a script or a terminal) and records what it
// did, for the end-to-end tests.

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/figures.hpp"
#include "support/tempdir.hpp"

namespace support {

enum class Input {
  Null,  // stdin is /dev/null
  Pipe,  // stdin is a pipe carrying RunOptions::stdinText
  Pty,   // stdin and stdout are a pseudo-terminal (80x24; a Windows program's is 1000x1000)
         // driven by RunOptions::pty
};

// One step of a conversation on a terminal: wait until `expect` has appeared in the output since
// the previous step's match (empty: don't wait), then type `send`. Typing "\x04" at the start of
// a line is end-of-file for a program reading the terminal.
struct PtyStep {
  std::string expect;
  std::string send;
};

// The program under test: $TARNWICK_TEST_PROGRAM when set (the Windows build's tarnwick.exe),
// otherwise the tarnwick of this build.
const std::string& programPath();

// True when the program under test is a Windows program (run under Wine): cases that mean
// something only on POSIX systems skip themselves with SKIP_ON_WINDOWS.
bool windowsProgram();

// A path of this machine as the program under test names it: a Windows program under Wine finds
// the machine's files on drive Z:, and names them with backslashes.
std::string programsPath(const std::string& path);

// The words that start the program under test, for a test that has a shell start it: the
// launcher first for a Windows program.
std::vector<std::string> programCommand();

#define SKIP_ON_WINDOWS(reason) \
  if (::support::windowsProgram()) GTEST_SKIP() << "POSIX only: " << (reason)

struct RunOptions {
  std::vector<std::string> args;  // without argv[0]
  // Path of the program, also passed as argv[0]; default programPath(). A Windows program is
  // started through $TARNWICK_LAUNCHER (tools/wine) with its path in front of the arguments,
  // and the WINE* variables and LANG of the test process reach it.
  std::string argv0;
  Input input = Input::Null;
  std::string stdinText;     // Input::Pipe: written, then the pipe is closed
  std::vector<PtyStep> pty;  // Input::Pty: the conversation
  // Set on top of an empty environment that holds only PATH=/usr/bin:/bin, HOME (a private
  // folder) and whichever of ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS the test process has;
  // any of them may be overridden here.
  std::map<std::string, std::string> env;
  std::string cwd;          // empty: the test process's own
  int timeoutSeconds = 60;  // past it the child and its process group get SIGKILL
  // Called at most once, with the child's pid, while the child has not been reaped yet: as soon as
  // it runs, or once waitForOutput has appeared on stdout (the terminal with Input::Pty).
  std::function<void(pid_t)> whileRunning;
  std::string waitForOutput;
};

struct RunResult {
  std::string out;    // stdout; with Input::Pty everything the terminal showed (echo, "\r\n")
  std::string err;    // stderr, always a pipe of its own
  int exitCode = -1;  // -1 when killed by a signal
  int signal = 0;     // the terminating signal, if any
  bool timedOut = false;
  long peakRssKiB = 0;  // the child's maximum resident set
  double seconds = 0;   // from start until it was reaped
};

// Ended the way a fault ends a program: a fatal signal other than the ones a test or a user sends
// (SIGKILL, SIGINT, SIGTERM, SIGHUP, and SIGQUIT, which the core-dump checks send), or the
// sanitizers' exit status 86, or Wine's report of an unhandled exception in a Windows program.
bool isCrash(const RunResult& result);

// Ended by a Ctrl-C it did not catch: SIGINT, or for a Windows program STATUS_CONTROL_C_EXIT,
// of which Wine reports the low byte as the exit status.
bool endedByCtrlC(const RunResult& result);

// The child runs in a session of its own, so it has no controlling terminal unless it gets the
// pseudo-terminal; all signal dispositions are reset to their defaults. Output still held open by
// processes it started is read for 2 s after it exits, then they are killed. Failing to start the
// program is a test failure (the result then has exitCode 127 and the reason in err), and so is a
// sanitizer's report (a "SUMMARY: …Sanitizer…" line) on its stderr.
RunResult run(const RunOptions& options);

// Terminal output with each "\r\n" turned into "\n".
std::string withoutCarriageReturns(std::string_view terminalText);

// A symlink `dir`/`name` to `target`, so that a program can be run under another name; returns
// its path.
std::string makeAlias(const std::string& dir, const std::string& name,
                      const std::string& target = programPath());

// A fresh TARNWICK_HOME and working folder for one test.
class Sandbox {
 public:
  // root/home is left uncreated, so that a first run meets a home that does not exist yet;
  // root/work and root/user (the HOME of the runs) are created.
  Sandbox();

  std::string root() const { return dir_.path(); }
  std::string home() const { return root() + "/home"; }
  std::string work() const { return root() + "/work"; }

  // Runs tarnwick (or options.argv0) with TARNWICK_HOME=home() and HOME=root/user, in work()
  // unless options.cwd says otherwise; options.env is applied on top.
  RunResult run(std::vector<std::string> args, RunOptions options = {}) const;

  // Paths are relative to root() unless absolute. Failures are reported as test failures.
  void writeFile(const std::string& path, const std::string& data) const;
  std::string readFile(const std::string& path) const;
  bool exists(const std::string& path) const;    // does not follow a final symlink
  unsigned mode(const std::string& path) const;  // st_mode & 07777

 private:
  std::string resolve(const std::string& path) const;

  TempDir dir_;
};

}  // namespace support
