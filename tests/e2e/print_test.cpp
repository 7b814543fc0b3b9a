// Sending a file to a team contest's printer with the real binary against the
// substitute judge: what is refused before any request, the rows and warnings,
// the confirmation, and the judge's answer.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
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
using support::PtyStep;
using support::Reply;
using support::Request;
using support::RunOptions;
using support::Sandbox;

using cmdtest::json;
using cmdtest::Json;
using cmdtest::maskAges;
using cmdtest::null;
using cmdtest::sent;

// Prefix of every failure line on stderr.
const char* const kFail = "\u2718 ";
const char* const kInfoPath = "/cpcsys/contest/cli_info_ajax";
const char* const kPrintPath = "/cpcsys/contest/print_code_ajax";
// The confirmation cases expect this when the status is not 1 and -y is absent, even when the run
// then fails for want of a terminal.
const char* const kNotRunning = "  ! the contest is not running; the server will probably refuse\n";
// Request lines as cmdtest::sent reports them: method, path and query.
const std::vector<std::string> kOnlyInfo = {"GET /cpcsys/contest/cli_info_ajax?cid=7"};
const std::vector<std::string> kInfoThenPrint = {"GET /cpcsys/contest/cli_info_ajax?cid=7",
                                                 "POST /cpcsys/contest/print_code_ajax?cid=7"};

// Characters that form encoding must carry through: &, =, +, %, a CR LF, UTF-8.
const std::string kText = "int main() {\r\n  return 0; // a&b=c+d %41 \xC3\xA9\n}\n";

// Team contest 7 with fixed clocks and the print service on.
Json teamInfo(int status = 1) {
  // From 11:00:00 to the 15:00:00 end is four hours, which the rows show as 04:00:00 left.
  Json info = cmdtest::contestInfo(
      7, "cpcsys", {"2026-12-16 10:00:00", "2026-12-16 15:00:00", "2026-12-16 11:00:00"});
  // The confirmation cases use 1 for running, -1 for not started and 2 for ended.
  info["status"] = status;
  info["print"] = true;
  info["identity"]["id"] = "team07";
  info["identity"]["type"] = "team";
  info["identity"]["name"] = "Seven";
  return info;
}

// The body is built once, when the handler is registered; later changes to `info` do not reach the
// judge.
void serveInfo(Judge& judge, const Json& info) {
  judge.on("GET", kInfoPath,
           [body = support::envelope(info.dump())](const Request&) { return json(body); });
}

// "cpc" uses module cpcsys, and other kinds use morvane. A problemset gets contest 0, and the
// other kinds get contest 7.
std::string config(const Judge& judge, const std::string& kind = "cpc") {
  return cmdtest::configText(
      "t7", {cmdtest::place("t7", judge.server(), kind == "cpc" ? "cpcsys" : "morvane",
                            kind == "problemset" ? 0 : 7, kind)});
}

// The one form sent to the printer, compared as a truth value so that a large
// text is not printed twice on failure.
bool printed(const Judge& judge, const std::string& text) {
  // The single POST must carry only a source field equal to the text after form decoding, so every
  // special byte of kText must survive the encoding.
  auto posts = judge.requestsTo("print_code_ajax");
  return posts.size() == 1 &&
         posts[0].form() == std::multimap<std::string, std::string>{{"source", text}};
}

// What follows the "print" row; the whole text when there is no such row.
std::string afterRows(const std::string& out) {
  // Rows are indented two spaces with labels padded to ten columns, and this search depends on
  // that layout.
  const std::size_t row = out.find("  print     ");
  if (row == std::string::npos) return out;
  const std::size_t end = out.find('\n', row);
  // A print row with no newline after it leaves nothing to return.
  return end == std::string::npos ? "" : out.substr(end + 1);
}

// missing.txt does not exist, yet the error names the contest kind. No request reaches the judge,
// not even the contest query.
TEST(Print, OnlyForTeamContestsBeforeTheFileIsRead) {
  for (const char* kind : {"contest", "problemset"}) {
    SCOPED_TRACE(kind);
    Judge judge;
    Sandbox s;
    s.writeFile("home/config.json", config(judge, kind));

    auto r = s.run({"printfile", "missing.txt", "-y"}, null());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(kFail) + "printing is only available in ICPC/CCPC contests\n");
    EXPECT_TRUE(judge.requests().empty());
  }
}

