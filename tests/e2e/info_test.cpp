// The info command against the substitute judge: which rows appear, in what order
// and with what text, and that it never logs in.

#include <gtest/gtest.h>

#include "e2e/judge_sandbox.hpp"

namespace {

using cmdtest::Json;
using cmdtest::JudgeSandbox;

// Each case builds a fresh JudgeSandbox, so configuration, routes and recorded requests never
// carry over from one case to the next.
TEST(Info, RowsForContestsAndTheProblemSet) {
  struct Case {
    const char* what;
    // setUp runs before the command. It writes the profile, either into config.json or as a folder
    // binding, and registers the info route that the command must hit.
    std::function<void(JudgeSandbox&)> setUp;  // config, bindings and the judge's reply
    std::vector<std::string> args;
    // out takes the sandbox because the expected rows contain the judge's server address, which is
    // known only once the sandbox exists.
    std::function<std::string(const JudgeSandbox&)> out;
  };
  const Case cases[] = {
      {"team contest with everything the judge can report",
       [](JudgeSandbox& j) {
         // Profile c12 is current and has kind cpc on module cpcsys, so the one query must go to
         // the cpcsys contest route registered below.
         j.writeConfig("c12", {j.profile("c12", "cpc", 12, "cpcsys")});
         Json info = cmdtest::contestInfo(12, "cpcsys");
         info["title"] = "Spring Cup";
         info["print"] = true;
         info["identity"] = cmdtest::identity("t07", "team", true, "Seven Dwarfs");
         info["problems"] = Json::array(
             {{{"label", "A"}, {"title", "Apples"}}, {{"label", "B"}, {"title", "Bananas"}}});
         info["languages"] =
             Json::array({{{"id", 1}, {"name", "C"}}, {{"id", 2}, {"name", "C++17"}}});
         // The handler ignores the session cookie and returns the same reply every time.
         j.serveInfo("/cpcsys/contest/cli_info_ajax", [info](const std::string&) { return info; });
       },
       {"info"},
       [](const JudgeSandbox& j) {
         // The time row is kRunning because contestInfo fixes the start, end and server clocks.
         // Each field of the reply maps to one row, and the two problems are joined by a
         // separator.
         return "  profile   c12  (current)\n"
                "  server    " +
                j.server() +
                "\n"
                "  contest   12  Spring Cup  [cpc]\n"
                "  time      " +
                cmdtest::kRunning +
                "\n"
                "  identity  team t07  Seven Dwarfs\n"
                "  problems  A Apples  \xC2\xB7  B Bananas\n"
                "  languages C(1) C++17(2)\n"
                "  print     tarnwick printfile <file>\n";
       }},
      {"problem set from a folder binding, not logged in, nothing listed",
       [](JudgeSandbox& j) {
         // The profile comes from a work/.tarnwick binding rather than config.json, so the profile
         // row names that file instead of "(current)".
         j.box.writeFile("work/.tarnwick",
                         j.profile("mine", "problemset", 0, "morvane", "Problem Set").dump());
         // With no identity and empty problem and language lists, only three rows are expected:
         // profile, server and identity. No contest, time, problems or languages rows appear.
         Json info{{"kind", "contest"},  // the profile's kind decides, not the reply's
                   {"contest_id", 0},           {"title", "Problem Set"},    {"identity", nullptr},
                   {"problems", Json::array()}, {"languages", Json::array()}};
         j.serveInfo("/morvane/problemset/cli_info_ajax",
                     [info](const std::string&) { return info; });
       },
       {"info"},
       [](const JudgeSandbox& j) {
         // The profile row shows the binding's path as support::programsPath renders it.
         return "  profile   problemset  (" + support::programsPath(j.box.work() + "/.tarnwick") +
                ")\n"
                "  server    " +
                j.server() +
                "\n"
                "  identity  not logged in\n";
       }},
      {"contest named with -c, user identity, no print service",
       [](JudgeSandbox& j) {
         // The current profile is ps, but the arguments pick c12 with -c, so the profile row reads
         // "(-c)".
         j.writeConfig("ps", {j.profile("ps", "problemset", 0),
                              j.profile("c12", "contest", 12, "morvane", "Old Title")});
         Json info = cmdtest::contestInfo(12);
         info["identity"] = cmdtest::identity("alice", "user", true, "Alice");
         info["problems"] = Json::array({{{"label", "A"}, {"title", "Apples"}}});
         // The reply has no languages key and does not set print, so the languages and print rows
         // are left out.
         info.erase("languages");
         j.serveInfo("/morvane/contest/cli_info_ajax", [info](const std::string&) { return info; });
       },
       {"info", "-c", "c12"},
       [](const JudgeSandbox& j) {
         // The contest row takes its title from the reply, not from the stored "Old Title". A user
         // identity row shows type and id without the name "Alice".
         return "  profile   c12  (-c)\n"
                "  server    " +
                j.server() +
                "\n"
                "  contest   12  Demo Contest  [contest]\n"
                "  time      " +
                cmdtest::kRunning +
                "\n"
                "  identity  user alice\n"
                "  problems  A Apples\n";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JudgeSandbox j;
    c.setUp(j);

    auto r = j.box.run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out(j));
    // One query and nothing else: info shows the stored session and never logs in.
    EXPECT_EQ(j.judge.requests().size(), 1u);
    // No sessions directory means no cookie jar was written during the run.
    EXPECT_FALSE(j.box.exists("home/sessions"));
  }
}

// When the judge refuses, stdout is empty and the exit code is 1.
TEST(Info, JudgeRefusalPrintsNoRow) {
  JudgeSandbox j;
  j.writeConfig("c12", {j.profile("c12", "contest", 12)});
  // This route is registered with judge.on rather than serveInfo, so the body is the bare refusal
  // with no envelope around it.
  j.judge.on("GET", "/morvane/contest/cli_info_ajax", [](const support::Request&) {
    return cmdtest::json(support::refusal("<b>no such contest</b><br/>check the cid"));
  });

  auto r = j.box.run({"info"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  // The markup is stripped and the line break becomes a space: "<b>no such contest</b><br/>check
  // the cid" prints as "no such contest check the cid".
  EXPECT_EQ(r.err, cmdtest::kCross + "no such contest check the cid\n");
}

}  // namespace
