// Submitting a file with the real binary against the substitute judge: the
// summary, the checks before anything is sent, the form the judge receives, the
// confirmation and what the configuration keeps afterwards.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/judge_sandbox.hpp"
#include "support/judge.hpp"
#include "support/runner.hpp"

namespace {

using support::Input;
using support::Judge;
using support::PtyStep;
using support::Reply;
using support::Request;
using support::RunOptions;
using support::Sandbox;

using cmdtest::configText;
using cmdtest::json;
using cmdtest::Json;
using cmdtest::maskAges;
using cmdtest::null;
using cmdtest::sent;

// Prefix of every error line. Each refusal below is checked as this mark, the message and a
// newline on standard error.
const char* const kFail = "\u2718 ";
// The contest info query. serveInfo answers it by default, and kOnlyInfo lists it as the only
// request of a run stopped before posting.
const char* const kInfoPath = "/morvane/contest/cli_info_ajax";
// Fixed start, judge clock and end. With now one hour after the start and the end four hours after
// now, the time row reads 04:00:00 left, exactly as kRunning spells it.
const char* const kStart = "2026-12-16 10:00:00";
const char* const kNow = "2026-12-16 11:00:00";
const char* const kEnd = "2026-12-16 15:00:00";
const char* const kRunning = "running  04:00:00 left  (2026-12-16 10:00:00 ~ 2026-12-16 15:00:00)";
// The verdict line starts with a carriage return and an erase-to-end-of-line, so on a terminal it
// replaces the waiting line instead of following it.
const char* const kAccepted = "\r\033[K\u2714 Accepted  15ms  1024KB\n";

// Characters that form encoding must carry through: &, =, +, %, a CR LF, UTF-8.
const std::string kSource = "#include <cstdio>\r\nint main() { puts(\"a&b=c+d %41 \xC3\xA9\"); }\n";

// The judge's contest 12 with fixed clocks, so the time row is known exactly.
Json contestInfo(long long cid = 12, const std::string& module = "morvane") {
  // Hands the three fixed clocks to the shared helper. The cid and module defaults match those of
  // the "cup" profile.
  return cmdtest::contestInfo(cid, module, {kStart, kEnd, kNow});
}

// The envelope is built once and captured by value, so every query on the path gets the same body
// however often it is asked.
void serveInfo(Judge& judge, const Json& info, const std::string& path = kInfoPath) {
  judge.on("GET", path,
           [body = support::envelope(info.dump())](const Request&) { return json(body); });
}

// A profile named name on this judge. The defaults give contest 12 in module morvane, the contest
// that serveInfo answers for.
nlohmann::json profile(const Judge& judge, const std::string& name, long long cid = 12,
                       const std::string& kind = "contest", const std::string& module = "morvane") {
  return cmdtest::place(name, judge.server(), module, cid, kind);
}

// Content for a folder binding file: the "cup" profile as JSON, pointing at contest 12 on this
// judge.
std::string binding(const Judge& judge) { return profile(judge, "cup").dump(); }

// Parses config.json again after a run, so a test sees what the program wrote rather than what the
// test wrote.
nlohmann::json savedProfiles(const Sandbox& s) {
  return nlohmann::json::parse(s.readFile("home/config.json"))["profiles"];
}

// The whole request list of a run that stops after fetching the contest info, with nothing posted.
const std::vector<std::string> kOnlyInfo = {"GET /morvane/contest/cli_info_ajax?cid=12"};

// Form of the single submission. Any other count is reported as a failure and yields an empty
// form, so the caller's comparison fails as well instead of reading a post that is not there.
std::multimap<std::string, std::string> submitted(const Judge& judge) {
  auto posts = judge.requestsTo("submit_ajax");
  if (posts.size() != 1) {
    ADD_FAILURE() << posts.size() << " submissions";
    return {};
  }
  return posts[0].form();
}

// Expected form fields in the same multimap shape that the judge's parsed form has. The source
// defaults to kSource, so comparing with submitted checks that its &, =, +, %, CR LF and UTF-8
// bytes survived form encoding.
std::multimap<std::string, std::string> form(const std::string& pid, const std::string& language,
                                             const std::string& source = kSource) {
  return {{"language", language}, {"pid", pid}, {"source", source}};
}

// The value of one summary row, "" when the row is not there.
std::string rowValue(const std::string& out, const std::string& label) {
  // A row is two spaces, the label padded to ten columns, then the value; for example "file" gives
  // the prefix "  file      ". Every label used here is shorter than ten characters.
  std::string prefix = "  " + label + std::string(10 - label.size(), ' ');
  std::istringstream lines(out);
  // The first row that starts with the prefix wins.
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  }
  return "";
}

// Collects note lines, those starting with two spaces and "! ", without that prefix. On a terminal
// a note begins with a colour code, so only plain output can be scanned this way.
std::vector<std::string> notes(const std::string& out) {
  std::vector<std::string> found;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  ! ", 0) == 0) found.push_back(line.substr(4));
  }
  return found;
}

