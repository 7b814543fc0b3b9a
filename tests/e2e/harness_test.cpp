// The runner every end-to-end test relies on, checked against standard tools.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "support/runner.hpp"

namespace {

using support::Input;
using support::PtyStep;
using support::RunOptions;
using support::RunResult;
using Clock = std::chrono::steady_clock;

// Runs a script as "/bin/sh -c script". The options come in by value, so a caller's input,
// environment and timeout pass through, while argv0 and args are always overwritten here.
RunResult sh(const std::string& script, RunOptions options = {}) {
  options.argv0 = "/bin/sh";
  options.args = {"-c", script};
  return support::run(options);
}

// Builds the text appended to failing checks: exit code, signal, a timeout note, then each stream
// cut to its first 500 bytes so that a runaway output does not bury the log. Shorter streams
// appear whole.
std::string describe(const RunResult& r) {
  return "exit " + std::to_string(r.exitCode) + ", signal " + std::to_string(r.signal) +
         (r.timedOut ? ", timed out" : "") + "\nstdout: " + r.out.substr(0, 500) +
         "\nstderr: " + r.err.substr(0, 500);
}

// Checks that the exit code, the ending signal and the two output streams come back apart, with
// each byte landing in the stream it was written to.
TEST(Harness, ReportsExitAndKeepsStreamsApart) {
  struct Case {
    const char* script;
    const char* out;
    const char* err;
    int exitCode;
    int signal;
  };
  // The last case kills its own shell with SIGTERM. The runner must then report exitCode -1 with
  // the signal number, and still hand back "partial", written before the signal.
  const Case cases[] = {
      {"printf out; printf err >&2; exit 3", "out", "err", 3, 0},
      {"printf 'a\\nb\\n'; printf 'c\\n' >&2", "a\nb\n", "c\n", 0, 0},
      {"printf partial; kill -TERM $$", "partial", "", -1, SIGTERM},
  };
  for (const Case& c : cases) {
    // Names the script in any failure message, since all three cases share one set of checks.
    SCOPED_TRACE(c.script);
    RunResult r = sh(c.script);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_FALSE(r.timedOut);
  }
}

TEST(Harness, FeedsStdin) {
  struct Case {
    const char* name;
    Input input;
    std::string stdinText;
    const char* script;
    const char* out;
    int exitCode;
  };
  // With Input::Null, cat sees end of input at once and exits 0 without output. With an empty Pipe
  // text the pipe must still be closed, or cat waits and "done" never appears.
  const Case cases[] = {
      {"null input reads as empty", Input::Null, "", "cat; echo \"rc=$?\"", "rc=0\n", 0},
      {"text arrives whole", Input::Pipe, "line one\nlast, no newline", "cat",
       "line one\nlast, no newline", 0},
      {"empty text still ends the input", Input::Pipe, "", "cat; echo done", "done\n", 0},
      // The child leaves before reading: the write fails, and must not kill the test process.
      {"unread text", Input::Pipe, std::string(1 << 20, 'x'), "exit 5", "", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.input = c.input;
    options.stdinText = c.stdinText;
    // Bounds each case at 20 seconds, so a stdin left open shows up as a failure instead of a
    // hang.
    options.timeoutSeconds = 20;
    RunResult r = sh(c.script, options);
    EXPECT_EQ(r.out, c.out) << describe(r);
    EXPECT_EQ(r.exitCode, c.exitCode) << describe(r);
  }
}

// The runner builds the child's environment from scratch. A variable set in the test process here
// must not appear; only the runner's defaults, the sanitizer settings and what the options name
// may.
TEST(Harness, EnvironmentHoldsOnlyWhatIsSet) {
  ::setenv("TARNWICK_HARNESS_LEAK", "1", 1);
  // Runs /usr/bin/env with the given extra variables and parses its output into a map. Each line
  // is split at its first '=', so a value holding '=' stays whole and a line without one maps to
  // an empty value.
  auto environment = [](std::map<std::string, std::string> env) {
    RunOptions options;
    options.argv0 = "/usr/bin/env";
    options.env = std::move(env);
    RunResult r = support::run(options);
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    std::map<std::string, std::string> vars;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      auto eq = line.find('=');
      vars[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
    }
    return vars;
  };

  auto plain = environment({{"ZED", "1"}});
  ::unsetenv("TARNWICK_HARNESS_LEAK");
  std::set<std::string> names;
  for (const auto& [name, value] : plain) names.insert(name);
  std::set<std::string> expected{"HOME", "PATH", "ZED"};
  // Sanitizer settings are expected in the child only when the test process has them itself.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (std::getenv(name) != nullptr) expected.insert(name);
  }
  EXPECT_EQ(names, expected);
  EXPECT_EQ(plain["PATH"], "/usr/bin:/bin");
  EXPECT_EQ(plain["ZED"], "1");
  const char* testerHome = std::getenv("HOME");
  // HOME is a directory of the runner's own, never the tester's home, and that directory must
  // exist.
  EXPECT_NE(plain["HOME"], testerHome == nullptr ? "" : testerHome);
  EXPECT_TRUE(std::filesystem::is_directory(plain["HOME"])) << plain["HOME"];

  // Entries given in the options replace the runner's HOME and PATH defaults rather than adding to
  // them.
  auto chosen = environment({{"HOME", "/elsewhere"}, {"PATH", "/bin"}});
  EXPECT_EQ(chosen["HOME"], "/elsewhere");
  EXPECT_EQ(chosen["PATH"], "/bin");
}

// Sets an environment variable of the test process for one scope, then puts back what was there.
class ScopedEnv {
 public:
  // Remembers the previous value only when the variable was set. An empty optional later means
  // "unset it again", not "set it to empty".
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Copying is deleted, so the restore in the destructor runs exactly once per scope.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Held as a pointer, not a copy: the name must outlive the object, as the string literals used
  // here do.
  const char* name_;
  std::optional<std::string> old_;
};

// Sanitizer variables of the test process reach the child unchanged. When the options name one of
// them, that entry replaces the inherited value whole instead of merging with it, while the other
// two still come through.
TEST(Harness, SanitizerSettingsReachTheProgram) {
  ScopedEnv asan("ASAN_OPTIONS", "halt_on_error=1:log_path=/nowhere");
  ScopedEnv ubsan("UBSAN_OPTIONS", "print_stacktrace=1");
  ScopedEnv lsan("LSAN_OPTIONS", "suppressions=/none");
  const std::string script =
      "printf '%s|%s|%s' \"$ASAN_OPTIONS\" \"$UBSAN_OPTIONS\" \"$LSAN_OPTIONS\"";
  RunResult r = sh(script);
  EXPECT_EQ(r.out, "halt_on_error=1:log_path=/nowhere|print_stacktrace=1|suppressions=/none")
      << describe(r);

  RunOptions options;
  options.env = {{"UBSAN_OPTIONS", "halt_on_error=1"}};
  r = sh(script, options);
  EXPECT_EQ(r.out, "halt_on_error=1:log_path=/nowhere|halt_on_error=1|suppressions=/none")
      << describe(r);
}

// A program that fails as the test expects but was stopped by a sanitizer must not pass.
TEST(Harness, SanitizerReportFailsTheTest) {
  // The runner itself must record a failure that mentions "sanitizer report" when stderr holds
  // one. This holds even when the exit code (0 here, 1 and 2 below) would otherwise satisfy the
  // test.
  EXPECT_NONFATAL_FAILURE(sh("printf '==12==ERROR: AddressSanitizer: heap-use-after-free\\n' >&2"),
                          "sanitizer report");
  EXPECT_NONFATAL_FAILURE(
      sh("printf 'SUMMARY: AddressSanitizer: heap-use-after-free a.cpp:3 in f\\n' >&2; exit 1"),
      "sanitizer report");
  EXPECT_NONFATAL_FAILURE(
      sh("printf 'x\\nsrc/a.cpp:3:5: runtime error: signed integer overflow\\n' >&2; exit 2"),
      "sanitizer report");
  // The same words elsewhere are no report.
  for (const char* text : {"SUMMARY: 3 passed", "==12== ERROR: AddressSanitizer",
                           "judge: runtime error: on test 3", "a.cpp:x:5: runtime error: no"}) {
    // Each near miss differs from a report in form: no sanitizer name after SUMMARY, a space after
    // the ==pid== mark, no file:line:column prefix, or a line field that is not a number. None of
    // them may raise a failure.
    SCOPED_TRACE(text);
    RunResult r = sh(std::string("printf '%s\\n' '") + text + "' >&2; exit 1");
    EXPECT_EQ(r.exitCode, 1) << describe(r);
  }
}

// A runner that writes all of stdin before reading, or drains stdout before stderr, hangs here.
TEST(Harness, LargeStreamsDoNotDeadlock) {
  std::string text;
  // Numbered lines up to at least 1 MiB, so a lost or reordered piece of the copy shows up byte
  // for byte.
  for (int i = 0; text.size() < (1u << 20); ++i) text += std::to_string(i) + "\n";
  RunOptions options;
  options.input = Input::Pipe;
  options.stdinText = text;
  options.timeoutSeconds = 30;
  // cat echoes the whole input to stdout before 1 MiB of 'e' goes to stderr, so the runner has to
  // feed stdin and drain both outputs at the same time.
  RunResult r = sh("cat; head -c 1048576 /dev/zero | tr '\\0' e >&2", options);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  // EXPECT_TRUE instead of EXPECT_EQ keeps a megabyte of mismatch out of the log; the message
  // gives only the sizes.
  EXPECT_TRUE(r.out == text) << "stdout has " << r.out.size() << " bytes of " << text.size();
  EXPECT_TRUE(r.err == std::string(1 << 20, 'e')) << "stderr has " << r.err.size() << " bytes";
}

// Only Input::Pty gives the child a terminal. Then stdin, stdout and /dev/tty must be terminals of
// a 24 by 80 window, while stderr stays a separate stream that is not a terminal. With Null or
// Pipe input nothing is a terminal. Each script prints a name only when its check fails, and the
// trailing ':' keeps the exit code at 0.
TEST(Harness, TerminalOnlyWithPty) {
  // Each failed check prints its name; stdout shows them on both kinds of input.
  const std::string noTerminal =
      "[ -t 0 ] && echo stdin; [ -t 1 ] && echo stdout; [ -t 2 ] && echo stderr; "
      "(exec </dev/tty) 2>/dev/null && echo controlling; :";
  const std::string terminal =
      "[ -t 0 ] || echo stdin; [ -t 1 ] || echo stdout; [ -t 2 ] && echo stderr; "
      "(exec </dev/tty) || echo controlling; [ \"$(stty size)\" = '24 80' ] || stty size";
  struct Case {
    Input input;
    // A reference is enough here: both script strings outlive the loop.
    const std::string& script;
  };
  const Case cases[] = {
      {Input::Null, noTerminal}, {Input::Pipe, noTerminal}, {Input::Pty, terminal}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.input));
    RunOptions options;
    options.input = c.input;
    options.timeoutSeconds = 20;
    RunResult r = sh(c.script, options);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0) << describe(r);
  }
}