TEST(Print, SendsTheFileAndShowsTheJudgesMessage) {
  Judge judge;
  serveInfo(judge, teamInfo());
  // The judge's message is HTML; the expected line shows the tags stripped and the <br> turned
  // into a space.
  judge.on("POST", kPrintPath, [](const Request&) {
    return json(support::envelope("null", "<p>Queued <b>P.txt</b><br>for printer 2</p>"));
  });
  Sandbox s;
  s.writeFile("home/config.json", config(judge));
  s.writeFile("work/P.txt", kText);

  auto r = s.run({"printfile", "P.txt", "-y"}, null());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  // maskAges replaces the file's age with <age>. The size is kText's byte count with a B suffix.
  EXPECT_EQ(maskAges(r.out),
            "\n"
            "  contest   7  Demo Contest\n"
            "  time      running  04:00:00 left  (2026-12-16 10:00:00 ~ 2026-12-16 15:00:00)\n"
            "  identity  team team07  Seven\n"
            "  print     P.txt  " +
                std::to_string(kText.size()) +
                "B, modified <age> ago\n"
                "\u2714 Queued P.txt for printer 2\n");
  EXPECT_EQ(sent(judge), kInfoThenPrint);
  EXPECT_TRUE(printed(judge, kText));
}

TEST(Print, SizeLimit) {
  struct Case {
    std::string file;
    std::size_t size;      // of the file written; 0: none
    std::string sizeText;  // empty: refused with err
    std::string err;
    bool fifo = false;  // the file is a FIFO
  };
  // 16384 bytes is the largest accepted and shows as 16.0KB. One more byte is refused, with the
  // exact size in the message.
  const Case cases[] = {
      {"P.txt", 16384, "16.0KB", ""},
      {"P.txt", 16385, "", "P.txt is 16385 bytes; the limit is 16384"},
      // Neither is opened: a device might never end, a FIFO would wait for a writer.
      {"/dev/zero", 0, "", "/dev/zero is not a regular file"},
      {"P.txt", 0, "", "P.txt is not a regular file", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    Judge judge;
    serveInfo(judge, teamInfo());
    Sandbox s;
    s.writeFile("home/config.json", config(judge));
    // size - 1 x's plus a newline make exactly `size` bytes. Nothing is written when size is 0.
    const std::string text = c.size ? std::string(c.size - 1, 'x') + "\n" : "";
    if (c.size) s.writeFile("work/" + c.file, text);
    if (c.fifo) {
      // Made in the work directory, against which the run resolves P.txt.
      ASSERT_EQ(::mkfifo((s.work() + "/" + c.file).c_str(), 0644), 0);
    }

    auto r = s.run({"printfile", c.file, "-y"}, null());
    if (c.sizeText.empty()) {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, kFail + c.err + "\n");
      // A refused file stops the run before even the contest query.
      EXPECT_TRUE(judge.requests().empty());
    } else {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_NE(maskAges(r.out).find("  print     P.txt  " + c.sizeText + ", modified <age> ago\n"),
                std::string::npos);
      EXPECT_TRUE(printed(judge, text));
    }
  }
}

TEST(Print, NotOfferedByTheJudge) {
  Judge judge;
  Json info = teamInfo();
  info["print"] = false;
  serveInfo(judge, info);
  Sandbox s;
  s.writeFile("home/config.json", config(judge));
  s.writeFile("work/P.txt", kText);

  auto r = s.run({"printfile", "P.txt", "-y"}, null());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string(kFail) + "printing is not available here\n");
  // The contest query is made, but when the judge reports printing off, no POST follows.
  EXPECT_EQ(sent(judge), kOnlyInfo);
}