// Backdates both access and modification time by seconds, with nanoseconds zeroed. When utimensat
// fails, ASSERT_EQ returns from this helper only, and the calling test goes on with a failure
// recorded.
void setAge(const std::string& path, long seconds) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - seconds;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A contest profile "cup" made current, with the judge serving contest 12.
struct Cup {
  Judge judge;
  Sandbox s;
  // This writes the default configuration. Tests that need another profile layout write
  // config.json again after construction and replace it.
  Cup() {
    serveInfo(judge, contestInfo());
    s.writeFile("home/config.json", configText("cup", {profile(judge, "cup")}));
  }
};

// The whole path of a submission: a binding file in the working folder, the summary rows, the run
// number and the verdict, then the language and the run kept in the profile.
TEST(Submit, BoundFolderThroughToTheVerdict) {
  Cup t;
  t.s.writeFile("work/.tarnwick", binding(t.judge));
  t.s.writeFile("work/A.cpp", kSource);

  // -y with null input, so no question is asked.
  auto r = t.s.run({"A.cpp", "-y"}, null());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  // maskAges hides the file's age, which depends on when the test runs. The size is the byte count
  // of kSource, with its CR counted.
  EXPECT_EQ(maskAges(r.out),
            "\n"
            "  server    " +
                t.judge.server() +
                "\n"
                "  contest   12  Demo Contest\n"
                "  time      " +
                kRunning +
                "\n"
                "  identity  user alice\n"
                "  problem   A  Apples\n"
                "  language  C++17\n"
                "  file      A.cpp  " +
                std::to_string(kSource.size()) +
                "B, modified <age> ago\n"
                "\u2714 submitted, run #1001\n" +
                kAccepted);
  // Three requests in this order: the info, the post, and a single verdict query for run 1001,
  // whose first answer already ends the wait.
  EXPECT_EQ(sent(t.judge), (std::vector<std::string>{
                               "GET /morvane/contest/cli_info_ajax?cid=12",
                               "POST /morvane/contest/submit_ajax?cid=12",
                               "GET /morvane/contest/cli_solution_ajax?cid=12&sid=1001",
                           }));
  // Language 2 is sent, the one shown as C++17 in the language row.
  EXPECT_EQ(submitted(t.judge), form("A", "2"));
  auto cup = savedProfiles(t.s)["cup"];
  // The profile now maps the extension to the chosen language id and lists the new run.
  EXPECT_EQ(cup["lang"], nlohmann::json::parse(R"({".cpp":2})"));
  EXPECT_EQ(cup["recent"], nlohmann::json::parse("[1001]"));

  // The newest run goes first.
  r = t.s.run({"A.cpp", "-y"}, null());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(savedProfiles(t.s)["cup"]["recent"], nlohmann::json::parse("[1002, 1001]"));
}

// Every case exits 1 with no standard output and no request at all. The problem is worked out from
// the arguments and the file is checked locally before the judge is contacted.
TEST(Submit, RefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;  // relative to work/
    bool folder = false;                       // A.cpp is a folder
    // "problemset" also writes the profile with cid 0 instead of 12.
    std::string kind = "contest";
    std::string err;
    bool fifo = false;  // A.cpp is a FIFO
  };
  // One byte over the 65536-byte limit. The largest accepted size is tested separately.
  const std::string tooBig = std::string(65537, 'x');
  const Case cases[] = {
      // The problem is decided before the file is read: none of these files exists.
      {"word too long for a label",
       {"main.cpp"},
       {},
       false,
       "contest",
       "cannot tell the problem from \"main.cpp\"; give it: tarnwick main.cpp B   (or 1001 for "
       "the problemset)"},
      {"base name quoted, path as typed",
       {"src/main\"x.cpp"},
       {},
       false,
       "contest",
       "cannot tell the problem from \"main\\\"x.cpp\"; give it: tarnwick src/main\"x.cpp B   (or "
       "1001 for the problemset)"},
      {"zero in the name", {"0.cpp"}, {}, false, "contest", "invalid problem id: 0"},
      {"bad second word",
       {"A.cpp", "A1"},
       {},
       false,
       "contest",
       "problem must be letters (contest, e.g. A, AA) or digits (problemset, e.g. 1001): A1"},
      {"over the limit",
       {"A.cpp"},
       {{"A.cpp", tooBig}},
       false,
       "contest",
       "A.cpp is 65537 bytes; the limit is 65536"},
      {"four letters",
       {"A.cpp"},
       {{"A.cpp", "abcd\n"}},
       false,
       "contest",
       "A.cpp is empty or too short"},
      {"a folder", {"A.cpp"}, {}, true, "contest", "A.cpp is a directory"},
      // Neither is opened: a FIFO would wait for a writer, a device might never end.
      {"a device that never ends",
       {"/dev/zero", "A"},
       {},
       false,
       "contest",
       "/dev/zero is not a regular file"},
      {"a FIFO", {"A.cpp"}, {}, false, "contest", "A.cpp is not a regular file", true},
      {"letters on the problem set",
       {"A.cpp"},
       {{"A.cpp", kSource}},
       false,
       "problemset",
       "problem A is a contest letter, but the current profile is the problemset; run tarnwick "
       "use <contest> or --init a contest problem page"},
  };
  // A fresh judge and sandbox for each case, so requests and files from one case cannot reach the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Judge judge;
    Sandbox s;
    s.writeFile("home/config.json",
                configText("cup", {profile(judge, "cup", c.kind == "contest" ? 12 : 0, c.kind)}));
    for (const auto& [name, data] : c.files) s.writeFile("work/" + name, data);
    // Writing a file inside A.cpp makes A.cpp a directory.
    if (c.folder) s.writeFile("work/A.cpp/keep", "");
    if (c.fifo) {
      // The FIFO has no writer, and opening it for reading would block. The expected refusal
      // therefore shows that it is rejected by file type before any open.
      ASSERT_EQ(::mkfifo((s.work() + "/A.cpp").c_str(), 0644), 0);
    }

    auto r = s.run(c.args, null());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kFail + c.err + "\n");
    EXPECT_TRUE(judge.requests().empty());
  }
}

