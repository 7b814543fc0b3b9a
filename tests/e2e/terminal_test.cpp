// What reaches the terminal: text from outside (folder and file names, arguments,
// the configuration) is shown without its control bytes, and output that could not
// be written makes the run fail instead of ending as a success.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "e2e/judge_sandbox.hpp"

namespace {

using cmdtest::Json;
using cmdtest::JudgeSandbox;
using support::RunOptions;

const std::string kBox = "\xEF\xBF\xBD";  // U+FFFD, what a control or invalid byte becomes

// An OSC 52 clipboard write, a carriage return and an invalid byte; shown as kShownFolder.
const std::string kFolder = "d\x1B]52;c;SGk=\x07\r\xFF";
const std::string kShownFolder = "d" + kBox + "]52;c;SGk=" + kBox + kBox + kBox;

bool validUtf8(const std::string& s) { return base::toValidUtf8(s) == s; }

TEST(Terminal, OutsideTextIsShownWithoutControlBytes) {
  struct Case {
    const char* what;
    std::function<void(JudgeSandbox&)> setUp;
    std::vector<std::string> args;
    std::string folder;  // under work; where the run starts
    int exitCode;
    // Text that must appear on stdout or stderr, given the sandbox's root.
    std::function<std::string(const JudgeSandbox&)> out;
    std::string err;
  };
  auto contest = [](JudgeSandbox& j) {
    j.writeConfig("c12", {j.profile("c12", "contest", 12)});
    j.box.writeFile("work/A.cpp", "int main() { return 0; }\n");
  };
  auto boundFolder = [](JudgeSandbox& j) {
    j.writeConfig("p1", {j.profile("p1", "contest", 7)});
    j.box.writeFile("work/" + kFolder + "/.tarnwick", j.profile("c12", "contest", 12).dump());
  };
  const auto none = [](const JudgeSandbox&) { return std::string(); };
  const Case cases[] = {
      {"info: the binding's path in the profile row",
       boundFolder,
       {"info"},
       kFolder,
       0,
       [](const JudgeSandbox& j) {
         return "(" + j.box.root() + "/work/" + kShownFolder + "/.tarnwick)\n";
       },
       ""},
      {"use: the binding's path in the note",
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
       [](JudgeSandbox& j) {
         j.writeConfig("c12", {j.profile("c12", "contest", 12)});
         j.box.writeFile("work/A\x1B[2J\r\xFF.cpp", "int main() { return 0; }\n");
       },
       {"A\x1B[2J\r\xFF.cpp", "-y"},
       "",
       0,
       [](const JudgeSandbox&) { return "  file      A" + kBox + "[2J" + kBox + kBox + ".cpp  "; },
       ""},
      {"the -l value", contest, {"A.cpp", "-l", "\x1B]0;title\x07", "-y"}, "", 1, none,
       "language not allowed here: " + kBox + "]0;title" + kBox + "\n"},
      {"the problem word", contest, {"A.cpp", "x\x1B[2J\xFF", "-y"}, "", 1, none,
       ": x" + kBox + "[2J" + kBox + "\n"},
      {"a file name in a platform error", contest, {"gone\x1B[2J\r\xFF.cpp", "A", "-y"}, "", 1,
       none, "gone" + kBox + "[2J" + kBox + kBox + ".cpp: "},
      {"a file name that gives no problem",
       contest,
       {"\x1B[2J.cpp"},
       "",
       1,
       none,
       "; give it: tarnwick " + kBox + "[2J.cpp B   (or 1001 for the problemset)\n"},
      {"an extension no language has",
       [](JudgeSandbox& j) {
         j.writeConfig("c12", {j.profile("c12", "contest", 12)});
         j.box.writeFile("work/A.c\x1B[2J", "int main() { return 0; }\n");
       },
       {"A.c\x1B[2J", "-y"},
       "",
       1,
       none,
       "cannot infer language from extension .c" + kBox + "[2J; use -l\n"},
      {"a profile name from config.json",
       [](JudgeSandbox& j) { j.writeConfig("p\x1B[2J", {j.profile("p\x1B[2J", "contest", 12)}); },
       {"list"},
       "",
       0,
       [](const JudgeSandbox&) { return "p" + kBox + "[2J"; },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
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
      EXPECT_EQ(text->find_first_of("\x1B\r\x07"), std::string::npos) << *text;
      EXPECT_TRUE(validUtf8(*text)) << *text;
    }
  }
}

}  // namespace