TEST(Print, ContestStateAndConfirmation) {
  struct Case {
    const char* name;
    int status;
    Input input;
    bool yes;
    std::string answer;  // typed at the question on a terminal
    bool warned;
    std::string err;  // empty: sent
  };
  const std::string noTerminal = "not a terminal; add -y to print without confirmation";
  // An empty answer counts as yes, and "n" cancels. With -y there is neither question nor contest
  // warning. Without a terminal and without -y the run fails, after the warning where the contest
  // is not running.
  const Case cases[] = {
      {"running, empty answer", 1, Input::Pty, false, "\n", false, ""},
      {"not started, empty answer", -1, Input::Pty, false, "\n", true, ""},
      {"ended, declined", 2, Input::Pty, false, "n\n", true, "cancelled"},
      {"not started, -y", -1, Input::Null, true, "", false, ""},
      {"ended, -y", 2, Input::Null, true, "", false, ""},
      {"running, piped", 1, Input::Pipe, false, "", false, noTerminal},
      {"ended, piped", 2, Input::Pipe, false, "", true, noTerminal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Judge judge;
    serveInfo(judge, teamInfo(c.status));
    Sandbox s;
    s.writeFile("home/config.json", config(judge));
    s.writeFile("work/P.txt", kText);
    RunOptions o;
    o.input = c.input;
    // Piped cases still fail with "y" waiting on stdin, so a piped answer is not accepted.
    o.stdinText = "y\n";
    if (c.input == Input::Pty) o.pty = {PtyStep{"Print? [Y/n] ", c.answer}};
    std::vector<std::string> args = {"printfile", "P.txt"};
    if (c.yes) args.push_back("-y");

    auto r = s.run(args, o);
    // On a terminal the typed answer echoes after the prompt, so it is part of the expected
    // stdout.
    const std::string asked = c.input == Input::Pty ? "Print? [Y/n] " + c.answer : "";
    std::string want = (c.warned ? kNotRunning : "") + asked;
    if (c.err.empty()) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      want += "\u2714 sent to the printer\n";
      EXPECT_EQ(sent(judge), kInfoThenPrint);
      EXPECT_TRUE(printed(judge, kText));
    } else {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, kFail + c.err + "\n");
      EXPECT_EQ(sent(judge), kOnlyInfo);
    }
    // A terminal turns newlines into CR LF, which are reduced back to LF before comparing.
    EXPECT_EQ(afterRows(support::withoutCarriageReturns(r.out)), want);
  }
}

TEST(Print, OldFileWarningIsShownEvenWithYes) {
  // Styled in yellow because the run has a terminal and TERM=xterm.
  const std::string fileWarning =
      "  \033[33m! the file was last modified <age> ago \u2014 is it the right file?\033[0m\n";
  const std::string sentLine = "\033[32;1m\u2714 \033[0msent to the printer\n";
  struct Case {
    bool yes;
    std::string after;
  };
  const Case cases[] = {
      {false, fileWarning +
                  "  \033[33m! the contest is not running; the server will probably refuse\033[0m\n"
                  "Print? [Y/n] \n" +
                  sentLine},
      {true, fileWarning + sentLine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yes);
    Judge judge;
    serveInfo(judge, teamInfo(2));
    Sandbox s;
    s.writeFile("home/config.json", config(judge));
    s.writeFile("work/P.txt", kText);
    struct timespec times[2];
    // Access and modification times are both set three hours back, which the expected output shows
    // is enough for the age warning.
    times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - 3 * 3600;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, (s.work() + "/P.txt").c_str(), times, 0), 0);
    RunOptions o;
    o.input = Input::Pty;
    o.env = {{"TERM", "xterm"}};
    std::vector<std::string> args = {"printfile", "P.txt"};
    if (c.yes) {
      args.push_back("-y");
    } else {
      o.pty = {PtyStep{"Print? [Y/n] ", "\n"}};
    }

    auto r = s.run(args, o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The age warning stays with -y, while the contest warning and the question are dropped.
    EXPECT_EQ(maskAges(afterRows(support::withoutCarriageReturns(r.out))), c.after);
    EXPECT_TRUE(printed(judge, kText));
  }
}

TEST(Print, RefusalIsTheJudgesWords) {
  Judge judge;
  serveInfo(judge, teamInfo());
  judge.on("POST", kPrintPath,
           [](const Request&) { return json(support::refusal("<b>printer offline</b>")); });
  Sandbox s;
  s.writeFile("home/config.json", config(judge));
  s.writeFile("work/P.txt", kText);

  auto r = s.run({"printfile", "P.txt", "-y"}, null());
  EXPECT_EQ(r.exitCode, 1);
  // The refusal's HTML tags are stripped from the message.
  EXPECT_EQ(r.err, std::string(kFail) + "printer offline\n");
  // Nothing follows the rows on stdout when the judge refuses.
  EXPECT_EQ(afterRows(r.out), "");
  EXPECT_EQ(sent(judge), kInfoThenPrint);
}

}  // namespace