// 65535 bytes plus a newline is exactly the 65536-byte limit, shown in the file row as 64.0KB.
TEST(Submit, LargestFileIsSentWhole) {
  Cup t;
  const std::string big = std::string(65535, 'x') + "\n";
  t.s.writeFile("work/A.cpp", big);

  auto r = t.s.run({"A.cpp", "-y"}, null());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(maskAges(rowValue(r.out, "file")), "A.cpp  64.0KB, modified <age> ago");
  // Compared as a truth value: a difference would print 64 KiB twice.
  auto got = submitted(t.judge);
  // The length is checked on its own so that a shortened body fails with two small numbers.
  EXPECT_EQ(got.find("source")->second.size(), big.size());
  EXPECT_TRUE(got == form("A", "2", big));
}

// A second word overrides the file name. Letters are upper-cased for a contest ("b" sends B).
// Digits send the run to the problemset even from a contest profile, with leading zeros dropped
// ("01001" sends 1001). A number in the file name works when the profile already is the
// problemset.
TEST(Submit, ProblemFromTheSecondWordAndTheProblemSetSwitch) {
  struct Case {
    const char* name;
    // The starting profile is built from the running judge, because its server address is not
    // known before that.
    nlohmann::json (*start)(const Judge&);
    std::vector<std::string> args;
    std::string note;      // empty: none
    std::string usedName;  // the profile that keeps the run
    std::vector<std::string> requests;
    std::string pid;
    std::string problemRow;
    std::string contestRow;  // empty: the "where" row instead
  };
  const Case cases[] = {
      {"letters on a contest",
       [](const Judge& j) { return profile(j, "cup"); },
       {"sol.cpp", "b"},
       "",
       "cup",
       {"GET /morvane/contest/cli_info_ajax?cid=12", "POST /morvane/contest/submit_ajax?cid=12",
        "GET /morvane/contest/cli_solution_ajax?cid=12&sid=1001"},
       "B",
       "B  Bananas",
       "12  Demo Contest"},
      {"number on a contest",
       [](const Judge& j) { return profile(j, "cup"); },
       {"sol.cpp", "1001"},
       "numeric problem \u2192 problemset on 127.0.0.1:PORT, not contest cup",
       "problemset",
       {"GET /morvane/problemset/cli_info_ajax?pid=1001", "POST /morvane/problemset/submit_ajax",
        "GET /morvane/problemset/cli_solution_ajax?sid=1001"},
       "1001",
       "1001  Problem 1001",
       ""},
      {"number on a team contest",
       [](const Judge& j) { return profile(j, "cup", 7, "cpc", "cpcsys"); },
       {"sol.cpp", "01001"},
       "numeric problem \u2192 problemset on 127.0.0.1:PORT, not contest cup",
       "problemset",
       {"GET /morvane/problemset/cli_info_ajax?pid=1001", "POST /morvane/problemset/submit_ajax",
        "GET /morvane/problemset/cli_solution_ajax?sid=1001"},
       "1001",
       "1001  Problem 1001",
       ""},
      {"number from the file name on the problem set",
       [](const Judge& j) { return profile(j, "cup", 0, "problemset"); },
       {"1001_fast.cpp"},
       "",
       "cup",
       {"GET /morvane/problemset/cli_info_ajax?pid=1001", "POST /morvane/problemset/submit_ajax",
        "GET /morvane/problemset/cli_solution_ajax?sid=1001"},
       "1001",
       "1001  Problem 1001",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Judge judge;
    serveInfo(judge, contestInfo());
    Sandbox s;
    const nlohmann::json start = c.start(judge);
    s.writeFile("home/config.json", configText("cup", {start}));
    // The file is named by the first argument, so a name like 1001_fast.cpp is what carries the
    // problem.
    s.writeFile("work/" + c.args[0], kSource);

    std::vector<std::string> args = c.args;
    args.push_back("-y");
    auto r = s.run(args, null());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string note = c.note;
    // The note names the judge's address, whose port changes from run to run, so PORT is replaced
    // by the real port.
    if (auto at = note.find("PORT"); at != std::string::npos) {
      note.replace(at, 4, std::to_string(judge.port()));
    }
    EXPECT_EQ(notes(r.out),
              note.empty() ? std::vector<std::string>{} : std::vector<std::string>{note});
    EXPECT_EQ(rowValue(r.out, "problem"), c.problemRow);
    EXPECT_EQ(rowValue(r.out, "contest"), c.contestRow);
    // A problemset run shows a "where" row in place of the contest row and has no time row.
    EXPECT_EQ(rowValue(r.out, "where"), c.contestRow.empty() ? "problemset" : "");
    EXPECT_EQ(rowValue(r.out, "time").empty(), c.contestRow.empty());
    EXPECT_EQ(sent(judge), c.requests);
    EXPECT_EQ(submitted(judge), form(c.pid, "2"));

    auto saved = savedProfiles(s);
    nlohmann::json used = saved[c.usedName];
    EXPECT_EQ(used["recent"], nlohmann::json::parse("[1001]"));
    EXPECT_EQ(used["lang"], nlohmann::json::parse(R"({".cpp":2})"));
    // When the run was switched to the problemset, the run and language go to a new "problemset"
    // profile. The contest profile must equal the one written before the run, byte for byte in
    // JSON terms.
    if (c.usedName != "cup") {
      // The problem-set profile is created beside the contest one, which stays as it was.
      EXPECT_EQ(saved["cup"], start);
      EXPECT_EQ(used, nlohmann::json::parse(R"({"name":"problemset","server":")" + judge.server() +
                                            R"(","module":"morvane","kind":"problemset",)"
                                            R"("lang":{".cpp":2},"recent":[1001]})"));
      EXPECT_EQ(saved.size(), 2u);
    }
  }
}

