// The command line as a user meets it: help, version, parse errors, the printfile
// alias, configuration load errors and the colour decision.

#include <gtest/gtest.h>

#include "support/runner.hpp"

namespace {

using support::Input;
using support::RunOptions;
using support::Sandbox;

// Compared byte for byte with standard output, so any change to the usage text must be made here
// too.
const char* const kHelp =
    "tarnwick \xE2\x80\x94 MORVANE command-line submit\n"
    "\n"
    "  tarnwick --init \"<problem page url>\" [--here]   set up from a problem page (copy from its "
    "CLI popover)\n"
    "  tarnwick <file> [problem] [-l lang] [-y]         submit; problem = letters (contest, A / aa "
    "/ ABB) or digits (problemset)\n"
    "  tarnwick printfile <file> [-y]                   print (ICPC/CCPC only)\n"
    "  tarnwick status                                  your recent submissions here\n"
    "  tarnwick info                                    current contest, identity, problems, "
    "languages\n"
    "  tarnwick list | use <name>                       list / switch profiles\n"
    "  tarnwick login | logout                          log in again / forget this profile's "
    "session\n"
    "  tarnwick version\n"
    "\n"
    "  -c <name>  use that profile once     --here  also bind the current folder (.tarnwick)\n"
    "  -l <lang>  language name or id       -y      skip the confirmation (not when the contest "
    "isn't running)\n";

// A configuration that loading rejects, so any run that reads the configuration fails with an
// error.
const char* const kMalformed = "{\"current\": 1}";

TEST(Cli, HelpAndVersion) {
  Sandbox s;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // The build's own platform, as the version line names it.
  const std::string version = std::string("tarnwick 2.0.292 ") +
                              (support::windowsProgram() ? "windows" : "linux") + "/amd64\n";
  // The help word ignores any words after it. Between -h and -v the later one decides: "-v -h"
  // prints help, "-h -v" prints the version.
  const Case cases[] = {
      {{}, kHelp},
      {{"help", "extra", "words"}, kHelp},
      {{"-h"}, kHelp},
      {{"A.cpp", "-h"}, kHelp},
      {{"-v", "-h"}, kHelp},
      {{"version"}, version},
      {{"-h", "-v"}, version},
      {{"--version", "x", "y"}, version},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto r = s.run(c.args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Cli, ConfigurationIsReadForEveryCommandButNotForBareHelp) {
  Sandbox s;
  s.writeFile("home/config.json", kMalformed);
  // A run with no arguments prints help without reading the configuration. Every other command,
  // including help and -h, reads it first and fails.
  auto bare = s.run({});
  EXPECT_EQ(bare.exitCode, 0);
  EXPECT_EQ(bare.out, kHelp);

  for (std::vector<std::string> args :
       {std::vector<std::string>{"help"}, {"-h"}, {"version"}, {"list"}, {"A.cpp"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    auto r = s.run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("\xE2\x9C\x98 config.json: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
    EXPECT_EQ(s.readFile("home/config.json"), kMalformed);
  }
}

TEST(Cli, UnreadableConfigurationGivesThePlatformMessage) {
  Sandbox s;
  // A directory in the file's place makes the read fail, and the platform's own message is passed
  // through with the full path under the sandbox home.
  s.writeFile("home/config.json/inside", "x");  // a folder where the file should be
  auto r = s.run({"version"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "\xE2\x9C\x98 read " + s.home() + "/config.json: is a directory\n");
}

TEST(Cli, UsageAndParseErrors) {
  Sandbox s;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"-l"}, "-l needs a value"},
      {{"A.cpp", "--profile"}, "--profile needs a value"},
      {{"a", "b", "c"}, "usage: tarnwick <file> [problem]"},
      {{"printfile"}, "usage: tarnwick printfile <file>"},
      {{"printfile", "a", "b"}, "usage: tarnwick printfile <file>"},
  };
  // Parse errors print nothing on standard output and write one line: the mark, the message, a
  // newline.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto r = s.run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "\xE2\x9C\x98 " + c.err + "\n");
  }
  // A parse error comes before the configuration is read.
  s.writeFile("home/config.json", kMalformed);
  // With the malformed configuration in place, "-c" still gets its parse error, so parsing happens
  // before the configuration is read.
  EXPECT_EQ(s.run({"-c"}).err, "\xE2\x9C\x98 -c needs a value\n");
}

TEST(Cli, PrintfileAlias) {
  Sandbox s;
  // Either program name makes the binary act as the print command, even with different case and an
  // ".EXE" suffix.
  for (const char* name : {"printfile", "PrintFile.EXE"}) {
    SCOPED_TRACE(name);
    RunOptions o;
    o.argv0 = support::makeAlias(s.root(), name);
    auto bare = s.run({}, o);
    EXPECT_EQ(bare.exitCode, 1);
    EXPECT_EQ(bare.err, "\xE2\x9C\x98 usage: tarnwick printfile <file>\n");
    // "-h" only adds the word help: the print command then gets a file named help.
    auto help = s.run({"-h"}, o);
    EXPECT_EQ(help.exitCode, 1);
    EXPECT_EQ(help.out, "");
    EXPECT_EQ(help.err.find("usage"), std::string::npos) << help.err;
  }
}

TEST(Cli, ColourOnlyOnATerminalThatAsksForIt) {
  Sandbox s;
  const std::string plain = "\xE2\x9C\x98 -l needs a value\n";
  // Only the mark is coloured; the message itself stays plain.
  const std::string styled = "\033[31;1m\xE2\x9C\x98 \033[0m-l needs a value\n";
  struct Case {
    const char* name;
    Input input;
    std::map<std::string, std::string> env;
    std::string err;
  };
  // Colour needs a terminal and either a non-empty TERM or WT_SESSION. A non-empty NO_COLOR turns
  // it off, but an empty one does not.
  const Case cases[] = {
      {"piped, TERM set", Input::Null, {{"TERM", "xterm"}}, plain},
      {"terminal, TERM set", Input::Pty, {{"TERM", "xterm"}}, styled},
      {"terminal, WT_SESSION set", Input::Pty, {{"WT_SESSION", "1"}}, styled},
      {"terminal, NO_COLOR", Input::Pty, {{"TERM", "xterm"}, {"NO_COLOR", "1"}}, plain},
      {"terminal, NO_COLOR empty", Input::Pty, {{"TERM", "xterm"}, {"NO_COLOR", ""}}, styled},
      {"terminal, TERM empty", Input::Pty, {{"TERM", ""}}, plain},
      {"terminal, nothing set", Input::Pty, {}, plain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions o;
    o.input = c.input;
    o.env = c.env;
    // "-l" alone fails at parsing, before any configuration is read, so each case checks only how
    // the error is styled.
    auto r = s.run({"-l"}, o);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
