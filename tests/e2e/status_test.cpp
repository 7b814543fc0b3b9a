// The status command against the substitute judge: one line per recent run, in
// the order the profile keeps them.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "e2e/judge_sandbox.hpp"
#include "support/judge.hpp"
#include "support/runner.hpp"

namespace {

using support::Input;
using support::Judge;
using support::Reply;
using support::Request;
using support::RunOptions;
using support::Sandbox;

using cmdtest::json;

// The one submission time the substitute judge gives every run, so each expected row ends with the
// same date column.
const char* const kDate = "2026-12-16 10:00:00";

// Writes a config with a single current profile "cup" on this judge's server; "recent" is set only
// when the list is non-empty, so an empty vector leaves the profile with no recent key at all.
std::string config(const Judge& judge, const std::vector<std::int64_t>& recent) {
  nlohmann::json profile = {
      {"server", judge.server()}, {"module", "morvane"}, {"cid", 12}, {"kind", "contest"}};
  if (!recent.empty()) profile["recent"] = recent;
  return nlohmann::json{{"current", "cup"}, {"profiles", {{"cup", profile}}}}.dump();
}

// Every run is an accepted A in C++17 unless `changes` says otherwise; a run
// mapped to null is one the judge no longer knows.
void serveRuns(Judge& judge, std::map<std::int64_t, nlohmann::ordered_json> changes) {
  // The handler keeps its own copy of changes because it runs after serveRuns returns. Each query
  // builds the default run for its sid and overwrites only the listed keys: for 1023, result 5 and
  // final false replace those two, while problem A and C++17 stay.
  judge.on("GET", "/morvane/contest/cli_solution_ajax", [changes](const Request& r) {
    const std::int64_t sid = std::stoll(r.queryValues().find("sid")->second);
    auto run = support::defaultSolution(sid);
    run["in_date"] = kDate;
    if (auto it = changes.find(sid); it != changes.end()) {
      // A null entry answers with the judge's refusal in place of a run, and status prints that
      // message in the run's row.
      if (it->second.is_null()) return json(support::refusal("solution not found"));
      for (const auto& [key, value] : it->second.items()) run[key] = value;
    }
    return json(support::envelope(run.dump()));
  });
}

// Returns the sid of every solution query in the order the judge received them, while checking
// that each was a GET on the contest path carrying the profile's cid 12.
std::vector<std::string> askedRuns(const Judge& judge) {
  std::vector<std::string> sids;
  for (const auto& r : judge.requestsTo("cli_solution_ajax")) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/morvane/contest/cli_solution_ajax");
    EXPECT_EQ(r.queryValues().find("cid")->second, "12");
    sids.push_back(r.queryValues().find("sid")->second);
  }
  return sids;
}

// The recent list goes from 1025 down to 1001, 25 runs newest first. Only the first ten are shown
// and asked for.
TEST(Status, ShowsTheFirstTenRunsInColumns) {
  Judge judge;
  std::vector<std::int64_t> recent;
  for (std::int64_t run = 1025; run > 1000; --run) recent.push_back(run);
  // The changes cover non-final results (shown as running, checking or an empty name), a short
  // name used when the full name is empty, non-ASCII problem and language, and a reply whose
  // solution_id differs from the sid that was asked for.
  serveRuns(judge, {
                       {1024, {{"result", 3}, {"final", false}, {"pass_rate", 0.5}}},
                       {1023, {{"result", 5}, {"final", false}}},
                       {1022,
                        {{"problem", "ABB"},
                         {"language", "Python 3.11"},
                         {"result", 6},
                         {"result_name", ""},
                         {"result_short", "WA"}}},
                       {1021, {{"problem", "\u00c4"}, {"language", "Java\u00e9"}}},
                       {1020, {{"solution_id", 123456789}, {"result", -10}, {"final", false}}},
                       {1019, {{"result", 7}, {"result_name", "Time Limit Exceeded"}}},
                   });
  Sandbox s;
  s.writeFile("home/config.json", config(judge, recent));

  auto r = s.run({"status"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  // Every row ends with two spaces and the date.
  const std::string date = std::string("  ") + kDate + "\n";
  EXPECT_EQ(r.out, "  #1025     A     C++17    \u2714 Accepted" + date +
                       "  #1024     A     C++17    \u2026 running" + date +
                       "  #1023     A     C++17    \u2026 " + date +
                       "  #1022     ABB   Python 3.11 \u2718 WA" + date +
                       "  #1021     \u00c4     Java\u00e9    \u2714 Accepted" + date +
                       "  #123456789 A     C++17    \u2026 checking" + date +
                       "  #1019     A     C++17    \u2718 Time Limit Exceeded" + date +
                       "  #1018     A     C++17    \u2714 Accepted" + date +
                       "  #1017     A     C++17    \u2714 Accepted" + date +
                       "  #1016     A     C++17    \u2714 Accepted" + date);
  // Exactly ten queries, one per shown row, in the profile's order. Runs past the tenth are never
  // requested.
  EXPECT_EQ(askedRuns(judge), (std::vector<std::string>{"1025", "1024", "1023", "1022", "1021",
                                                        "1020", "1019", "1018", "1017", "1016"}));
}

// With no recent runs the answer comes from the config alone. The extra argument makes no
// difference, the message names the current profile, and the judge gets no request.
TEST(Status, NoRunsMeansNoRequest) {
  Judge judge;
  Sandbox s;
  s.writeFile("home/config.json", config(judge, {}));

  auto r = s.run({"status", "extra"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "no submissions from this computer in cup yet\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(judge.requests().empty());
}

// The same data is run once with null input and once on a pseudo-terminal with TERM set. Only the
// terminal output has colour codes: green bold for accepted, yellow for an unfinished verdict, and
// dim for dates and for the error row.
TEST(Status, RunTheJudgeNoLongerKnowsShowsItsErrorAndTheRestGoOn) {
  struct Case {
    const char* name;
    Input input;
    std::string out;
  };
  const Case cases[] = {
      {"piped", Input::Null,
       "  #3        A     C++17    \u2714 Accepted  2026-12-16 10:00:00\n"
       "  #2        solution not found\n"
       "  #1        A     C++17    \u2026 compiling  2026-12-16 10:00:00\n"},
      {"terminal", Input::Pty,
       "  #3        A     C++17    \033[32;1m\u2714 Accepted\033[0m  \033[2m2026-12-16 "
       "10:00:00\033[0m\n"
       "  #2        \033[2msolution not found\033[0m\n"
       "  #1        A     C++17    \033[33m\u2026 compiling\033[0m  \033[2m2026-12-16 "
       "10:00:00\033[0m\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Judge judge;
    // Run 2 is unknown to the judge. Run 1 is still compiling (result 2, not final). Run 3 keeps
    // the default accepted reply.
    serveRuns(judge, {{2, nullptr}, {1, {{"result", 2}, {"final", false}}}});
    Sandbox s;
    s.writeFile("home/config.json", config(judge, {3, 2, 1}));

    RunOptions options;
    options.input = c.input;
    options.env = {{"TERM", "xterm"}};
    auto r = s.run({"status"}, options);
    EXPECT_EQ(r.exitCode, 0);
    // Carriage returns are removed before the comparison, so the expected text holds only
    // newlines.
    EXPECT_EQ(support::withoutCarriageReturns(r.out), c.out);
    EXPECT_EQ(r.err, "");
    // The unknown run does not stop the others: all three are still asked for, in order.
    EXPECT_EQ(askedRuns(judge), (std::vector<std::string>{"3", "2", "1"}));
  }
}

}  // namespace