// Labels are matched regardless of case but sent as the judge spells them, so b.cpp sends "b".
// When several labels match, the last one in the list wins: "b  Second" beats "B  First". A miss
// lists the labels in the judge's order.
TEST(Submit, LabelAsTheJudgeSpellsIt) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> problems;
    std::string pid;  // empty: refused
    std::string problemRow;
    std::string err;
  };
  const Case cases[] = {
      {"lower-case labels", {{"a", "Ant"}, {"b", "Bee"}, {"c", "Cat"}}, "b", "b  Bee", ""},
      {"the last match wins",
       {{"B", "First"}, {"A", "Ant"}, {"b", "Second"}},
       "b",
       "b  Second",
       ""},
      {"no such label",
       {{"A", "Ant"}, {"C", "Cat"}},
       "",
       "",
       "no problem B in this contest (has: A C)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cup t;
    Json info = contestInfo();
    // The problem list is replaced entirely, so only this case's labels exist.
    info["problems"] = Json::array();
    for (const auto& [label, title] : c.problems) {
      info["problems"].push_back({{"label", label}, {"title", title}});
    }
    serveInfo(t.judge, info);
    t.s.writeFile("work/b.cpp", kSource);

    auto r = t.s.run({"b.cpp", "-y"}, null());
    // An empty pid means the run is refused after the info query, before anything is posted.
    if (c.pid.empty()) {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, kFail + c.err + "\n");
      EXPECT_EQ(sent(t.judge), kOnlyInfo);
    } else {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(rowValue(r.out, "problem"), c.problemRow);
      EXPECT_EQ(submitted(t.judge), form(c.pid, "2"));
    }
  }
}

// Each case edits the info reply so that the contest refuses this account. The check comes after
// the info query and before any post, and no recent list is saved.
TEST(Submit, ContestMustAcceptThisAccount) {
  struct Case {
    const char* name;
    Json changes;   // members of the reply replaced
    Json identity;  // members of the identity replaced
    std::string err;
  };
  // Each case also sets a flag that would refuse it for a later reason, and the expected message
  // shows which check comes first: contest status, then joined, then staff, then hold. In "not
  // started", the start is one hour after the judge's clock, giving starts in 01:00:00.
  const Case cases[] = {
      {"not started",
       {{"status", -1}, {"start_time", "2026-12-16 12:00:00"}},
       {{"staff", true}},
       "contest Demo Contest has not started yet (not started  starts in 01:00:00  "
       "(2026-12-16 12:00:00 ~ 2026-12-16 15:00:00))"},
      {"ended",
       {{"status", 2}},
       {{"joined", false}},
       "contest Demo Contest has ended; submissions are closed"},
      {"not joined",
       Json::object(),
       {{"joined", false}, {"hold", "x"}},
       "this account has no access to contest Demo Contest"},
      {"staff",
       Json::object(),
       {{"staff", true}, {"hold", "x"}},
       "contest staff accounts cannot submit; log in with a team account"},
      {"on hold",
       Json::object(),
       {{"hold", "frozen"}},
       "this team is on hold in this contest; ask the judges"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cup t;
    Json info = contestInfo();
    // Top-level members of the reply are replaced. Identity members are replaced one level down,
    // so the rest of the identity stays.
    for (const auto& [key, value] : c.changes.items()) info[key] = value;
    for (const auto& [key, value] : c.identity.items()) info["identity"][key] = value;
    serveInfo(t.judge, info);
    t.s.writeFile("work/A.cpp", kSource);

    auto r = t.s.run({"A.cpp", "-y"}, null());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kFail + c.err + "\n");
    EXPECT_EQ(sent(t.judge), kOnlyInfo);
    EXPECT_FALSE(savedProfiles(t.s)["cup"].contains("recent"));
  }
}