// The pty list pairs each prompt with the text typed once that prompt shows. The shell turns echo
// off for the second answer, so only the first is echoed back. The length check (7) proves the
// second answer still arrived.
TEST(Harness, PtyConversation) {
  RunOptions options;
  options.input = Input::Pty;
  options.pty = {{"Name: ", "alice\n"}, {"Secret: ", "hunter2\n"}};
  options.timeoutSeconds = 20;
  RunResult r =
      sh("printf 'Name: '; read name; stty -echo; printf 'Secret: '; read secret; stty echo; echo; "
         "echo \"name=$name secret-length=${#secret}\"",
         options);
  EXPECT_EQ(r.exitCode, 0) << describe(r);
  // The name is echoed by the terminal; the secret is not.
  EXPECT_EQ(support::withoutCarriageReturns(r.out),
            "Name: alice\nSecret: \nname=alice secret-length=7\n");
  // The terminal writes line ends as CR LF and the runner keeps them; withoutCarriageReturns
  // strips them only for the comparison.
  EXPECT_NE(r.out.find("\r\n"), std::string::npos) << "raw terminal output is kept";
}

// 300000 bytes are written right before the shell exits, with no newline. The runner must drain
// the pty after the child ends, and the bytes compare without any carriage return handling.
TEST(Harness, PtyKeepsOutputWrittenJustBeforeExit) {
  RunOptions options;
  options.input = Input::Pty;
  options.timeoutSeconds = 20;
  RunResult r = sh("head -c 300000 /dev/zero | tr '\\0' x", options);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.out == std::string(300000, 'x')) << "got " << r.out.size() << " bytes";
}

