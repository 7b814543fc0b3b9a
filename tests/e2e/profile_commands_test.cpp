// The profile commands from the command line: --init against the substitute judge,
// list and use on hand-written configurations.

#include <gtest/gtest.h>

#include "e2e/judge_sandbox.hpp"

namespace {

using cmdtest::configText;
using cmdtest::Json;
using cmdtest::JudgeSandbox;
using cmdtest::place;
using support::Input;
using support::RunOptions;
using support::Sandbox;

// The login line that ends every successful --init output here; it follows the profile rows, with
// no blank line between them.
const std::string kLoggedIn = cmdtest::kCheck + "logged in as user alice\n";

// Registers the contest info endpoint so that every request to it gets contest 12's info, whatever
// its query, so the expected rows stay the same for every address used.
void serveFixedTimes(JudgeSandbox& j) {
  j.serveInfo("/morvane/contest/cli_info_ajax",
              [](const std::string&) { return cmdtest::contestInfo(12); });
}

// Each case gets a fresh sandbox and checks four things: the printed rows, the saved
// configuration, the count of judge requests, and that no folder binding is written without
// --here.
TEST(Init, SetsUpTheProfileMakesItCurrentAndLogsIn) {
  struct Case {
    const char* what;
    std::string path;  // of the page address, after the server
    std::string name;
    std::string rows;
    Json stored;  // members of the profile besides name and server
  };
  // The contest address uses the module "MorVane" and the cid "0012", yet the stored profile holds
  // "morvane" and 12, so the address is normalised. The problem-set case leaves rows empty so that
  // the expected rows are built from the server address.
  const Case cases[] = {
      {"contest page", "/MorVane/contest/problem?cid=0012&pid=3", "c12",
       "  contest   12  Demo Contest\n  time      " + cmdtest::kRunning + "\n",
       Json{{"module", "morvane"}, {"cid", 12}, {"kind", "contest"}, {"title", "Demo Contest"}}},
      {"problem-set page", "/morvane/problemset/problem?pid=1000", "problemset", "",
       Json{{"module", "morvane"}, {"kind", "problemset"}, {"title", "Problem Set"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JudgeSandbox j;
    serveFixedTimes(j);
    // A problem set has no contest id, so its single row shows the server followed by
    // "(problemset)".
    const std::string rows =
        c.rows.empty() ? "  server    " + j.server() + "  (problemset)\n" : c.rows;

    // The address is passed with a leading and a trailing space, which the command must trim.
    auto r = j.box.run({"--init", "  " + j.server() + c.path + " "});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              cmdtest::kCheck + "profile " + c.name + " is now current\n" + rows + kLoggedIn);

    Json want{{"name", c.name}, {"server", j.server()}};
    // The profile's name and server are merged with the case's other members to form the whole
    // expected profile.
    want.update(c.stored);
    EXPECT_EQ(j.config(), (Json{{"current", c.name}, {"profiles", {{c.name, want}}}}));
    // The session was usable, so the login only looked.
    EXPECT_EQ(j.judge.requestsTo("cli_info_ajax").size(), 2u);
    // No other request was made, so the login sent no form at all.
    EXPECT_EQ(j.judge.requests().size(), 2u);
    // Without --here, no binding file appears in the working folder.
    EXPECT_FALSE(j.box.exists("work/.tarnwick"));
  }
}

// A stored profile for the same contest is updated in place. Its lang and recent members survive,
// only the title is refreshed from the judge, and the profile count stays at 2.
TEST(Init, ReusesTheProfileOfTheSameContest) {
  JudgeSandbox j;
  serveFixedTimes(j);
  Json old = j.profile("c12", "contest", 12, "morvane", "Old Title");
  old["lang"] = {{".cpp", 2}};
  old["recent"] = {1001};
  j.writeConfig("ps", {j.profile("ps", "problemset", 0), old});

  auto r = j.box.run({"--init", j.server() + "/morvane/contest/problem?cid=12"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Only the first output line is compared here; the rows and login line are covered by the
  // previous test.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
            cmdtest::kCheck + "profile c12 is now current\n");

  Json config = j.config();
  EXPECT_EQ(config["current"], "c12");
  EXPECT_EQ(config["profiles"].size(), 2u);
  old["title"] = "Demo Contest";
  EXPECT_EQ(config["profiles"]["c12"], old);
}

// The info reports identity as null, which makes the login prompt for a user id. With no input to
// read, the command fails after the prompt "  user id: ", which is printed without a newline.
TEST(Init, HereBindsTheFolderAndSavesBeforeTheLogin) {
  JudgeSandbox j;
  j.serveInfo("/morvane/contest/cli_info_ajax", [](const std::string&) {
    Json info = cmdtest::contestInfo(12);
    info["identity"] = nullptr;
    return info;
  });

  // The login fails for want of input; what came before it must stand.
  auto r = j.box.run({"--here", "--init", j.server() + "/morvane/contest/problem?cid=12"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, cmdtest::kCross + "no input\n");
  EXPECT_EQ(r.out, cmdtest::kCheck + "profile c12 is now current\n" +
                       "  contest   12  Demo Contest\n  time      " + cmdtest::kRunning + "\n" +
                       "  bound this folder: " +
                       support::programsPath(j.box.work() + "/.tarnwick") + "\n" + "  user id: ");

  // The binding holds exactly the profile as fetched: two-space indentation, name and server
  // first, and no trailing newline.
  EXPECT_EQ(j.box.readFile("work/.tarnwick"),
            "{\n"
            "  \"name\": \"c12\",\n"
            "  \"server\": \"" +
                j.server() +
                "\",\n"
                "  \"module\": \"morvane\",\n"
                "  \"cid\": 12,\n"
                "  \"kind\": \"contest\",\n"
                "  \"title\": \"Demo Contest\"\n"
                "}");
  EXPECT_EQ(j.box.mode("work/.tarnwick"), 0644u);
  EXPECT_EQ(j.config()["current"], "c12");
  EXPECT_EQ(j.config()["profiles"]["c12"]["title"], "Demo Contest");
}

// A file inside work/.tarnwick makes that path a directory, so the binding cannot be written. The
// error names the path, config.json is never created, and the single request is the info fetch, so
// no login follows.
TEST(Init, BindingThatCannotBeWrittenStopsBeforeTheSave) {
  JudgeSandbox j;
  serveFixedTimes(j);
  j.box.writeFile("work/.tarnwick/keep", "");

  // Here --here comes after the address, so the option's position does not matter.
  auto r = j.box.run({"--init", j.server() + "/morvane/contest/problem?cid=12", "--here"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, cmdtest::kCheck + "profile c12 is now current\n" +
                       "  contest   12  Demo Contest\n  time      " + cmdtest::kRunning + "\n");
  EXPECT_NE(r.err.find(support::programsPath(j.box.work() + "/.tarnwick")), std::string::npos)
      << r.err;
  EXPECT_FALSE(j.box.exists("home/config.json"));
  EXPECT_EQ(j.judge.requests().size(), 1u);
}

// For every malformed argument or failing judge, the command exits 1 with empty stdout. A config
// that already exists keeps its bytes, a missing one stays missing, and no sessions folder is
// made.
TEST(Init, WritesNothingUnlessTheJudgeAnswers) {
  struct Case {
    const char* what;
    std::vector<std::string> words;  // after --init; "@" stands for the judge's address
    std::string err;                 // the whole message, or its beginning when it ends in "…"
  };
  const Case cases[] = {
      {"no address", {}, "usage: tarnwick --init \"<problem page url>\""},
      {"two words",
       {"@/morvane/contest/problem?cid=12", "again"},
       "usage: tarnwick --init \"<problem page url>\""},
      {"not http",
       {"ftp://127.0.0.1/morvane/contest/problem?cid=12"},
       "need the full http(s) address of a problem page"},
      {"no page path", {"@/morvane"}, "unrecognised page address; copy it from a problem page"},
      {"team contest without cid", {"@/cpcsys/contest/problem"}, "contest address without cid"},
      {"cid zero", {"@/morvane/contest/problem?cid=0"}, "bad cid in address"},
      {"judge refuses", {"@/morvane/contest/problem?cid=99"}, "contest 99 is hidden"},
      {"judge unreachable",
       {"http://127.0.0.1:1/morvane/contest/problem?cid=12"},
       "cannot reach http://127.0.0.1:1: …"},
  };
  // Not in the written form, so that any save would change the bytes.
  const std::string kept = R"({"current":"ps","profiles":{}})";
  // Each case runs twice: once without a config and once with the compact one above.
  for (const bool withConfig : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (withConfig ? ", with a config" : ", without a config"));
      JudgeSandbox j;
      if (withConfig) j.box.writeFile("home/config.json", kept);
      // The judge refuses every info request, which is what the "judge refuses" case expects to
      // see.
      j.judge.on("GET", "/morvane/contest/cli_info_ajax", [](const support::Request&) {
        return cmdtest::json(support::refusal("contest 99 is hidden"));
      });
      std::vector<std::string> args{"--init"};
      // A leading "@" becomes the judge's address; for example, "@/morvane" turns into server +
      // "/morvane".
      for (std::string w : c.words) args.push_back(w[0] == '@' ? j.server() + w.substr(1) : w);

      auto r = j.box.run(args);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, "");
      // This is the UTF-8 encoding of "…". The unreachable case's message continues with text from
      // the system, so only its head is compared.
      const std::string ellipsis = "\xE2\x80\xA6";
      if (c.err.ends_with(ellipsis)) {
        const std::string head = cmdtest::kCross + c.err.substr(0, c.err.size() - ellipsis.size());
        EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
      } else {
        EXPECT_EQ(r.err, cmdtest::kCross + c.err + "\n");
      }
      if (withConfig) {
        EXPECT_EQ(j.box.readFile("home/config.json"), kept);
      } else {
        EXPECT_FALSE(j.box.exists("home/config.json"));
      }
      EXPECT_FALSE(j.box.exists("home/sessions"));
    }
  }
}

const std::string kOj = "https://oj.example";
// Seven profiles with c12 current. Between them they cover a name carrying a host suffix, a
// non-ASCII name and title, an empty title, and a profile literally named "12" whose cid is 120.
const std::string kProfiles = configText(
    "c12", {place("c12", kOj, "morvane", 12, "contest", "Demo Contest"),
            place("c12@10.0.0.5:81", "http://10.0.0.5:81", "morvane", 12, "contest", "Other Judge"),
            place("m\u00FCnchen", kOj, "cpcsys", 7, "cpc", "\u00DCber Cup"),
            place("problemset", kOj, "morvane", 0, "problemset", "Problem Set"),
            place("training", kOj, "train", 0, "problemset", ""),
            place("12", kOj, "morvane", 120, "contest", "Bare"),
            place("c13", kOj, "morvane", 13, "contest", "Thirteen")});

// Bound to another module's problem set: every problem set of that server matches.
const std::string kBinding = place("x", kOj, "other", 0, "problemset", "T").dump();

// The command runs in work/sub, so the binding one folder up is still found. Rows are sorted by
// name, so "12" comes before "c12". The binding is another module's problem set, so both problem
// sets of oj.example get "(this folder)". The extra word "ignored" is not an error.
TEST(List, OneLinePerProfileWithMarks) {
  Sandbox s;
  s.writeFile("home/config.json", kProfiles);
  s.writeFile("work/.tarnwick", kBinding);
  s.writeFile("work/sub/keep", "");
  RunOptions o;
  o.cwd = s.work() + "/sub";

  auto r = s.run({"list", "ignored"}, o);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // "münchen" is padded as 7 characters, like the ASCII names: 8 spaces follow it, as after
  // "training". The empty title of training leaves four spaces before the mark.
  EXPECT_EQ(r.out,
            "  12             contest    oj.example  Bare\n"
            "\xE2\x98\x85 c12            contest    oj.example  Demo Contest\n"
            "  c12@10.0.0.5:81 contest    10.0.0.5:81  Other Judge\n"
            "  c13            contest    oj.example  Thirteen\n"
            "  m\u00FCnchen        cpc        oj.example  \u00DCber Cup\n"
            "  problemset     problemset oj.example  Problem Set  (this folder)\n"
            "  training       problemset oj.example    (this folder)\n");
  // Listing never rewrites the configuration.
  EXPECT_EQ(s.readFile("home/config.json"), kProfiles);
}

// On a terminal with TERM set, ★ is green and bold and "(this folder)" is yellow. The escape codes
// wrap only the marks, so the column padding is the same as in plain output. The binding has no
// name and matches b by server, module, cid and kind.
TEST(List, StyledMarksStayOutsideTheColumns) {
  Sandbox s;
  s.writeFile("home/config.json", configText("a", {place("a", kOj, "m", 1, "contest", "A"),
                                                   place("b", kOj, "m", 2, "contest", "B")}));
  s.writeFile("work/.tarnwick",
              R"({"server":"https://oj.example","module":"m","cid":2,"kind":"contest"})");
  RunOptions o;
  o.input = Input::Pty;
  o.env = {{"TERM", "xterm"}};

  auto r = s.run({"list"}, o);
  EXPECT_EQ(r.exitCode, 0);
  // Carriage returns added by the terminal are removed before the comparison.
  EXPECT_EQ(support::withoutCarriageReturns(r.out),
            "\033[32;1m\xE2\x98\x85 \033[0ma              contest    oj.example  A\n"
            "  b              contest    oj.example  B\033[33m  (this folder)\033[0m\n");
}

TEST(List, NoProfilesYet) {
  // Both a missing file and null profiles count as "no profiles yet", and neither is an error.
  for (const char* config : {"", R"({"current":"","profiles":null})"}) {
    SCOPED_TRACE(config);
    Sandbox s;
    if (*config) s.writeFile("home/config.json", config);

    auto r = s.run({"list"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "no profiles yet; run tarnwick --init \"<problem page url>\"\n");
    // The list command never creates config.json; it exists only when the case wrote it.
    EXPECT_EQ(s.exists("home/config.json"), *config != '\0');
  }
}

TEST(Use, ChoosesByNameOrContestId) {
  struct Case {
    std::vector<std::string> args;
    std::string chosen;  // empty: an error
    std::string text;    // the success line's name and title, or the error
  };
  // "13" matches c13 by contest id, while "12" picks the profile literally named 12 over c12.
  // Matching is case-sensitive, so "C13" fails. The error quotes the name with its quote and tab
  // escaped.
  const Case cases[] = {
      {{"use", "13"}, "c13", "c13  Thirteen"},
      {{"use", "12"}, "12", "12  Bare"},  // the bare name wins over c12
      {{"use", "c12@10.0.0.5:81"}, "c12@10.0.0.5:81", "c12@10.0.0.5:81  Other Judge"},
      {{"use", "training"}, "training", "training  "},
      {{"use", "C13"}, "", "no profile \"C13\" (see tarnwick list)"},
      {{"use", "a\"b\tc"}, "", "no profile \"a\\\"b\\tc\" (see tarnwick list)"},
      {{"use"}, "", "usage: tarnwick use <name>   (see tarnwick list)"},
      {{"use", "c12", "c13"}, "", "usage: tarnwick use <name>   (see tarnwick list)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Sandbox s;
    s.writeFile("home/config.json", kProfiles);

    auto r = s.run(c.args);
    // A failed use must leave the configuration byte-for-byte unchanged.
    if (c.chosen.empty()) {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, cmdtest::kCross + c.text + "\n");
      EXPECT_EQ(s.readFile("home/config.json"), kProfiles);
      continue;
    }
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, cmdtest::kCheck + "current profile: " + c.text + "\n");
    Json saved = Json::parse(s.readFile("home/config.json"));
    EXPECT_EQ(saved["current"], c.chosen);
    // Choosing a profile changes only current; all seven profiles are kept.
    EXPECT_EQ(saved["profiles"].size(), 7u);
  }
}

// The binding lies at the sandbox root, above the working folder, and is still found. The current
// profile changes anyway, but a note names the binding that takes precedence inside that folder.
TEST(Use, NotesTheFolderBindingThatOverridesIt) {
  Sandbox s;
  s.writeFile("home/config.json", kProfiles);
  s.writeFile(".tarnwick", kBinding);  // above the working folder

  auto r = s.run({"use", "c13"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, cmdtest::kCheck + "current profile: c13  Thirteen\n" +
                       "  note: " + support::programsPath(s.root() + "/.tarnwick") +
                       " overrides this inside the folder\n");
  EXPECT_EQ(Json::parse(s.readFile("home/config.json"))["current"], "c13");
}

}  // namespace