TEST(Submit, LanguageRowAndItsMemory) {
  // Two of the offered names are C++, so a .cpp file has two candidates. With nothing remembered,
  // the later one, id 5, is chosen.
  const Json twoCpp =
      Json::array({Json{{"id", 2}, {"name", "C++17"}}, Json{{"id", 3}, {"name", "Python3"}},
                   Json{{"id", 5}, {"name", "C++20"}}});
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> options;
    nlohmann::json lang;  // remembered before the run
    std::string row;      // empty: refused with err
    std::string language;
    std::string err;
  };
  const Case cases[] = {
      {"last candidate",
       "A.cpp",
       {},
       nullptr,
       "C++20  (also: C++17, C++20; pick with -l)",
       "5",
       ""},
      {"remembered candidate, upper-case extension",
       "A.CPP",
       {},
       {{".cpp", 2}},
       "C++17  (also: C++17, C++20; pick with -l)",
       "2",
       ""},
      {"remembered but no longer offered",
       "A.cpp",
       {},
       {{".cpp", 9}},
       "C++20  (also: C++17, C++20; pick with -l)",
       "5",
       ""},
      {"-l by id", "A.cpp", {"-l", "2"}, nullptr, "C++17", "2", ""},
      {"-l by name", "A.cpp", {"-l", " python3 "}, {{".cpp", 5}}, "Python3", "3", ""},
      {"-l not offered",
       "A.cpp",
       {"-l", "Rust"},
       nullptr,
       "",
       "",
       "language not allowed here: Rust"},
      {"no keywords",
       "A.txt",
       {},
       nullptr,
       "",
       "",
       "cannot infer language from extension .txt; use -l"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cup t;
    Json info = contestInfo();
    info["languages"] = twoCpp;
    serveInfo(t.judge, info);
    nlohmann::json cup = profile(t.judge, "cup");
    // A null lang leaves the profile without a lang key at all.
    if (!c.lang.is_null()) cup["lang"] = c.lang;
    t.s.writeFile("home/config.json", configText("cup", {cup}));
    t.s.writeFile("work/" + c.file, kSource);

    std::vector<std::string> args = {c.file, "-y"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = t.s.run(args, null());
    if (c.row.empty()) {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, kFail + c.err + "\n");
      EXPECT_EQ(sent(t.judge), kOnlyInfo);
      continue;
    }
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(rowValue(r.out, "language"), c.row);
    EXPECT_EQ(submitted(t.judge), form("A", c.language));
    // After a successful run the .cpp entry holds the id that was sent, and any other entry is
    // kept. A stale 9 becomes 5, and a remembered 5 becomes 3 when -l picks Python3.
    nlohmann::json remembered = c.lang.is_null() ? nlohmann::json::object() : c.lang;
    remembered[".cpp"] = std::stoi(c.language);
    EXPECT_EQ(savedProfiles(t.s)["cup"]["lang"], remembered);
  }
}