// The awaited prompt never appears. The runner must stop waiting for it once the child exits,
// within the 5 second bound rather than at the 20 second timeout.
TEST(Harness, PtyStopsWaitingWhenTheChildExits) {
  RunOptions options;
  options.input = Input::Pty;
  options.pty = {{"never shown", "x\n"}};
  options.timeoutSeconds = 20;
  auto start = Clock::now();
  RunResult r = sh("printf bye; exit 4", options);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(r.out, "bye");
}

// "Z" for a zombie, "" once the process is gone.
std::string processState(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text;
  std::getline(stat, text);
  auto paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() ? "" : text.substr(paren + 2, 1);
}

TEST(Harness, TimeoutKillsTheChildAndWhatItStarted) {
  RunOptions options;
  // A one-second timeout; the whole run, kill included, must finish within 2.5 seconds.
  options.timeoutSeconds = 1;
  auto start = Clock::now();
  // The background sleep keeps stdout open: only killing it lets the run end on time.
  RunResult r = sh("sleep 100 & echo $!; wait", options);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_EQ(r.signal, SIGKILL);

  // The first output line is the background sleep's pid, printed by "echo $!".
  std::string sleeper = r.out.substr(0, r.out.find('\n'));
  ASSERT_FALSE(sleeper.empty());
  std::string state = processState(sleeper);
  // Polls up to 100 times at 20 ms, two seconds in all, because the killed sleep may take a moment
  // to vanish or turn zombie.
  for (int i = 0; i < 100 && state != "" && state != "Z"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state = processState(sleeper);
  }
  EXPECT_TRUE(state == "" || state == "Z") << "sleep " << sleeper << " is in state " << state;
}

