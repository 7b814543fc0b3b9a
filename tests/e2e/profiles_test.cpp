// Choosing the profile a command acts on: folder bindings, -c and the current
// profile, as seen from the command line.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/runner.hpp"

namespace {

using support::RunOptions;
using support::Sandbox;

const char* const kFail = "\xE2\x9C\x98 ";

// Deliberately not in the written form, so any save would change the bytes.
const char* const kConfig =
    R"({"current":"ps","profiles":{"ps":{"server":"https://j","module":"morvane","kind":"problemset"}}})";

TEST(Profiles, BindingAddsItsProfileWhateverTheCommandDoes) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
    std::string errStart;  // how stderr begins; empty: nothing on stderr
  };
  // The bound judge does not exist, so the commands that reach for it fail.
  const std::string unreachable = std::string(kFail) + "cannot reach http://127.0.0.1:1: ";
  const Case cases[] = {
      {{"info"}, 1, "", unreachable},
      {{"status"}, 0, "no submissions from this computer in c9 yet\n", ""},
      {{"login"}, 1, "", unreachable},
      {{"logout"}, 0, "session forgotten for c9\n", ""},
      {{"printfile", "a.c"},
       1,
       "",
       std::string(kFail) + "printing is only available in ICPC/CCPC contests\n"},
      {{"A.cpp"}, 1, "", std::string(kFail) + "stat A.cpp: no such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    Sandbox s;
    s.writeFile("home/config.json", kConfig);
    s.writeFile("work/.tarnwick",
                R"({"name":"mine","server":"http://127.0.0.1:1","module":"morvane","cid":9,)"
                R"("kind":"contest","title":"Cup"})");
    s.writeFile("work/sub/keep", "");
    RunOptions options;
    options.cwd = s.work() + "/sub";

    auto r = s.run(c.args, options);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out);
    if (c.errStart.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart);
    }

    auto saved = nlohmann::json::parse(s.readFile("home/config.json"));
    EXPECT_EQ(saved["current"], "ps");
    EXPECT_EQ(
        saved["profiles"]["c9"],
        nlohmann::json::parse(R"({"name":"c9","server":"http://127.0.0.1:1","module":"morvane",)"
                              R"("cid":9,"kind":"contest","title":"Cup"})"));
    EXPECT_EQ(saved["profiles"].size(), 2u);
  }
}

TEST(Profiles, FailuresBeforeTheCommandLeaveTheConfigurationAlone) {
  struct Case {
    std::vector<std::string> args;
    std::string config;  // empty: no config.json at all
    std::string err;
  };
  const std::string notConfigured =
      "not configured yet: copy the line from a problem page's \"CLI\" popover, e.g. tarnwick "
      "--init \"<problem page url>\"";
  const Case cases[] = {
      {{"-c", "nosuch", "info"}, kConfig, "no profile \"nosuch\" (see: tarnwick list)"},
      {{"status", "--profile", "nosuch"}, kConfig, "no profile \"nosuch\" (see: tarnwick list)"},
      {{"info"}, R"({"current":"gone","profiles":{}})", notConfigured},
      {{"logout"}, "", notConfigured},
      // Wrong word counts are reported before any profile is looked for.
      {{"printfile"}, "", "usage: tarnwick printfile <file>"},
      {{"A.cpp", "A", "extra"}, "", "usage: tarnwick <file> [problem]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Sandbox s;
    if (!c.config.empty()) s.writeFile("home/config.json", c.config);

    auto r = s.run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kFail + c.err + "\n");
    if (c.config.empty()) {
      EXPECT_FALSE(s.exists("home"));
    } else {
      EXPECT_EQ(s.readFile("home/config.json"), c.config);
    }
  }
}

}  // namespace