// The binding note appears when the global current differs from the bound profile or is empty. It
// does not appear when they match or when -c names the profile.
TEST(Submit, FolderBindingNote) {
  struct Case {
    const char* name;
    std::string current;
    std::vector<std::string> options;
    bool above;                      // bound one folder above the working folder
    std::vector<std::string> notes;  // "FILE" stands for the binding's path
  };
  const Case cases[] = {
      {"global current differs",
       "other",
       {},
       false,
       {"using cup from FILE (global current is other)"}},
      {"found above the working folder",
       "other",
       {},
       true,
       {"using cup from FILE (global current is other)"}},
      {"no global current", "", {}, false, {"using cup from FILE (global current is )"}},
      {"same as the global current", "cup", {}, false, {}},
      {"named with -c", "other", {"-c", "cup"}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cup t;
    t.s.writeFile("home/config.json",
                  configText(c.current, {profile(t.judge, "cup"), profile(t.judge, "other", 13)}));
    // A folder file without a server does not count, and the search goes on upward.
    const std::string bindingFile = c.above ? "work/.tarnwick" : "work/sub/.tarnwick";
    t.s.writeFile("work/sub/.tarnwick", "{}");
    // In the cases that are not above, this overwrites the empty binding just written. The empty
    // file stays only when the real binding is one folder up.
    t.s.writeFile(bindingFile, binding(t.judge));
    t.s.writeFile("work/sub/A.cpp", kSource);
    RunOptions o = null();
    // The run starts in work/sub, so the search for a binding starts there.
    o.cwd = t.s.work() + "/sub";

    std::vector<std::string> args = {"A.cpp", "-y"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = t.s.run(args, o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> want;
    for (std::string n : c.notes) {
      // The expected binding path is passed through programsPath, so it reads as the program
      // prints it.
      n.replace(n.find("FILE"), 4, support::programsPath(t.s.root() + "/" + bindingFile));
      want.push_back(n);
    }
    EXPECT_EQ(notes(r.out), want);
    EXPECT_EQ(submitted(t.judge), form("A", "2"));
  }
}

// Three notes in one run: the binding, the switch to the problemset, and an old file. They must
// come in that order, between the rows and the submission.
TEST(Submit, NotesComeInTheirOrder) {
  Cup t;
  t.s.writeFile("home/config.json",
                configText("other", {profile(t.judge, "cup"), profile(t.judge, "other", 13)}));
  t.s.writeFile("work/.tarnwick", binding(t.judge));
  t.s.writeFile("work/sol.cpp", kSource);
  // Two hours and one second old, so the age note is printed.
  setAge(t.s.work() + "/sol.cpp", 2 * 3600 + 1);

  auto r = t.s.run({"sol.cpp", "1001", "-y"}, null());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string out = maskAges(r.out);
  EXPECT_EQ(notes(out), (std::vector<std::string>{
                            "using cup from " + support::programsPath(t.s.work() + "/.tarnwick") +
                                " (global current is other)",
                            "numeric problem \u2192 problemset on 127.0.0.1:" +
                                std::to_string(t.judge.port()) + ", not contest cup",
                            "the file was last modified <age> ago \u2014 is it the right file?",
                        }));
  // The notes follow the rows and come before the submission.
  EXPECT_NE(out.find("  file      sol.cpp  " + std::to_string(kSource.size()) +
                     "B, modified <age> ago\n  ! using cup"),
            std::string::npos);
  EXPECT_NE(out.find("right file?\n\u2714 submitted, run #1001\n"), std::string::npos);
  // Both ages are past two hours: the note is not about a fresh file.
  std::vector<std::string> ages;
  // fileAges finds each printed age in the raw output. Only ages eight characters long, HH:MM:SS,
  // are kept. With fixed width, comparing them as strings is the same as comparing times:
  // "02:00:01" sorts after "02:00:00".
  for (const auto& [at, length] : cmdtest::fileAges(r.out)) {
    // No days: a clock of two-digit hours, minutes and seconds.
    if (length == 8) ages.push_back(r.out.substr(at, length));
  }
  EXPECT_EQ(ages.size(), 2u);
  for (const std::string& age : ages) EXPECT_GE(age, "02:00:01");
}

// Styling appears only on a terminal with TERM set. The chosen language is bold with its
// alternatives dim, the note is yellow, and the marks are green bold.
TEST(Submit, StyledOnATerminal) {
  Cup t;
  Json info = contestInfo();
  info["languages"] =
      Json::array({Json{{"id", 2}, {"name", "C++17"}}, Json{{"id", 5}, {"name", "C++20"}}});
  serveInfo(t.judge, info);
  t.s.writeFile("work/A.cpp", kSource);
  setAge(t.s.work() + "/A.cpp", 3 * 3600);
  RunOptions o;
  o.input = Input::Pty;
  o.env = {{"TERM", "xterm"}};
  // The pseudo-terminal waits for the question and answers with a bare Enter, which takes the
  // default yes.
  o.pty = {PtyStep{"Submit? [Y/n] ", "\n"}};

  auto r = t.s.run({"A.cpp"}, o);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string out = maskAges(support::withoutCarriageReturns(r.out));
  const std::string from = "  contest   ";
  ASSERT_NE(out.find(from), std::string::npos) << out;
  const std::string time = "  time      ";
  const std::string identity = "  identity  ";
  // The time row is the display's own; everything else is checked byte for byte.
  std::string shown = out.substr(out.find(from));
  // The erase runs from the time label up to the identity label, so the identity row stays in the
  // comparison.
  shown.erase(shown.find(time), shown.find(identity) - shown.find(time));
  EXPECT_EQ(
      shown,
      "  contest   12  \033[1mDemo Contest\033[0m\n"
      "  identity  user \033[1malice\033[0m\n"
      "  problem   \033[1mA\033[0m  Apples\n"
      "  language  \033[1mC++20\033[0m\033[2m  (also: C++17, C++20; pick with -l)\033[0m\n"
      "  file      A.cpp  " +
          std::to_string(kSource.size()) +
          "B, modified <age> ago\n"
          "  \033[33m! the file was last modified <age> ago \u2014 is it the right file?\033[0m\n"
          "Submit? [Y/n] \n"
          "\033[32;1m\u2714\033[0m submitted, run #1001\n"
          "\r\033[K\033[32;1m\u2714 Accepted\033[0m  15ms  1024KB\n");
  // Id 5 is sent: it is the later of two C++ candidates, and nothing is remembered.
  EXPECT_EQ(submitted(t.judge), form("A", "5"));
}

// -y skips the question. Without it, input that is not a terminal is refused. On a terminal, Enter
// means yes, while "n" or end of input cancels.
TEST(Submit, Confirmation) {
  struct Case {
    const char* name;
    Input input;
    bool yes;
    std::string answer;  // typed at the question on a terminal
    std::string err;     // empty: submitted
  };
  const Case cases[] = {
      {"-y without a terminal", Input::Null, true, "", ""},
      {"no -y, piped yes", Input::Pipe, false, "",
       "not a terminal; add -y to submit without confirmation"},
      {"empty answer", Input::Pty, false, "\n", ""},
      {"no", Input::Pty, false, "n\n", "cancelled"},
      {"end of input", Input::Pty, false, "\x04", "cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A Windows console ends input with Ctrl-Z, which Wine's console does not pass on.
    if (c.answer == "\x04" && support::windowsProgram()) continue;
    Cup t;
    t.s.writeFile("work/A.cpp", kSource);
    RunOptions o;
    o.input = c.input;
    // "y\n" is on standard input in every case, so the piped case shows that a yes from a pipe is
    // not taken as confirmation.
    o.stdinText = "y\n";
    if (c.input == Input::Pty) o.pty = {PtyStep{"Submit? [Y/n] ", c.answer}};
    std::vector<std::string> args = {"A.cpp"};
    if (c.yes) args.push_back("-y");

    auto r = t.s.run(args, o);
    const std::string out = maskAges(support::withoutCarriageReturns(r.out));
    const std::string summaryEnd =
        "  file      A.cpp  " + std::to_string(kSource.size()) + "B, modified <age> ago\n";
    const std::string asked = c.input == Input::Pty ? "Submit? [Y/n] " : "";
    // The end-of-input character is not echoed by the terminal, so nothing follows the question.
    // Other answers are echoed as typed.
    std::string echoed = c.answer == "\x04" ? "" : c.answer;
    ASSERT_NE(out.find(summaryEnd), std::string::npos) << out;
    const std::string after = out.substr(out.find(summaryEnd) + summaryEnd.size());
    if (c.err.empty()) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(after, asked + echoed + "\u2714 submitted, run #1001\n" + kAccepted);
      EXPECT_EQ(submitted(t.judge), form("A", "2"));
    } else {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(after, asked + echoed);
      EXPECT_EQ(r.err, kFail + c.err + "\n");
      // A refusal or cancel after the summary sends nothing past the info query and saves no run.
      EXPECT_EQ(sent(t.judge), kOnlyInfo);
      EXPECT_FALSE(savedProfiles(t.s)["cup"].contains("recent"));
    }
  }
}

// The judge's refusal becomes the error with its HTML tags stripped. No submitted line is printed.
TEST(Submit, JudgeRefusalIsTheErrorAndNothingIsRemembered) {
  Cup t;
  t.judge.on("POST", "/morvane/contest/submit_ajax",
             [](const Request&) { return json(support::refusal("<b>submitting too fast</b>")); });
  t.s.writeFile("work/A.cpp", kSource);

  auto r = t.s.run({"A.cpp", "-y"}, null());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, std::string(kFail) + "submitting too fast\n");
  EXPECT_EQ(r.out.find("submitted"), std::string::npos);
  // Equal to a freshly built profile, so neither lang nor recent was written.
  EXPECT_EQ(savedProfiles(t.s)["cup"], profile(t.judge, "cup"));
}

// The info reply has no identity until a request carries the session cookie. With piped input, the
// user id and password are read from standard input, the login is posted, and the summary follows.
// Piped input is not echoed, so both prompts and the login line end up on one line.
TEST(Submit, LoginPromptsComeBeforeTheSummary) {
  Cup t;
  // No identity until the session cookie of the default login comes back.
  Json anonymous = contestInfo();
  anonymous.erase("identity");
  const std::string withIdentity = support::envelope(contestInfo().dump());
  // The handler captures by reference. anonymous and withIdentity outlive the run because the
  // judge belongs to t, declared earlier in the same test.
  t.judge.on("GET", kInfoPath, [&](const Request& req) {
    if (req.header("Cookie").find("session=") != std::string::npos) return json(withIdentity);
    return json(support::envelope(anonymous.dump()));
  });
  t.s.writeFile("work/A.cpp", kSource);
  RunOptions o;
  o.input = Input::Pipe;
  o.stdinText = "alice\nsecret\n";

  auto r = t.s.run({"A.cpp", "-y"}, o);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Checks that the output starts with the prompts and the login line, followed by the blank line
  // and the server row.
  EXPECT_EQ(r.out.rfind("  user id:   password: \u2714 logged in as user alice\n\n  server  ", 0),
            0u)
      << r.out;
  EXPECT_EQ(submitted(t.judge), form("A", "2"));
  auto login = t.judge.requestsTo("login_ajax");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0].form(), (std::multimap<std::string, std::string>{{"password", "secret"},
                                                                      {"user_id", "alice"}}));
}