// The whileRunning callback must run exactly once, after the awaited text shows, and must receive
// the shell's own pid ($$ in the output). The SIGINT it sends runs the shell's trap, which prints
// "caught" and exits 7; without it the shell loops forever.
TEST(Harness, WhileRunningInterruptsOnceAfterTheAwaitedOutput) {
  // A shell cannot trap a signal it was started with ignored: the child must get defaults even
  // when the test process ignores SIGINT, as it does when run in the background.
  struct sigaction ignore {
  }, previous{};
  // Ignores SIGINT in the test process; the previous disposition is restored after the loop.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &previous);

  for (Input input : {Input::Pipe, Input::Pty}) {
    SCOPED_TRACE(static_cast<int>(input));
    int calls = 0;
    pid_t seen = 0;
    RunOptions options;
    options.input = input;
    options.timeoutSeconds = 20;
    options.waitForOutput = " ready";
    options.whileRunning = [&](pid_t pid) {
      ++calls;
      seen = pid;
      ::kill(pid, SIGINT);
    };
    RunResult r =
        sh("trap 'echo caught; exit 7' INT; sleep 0.3; echo \"$$ ready\"; "
           "while :; do sleep 0.05; done",
           options);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(r.exitCode, 7) << describe(r);
    EXPECT_EQ(support::withoutCarriageReturns(r.out), std::to_string(seen) + " ready\ncaught\n");
  }
  ::sigaction(SIGINT, &previous, nullptr);
}

