// What reaches the terminal: local text (folder and file names, arguments, the
// configuration) is shown without its control bytes, and output that could not be
// written makes the run fail instead of ending as a success.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "e2e/judge_sandbox.hpp"
#include "support/figures.hpp"

namespace {

using cmdtest::Json;
using cmdtest::JudgeSandbox;
using support::RunOptions;

const std::string kBox = "\xEF\xBF\xBD";  // U+FFFD, what a control or invalid byte becomes

// An OSC 52 clipboard write, a carriage return and an invalid byte; shown as kShownFolder.
const std::string kFolder = "d\x1B]52;c;SGk=\x07\r\xFF";
const std::string kShownFolder = "d" + kBox + "]52;c;SGk=" + kBox + kBox + kBox;

bool validUtf8(const std::string& s) { return base::toValidUtf8(s) == s; }

TEST(Hostile, LocalTextIsShownWithoutControlBytes) {
  struct Case {
    const char* what;
    // It makes files or folders whose names hold control bytes, which Windows does not allow.
    bool controlBytesInNames;
    std::function<void(JudgeSandbox&)> setUp;
    std::vector<std::string> args;
    std::string folder;  // under work; where the run starts
    int exitCode;
    // Text that must appear on stdout or stderr, given the sandbox's root.
    std::function<std::string(const JudgeSandbox&)> out;
    std::string err;
  };
  // A contest profile and a source file of that name in the working folder.
  auto contestWith = [](const std::string& file) {
    return [file](JudgeSandbox& j) {
      j.writeConfig("c12", {j.profile("c12", "contest", 12)});
      j.box.writeFile("work/" + file, "int main() { return 0; }\n");
    };
  };
  const auto contest = contestWith("A.cpp");
  auto boundFolder = [](JudgeSandbox& j) {
    j.writeConfig("p1", {j.profile("p1", "contest", 7)});
    j.box.writeFile("work/" + kFolder + "/.tarnwick", j.profile("c12", "contest", 12).dump());
  };
  const auto none = [](const JudgeSandbox&) { return std::string(); };
  const Case cases[] = {
      {"info: the binding's path in the profile row",
       true,
       boundFolder,
       {"info"},
       kFolder,
       0,
       [](const JudgeSandbox& j) {
         return "(" + j.box.root() + "/work/" + kShownFolder + "/.tarnwick)\n";
       },
       ""},
      {"use: the binding's path in the note",
       true,
       boundFolder,
       {"use", "p1"},
       kFolder,
       0,
       [](const JudgeSandbox& j) {
         return "  note: " + j.box.root() + "/work/" + kShownFolder +
                "/.tarnwick overrides this inside the folder\n";
       },
       ""},
      {"submit: the file row",
       true,
       contestWith("A\x1B[2J\r\xFF.cpp"),
       {"A\x1B[2J\r\xFF.cpp", "-y"},
       "",
       0,
       [](const JudgeSandbox&) { return "  file      A" + kBox + "[2J" + kBox + kBox + ".cpp  "; },
       ""},
      {"the -l value",
       false,
       contest,
       {"A.cpp", "-l", "\x1B]0;title\x07", "-y"},
       "",
       1,
       none,
       "language not allowed here: " + kBox + "]0;title" + kBox + "\n"},
      {"the problem word",
       false,
       contest,
       {"A.cpp", "x\x1B[2J\xFF", "-y"},
       "",
       1,
       none,
       ": x" + kBox + "[2J" + kBox + "\n"},
      {"a file name in a platform error",
       false,
       contest,
       {"gone\x1B[2J\r\xFF.cpp", "A", "-y"},
       "",
       1,
       none,
       "gone" + kBox + "[2J" + kBox + kBox + ".cpp: "},
      {"a file name that gives no problem",
       false,
       contest,
       {"\x1B[2J.cpp"},
       "",
       1,
       none,
       "; give it: tarnwick " + kBox + "[2J.cpp B   (or 1001 for the problemset)\n"},
      {"an extension no language has",
       true,
       contestWith("A.c\x1B[2J"),
       {"A.c\x1B[2J", "-y"},
       "",
       1,
       none,
       "cannot infer language from extension .c" + kBox + "[2J; use -l\n"},
      {"a profile name from config.json",
       false,
       [](JudgeSandbox& j) { j.writeConfig("p\x1B[2J", {j.profile("p\x1B[2J", "contest", 12)}); },
       {"list"},
       "",
       0,
       [](const JudgeSandbox&) { return "p" + kBox + "[2J"; },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.controlBytesInNames && support::windowsProgram()) continue;
    JudgeSandbox j;
    c.setUp(j);
    RunOptions o;
    o.env = {{"NO_COLOR", "1"}};
    o.cwd = j.box.work() + (c.folder.empty() ? "" : "/" + c.folder);
    auto r = j.box.run(c.args, o);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    const std::string out = c.out(j);
    EXPECT_NE(r.out.find(out), std::string::npos) << "want " << out << "\nin " << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << "want " << c.err << "\nin " << r.err;
    // The verdict lines after a submission start with the program's own line erase.
    std::string shown = r.out.substr(0, r.out.find("\xE2\x9C\x94 submitted"));
    for (const std::string* text : {&shown, &r.err}) {
      const auto raw = std::count_if(text->begin(), text->end(), [](char b) {
        return b == '\x1B' || b == '\r' || b == '\x07';
      });
      support::figure("raw_control_bytes", static_cast<double>(raw));
      EXPECT_EQ(raw, 0) << *text;
      EXPECT_TRUE(validUtf8(*text)) << *text;
    }
  }
}

TEST(Faults, OutputThatCannotBeWrittenFailsTheRun) {
  // A pipe whose reader has gone before the run starts: fd 4 is its only end left.
  const std::string closedPipe = ">&4 4>&-";
  const std::string makeClosedPipe = "mkfifo pipe && exec 3<>pipe 4>pipe 3<&- && ";
  const std::string full = "\xE2\x9C\x98 write standard output: no space left on device\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool closed;  // a closed pipe instead of /dev/full
    int exitCode;
    std::string err;
  };
  const Case cases[] = {
      {"list", {"list"}, false, 1, full},
      {"help", {"help"}, false, 1, full},
      {"no arguments: the help", {}, false, 1, full},
      {"version", {"version"}, false, 1, full},
      // A failure of the command itself is the one line reported.
      {"use of a missing profile",
       {"use", "nope"},
       false,
       1,
       "\xE2\x9C\x98 no profile \"nope\" (see tarnwick list)\n"},
      // The reader wanted no more: a quiet end, as for any closed pipe.
      {"help into a closed pipe", {"help"}, true, 0, ""},
      {"list into a closed pipe", {"list"}, true, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    support::Sandbox box;
    // The shell sets up standard output, then becomes tarnwick.
    RunOptions o;
    o.argv0 = "/bin/sh";
    std::vector<std::string> shArgs = {"-c", (c.closed ? makeClosedPipe : "") +
                                                 "exec \"$0\" \"$@\" " +
                                                 (c.closed ? closedPipe : ">/dev/full")};
    for (const std::string& word : support::programCommand()) shArgs.push_back(word);
    shArgs.insert(shArgs.end(), c.args.begin(), c.args.end());
    auto r = box.run(shArgs, o);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