TEST(Submit, InterruptAfterTheSubmissionStillSucceeds) {
  Cup t;
  t.s.writeFile("work/A.cpp", kSource);
  // The run stays in judging, so only Ctrl-C ends the wait.
  t.judge.on("GET", "/morvane/contest/cli_solution_ajax", [&](const Request&) {
    auto run = support::defaultSolution(1001);
    run["result"] = 3;
    run["final"] = false;
    return json(support::envelope(run.dump()));
  });
  // Sent the moment the line appears, which may be before the wait has begun or
  // during the first query; either way the run is the user's. What config.json
  // holds at that moment shows that the run was saved before the verdict was asked for.
  std::string configWhenSubmitted;
  RunOptions o = null();
  o.waitForOutput = "submitted, run #";
  // Runs once the submitted line appears. The config is read first, so the copy shows what was
  // saved at that moment, and SIGINT is sent only after the read.
  o.whileRunning = [&](pid_t pid) {
    std::ifstream in(t.s.home() + "/config.json");
    configWhenSubmitted.assign(std::istreambuf_iterator<char>(in), {});
    ::kill(pid, SIGINT);
  };

  auto r = t.s.run({"A.cpp", "-y"}, o);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Exit 0 with no signal: the interrupt during the wait ends the program normally.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.err, "");
  const std::string tail =
      "\u2714 submitted, run #1001\n\n\u00b7 still judging; check later with: tarnwick status\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  // The snapshot already holds run 1001 and the language, and the final file keeps the same run.
  ASSERT_FALSE(configWhenSubmitted.empty());
  auto early = nlohmann::json::parse(configWhenSubmitted)["profiles"]["cup"];
  EXPECT_EQ(early["recent"], nlohmann::json::parse("[1001]"));
  EXPECT_EQ(early["lang"], nlohmann::json::parse(R"({".cpp":2})"));
  EXPECT_EQ(savedProfiles(t.s)["cup"]["recent"], nlohmann::json::parse("[1001]"));
}