TEST(Harness, AliasRunsAProgramUnderAnotherName) {
  support::TempDir dir;
  // With two arguments, the alias is a symlink to the program under test, whose path the build
  // passes in as a macro.
  EXPECT_EQ(std::filesystem::read_symlink(support::makeAlias(dir.path(), "printfile")),
            TARNWICK_BINARY);

  // With a target given, the alias points there instead. The shell prints $0, which must be the
  // alias path itself, with its capitals and ".EXE" kept.
  std::string alias = support::makeAlias(dir.path(), "PrintFile.EXE", "/bin/sh");
  RunOptions options;
  options.argv0 = alias;
  options.args = {"-c", "printf %s \"$0\""};
  RunResult r = support::run(options);
  EXPECT_EQ(r.out, alias);
}

RunResult runMissingProgram() {
  RunOptions options;
  options.argv0 = "/nonexistent/program";
  return support::run(options);
}

TEST(Harness, ProgramThatCannotStartFailsTheTest) {
  // A program that cannot be executed must raise a gtest failure naming the path, not just come
  // back as an ordinary exit.
  EXPECT_NONFATAL_FAILURE(runMissingProgram(), "cannot execute /nonexistent/program");
}

// TempDir must remove its tree even when one folder has no write permission (0500) and the folder
// below it has no permissions at all. A moved TempDir must take over that removal.
TEST(Harness, TempDirRemovesEvenReadOnlyFolders) {
  std::string path;
  {
    support::TempDir dir;
    path = dir.path();
    std::filesystem::create_directories(path + "/locked/inner");
    std::ofstream(path + "/locked/inner/file") << "data";
    ::chmod((path + "/locked").c_str(), 0500);
    ::chmod((path + "/locked/inner").c_str(), 0);

    support::TempDir moved(std::move(dir));
    EXPECT_EQ(moved.path(), path);
    // The move alone must not remove the directory; only the end of the scope does.
    EXPECT_TRUE(std::filesystem::is_directory(path));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A Sandbox starts with a work folder but no home folder. Its run starts in work and gets the
// variables named in the options, and writeFile creates missing parent folders.
TEST(Harness, SandboxRunsInItsFolders) {
  support::Sandbox sandbox;
  EXPECT_FALSE(sandbox.exists("home"));
  EXPECT_TRUE(std::filesystem::is_directory(sandbox.work()));

  sandbox.writeFile("work/deep/er/file.txt", "content");
  EXPECT_EQ(sandbox.readFile(sandbox.work() + "/deep/er/file.txt"), "content");

  RunOptions options;
  options.argv0 = "/bin/sh";
  options.env = {{"EXTRA", "1"}};
  RunResult r = sandbox.run({"-c",
                             "pwd; echo \"$TARNWICK_HOME\"; [ -d \"$HOME\" ] && echo \"$EXTRA\"; "
                             "chmod 640 deep/er/file.txt"},
                            options);
  EXPECT_EQ(r.exitCode, 0) << describe(r);
  // The lines show the working directory, the sandbox home as passed in the environment, and
  // EXTRA, which is printed only if $HOME is an existing directory.
  EXPECT_EQ(r.out, sandbox.work() + "\n" + sandbox.home() + "\n1\n");
  // mode reads the permission bits of a path relative to the sandbox, so the chmod done by the
  // child inside work shows here.
  EXPECT_EQ(sandbox.mode("work/deep/er/file.txt"), 0640u);
}

}  // namespace