// Ctrl-C while the judge sits on a request: during the verdict query it ends the
// wait at once as usual (exit 0, the run kept); during the submission itself the
// process ends as interrupted, after a line saying the judge may have the run,
// and the configuration is left as it was.
TEST(Submit, InterruptWhileTheJudgeHoldsARequest) {
  struct Case {
    const char* what;
    std::string method, path;  // the request the judge holds
    bool interrupted;          // ended as Ctrl-C ends a program; otherwise it exits 0
    std::string tail;          // the end of standard output
    nlohmann::json recent;
  };
  const Case cases[] = {
      {"verdict query", "GET", "/morvane/contest/cli_solution_ajax", false,
       "\u2714 submitted, run #1001\n\n\u00b7 still judging; check later with: tarnwick status\n",
       nlohmann::json::parse("[1001]")},
      {"submission", "POST", "/morvane/contest/submit_ajax", true,
       "\n! submission interrupted; the judge may have "
       "received it, so check the contest's status page before submitting again\n",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Cup t;
    // The judge's handler blocks in arriveAndWait until the gate is opened. whileRunning sends
    // SIGINT only when waitForArrival reports that the held request has arrived.
    cmdtest::Gate gate;
    t.s.writeFile("work/A.cpp", kSource);
    const std::string before = t.s.readFile("home/config.json");
    // The gate is captured by reference and lives until the end of the loop body. The handler's
    // refusal is sent only after the gate is opened, which happens once the program has ended.
    t.judge.on(c.method, c.path, [&gate](const Request&) {
      gate.arriveAndWait();
      return json(support::refusal("too late"));
    });
    RunOptions o = null();
    o.whileRunning = [&gate](pid_t pid) {
      if (gate.waitForArrival()) ::kill(pid, SIGINT);
    };
    // Well below the 30 s that a held exchange takes to fail by itself.
    o.timeoutSeconds = 15;

    auto r = t.s.run({"A.cpp", "-y"}, o);
    // Releases the held handler after the run so the judge is not left waiting.
    gate.open();
    // Not timing out shows that Ctrl-C ended the held exchange before the 15-second limit.
    EXPECT_FALSE(r.timedOut);
    if (c.interrupted) {
      EXPECT_TRUE(support::endedByCtrlC(r)) << r.exitCode << " " << r.signal;
    } else {
      EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    EXPECT_EQ(r.err, "");
    ASSERT_GE(r.out.size(), c.tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail) << r.out;
    // If the submission itself was interrupted, config.json is byte-identical to before the run.
    // If the verdict query was interrupted, the run was already saved.
    if (c.recent.is_null()) {
      EXPECT_EQ(t.s.readFile("home/config.json"), before);
    } else {
      EXPECT_EQ(savedProfiles(t.s)["cup"]["recent"], c.recent);
    }
  }
}

}  // namespace
