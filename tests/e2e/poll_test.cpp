// Following a run to its verdict against the substitute judge, in process: the
// console output byte for byte, the queries made, and Ctrl-C during the wait.

#include "cli/poll.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/fs.hpp"
#include "cli/console.hpp"
#include "client/client.hpp"
#include "e2e/judge_sandbox.hpp"
#include "support/judge.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace std::chrono_literals;
using support::Judge;
using support::Reply;
using support::Request;

using cmdtest::json;

// The run every test follows; queries() expects it back as sid=4321 in each solution query, and
// the details request sends it as solution_id=4321.
constexpr long long kRun = 4321;
const char* const kSolutionPath = "/morvane/contest/cli_solution_ajax";
const char* const kDetailsPath = "/morvane/contest/resdetail_ajax";
// Printed when the poll stops without a final verdict, whether at the deadline or after an
// interrupt.
const char* const kLater = "still judging; check later with: tarnwick status\n";

// The judge's record of the run with some members changed.
Reply runReply(const nlohmann::ordered_json& changes = nlohmann::ordered_json::object()) {
  // Starts from the support library's default record for kRun and overwrites only the keys given,
  // so each case states just what differs. With no changes the record is final, and the tests
  // expect it printed as Accepted 15ms 1024KB.
  auto s = support::defaultSolution(kRun);
  for (const auto& [key, value] : changes.items()) s[key] = value;
  return json(support::envelope(s.dump()));
}

// Setting final to false keeps the poll querying. The spinner test pairs result 0 with pending, 2
// with compiling and 3 with running. A passRate of 0.456 shows as 46%, while the deadline test
// shows a rate of 0 as plain running with no percentage.
Reply notFinal(int result, double passRate = 0) {
  return runReply({{"result", result}, {"final", false}, {"pass_rate", passRate}});
}

// Every verdict line begins with a carriage return and an erase-line sequence, so it overwrites
// whatever spinner frame is on the line. The styled form differs only by the bold green around the
// label.
const std::string kAcceptedLine = "\r\033[K\u2714 Accepted  15ms  1024KB\n";
const std::string kAcceptedStyled = "\r\033[K\033[32;1m\u2714 Accepted\033[0m  15ms  1024KB\n";

// With result 11, time 0 and memory 0, the expected verdict reads Compile Error 0ms 0KB. It is the
// one verdict after which the poll asks for details.
Reply compileError() {
  return runReply({{"result", 11},
                   {"result_short", "CE"},
                   {"result_name", "Compile Error"},
                   {"time", 0},
                   {"memory", 0}});
}

// The details endpoint's reply, with the compiler's text in the data member of the envelope.
Reply details(const std::string& text) {
  return json(support::envelope(nlohmann::json{{"data", text}}.dump()));
}

// Standard output sent to a file for the length of a call.
class CapturedStdout {
 public:
  // Flushing first sends text already buffered to the real stdout. Descriptor 1 is then duplicated
  // and pointed at the truncated file, so both buffered and unbuffered writes made during the poll
  // land in the file.
  explicit CapturedStdout(std::string path) : path_(std::move(path)) {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  // Restoring in the destructor as well means an early return or a fatal assertion in the caller
  // cannot leave descriptor 1 pointing at the file.
  ~CapturedStdout() { finish(); }
  // A copy would restore and close the same saved descriptor a second time.
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;

  // What has been written so far, without ending the capture.
  std::string text() const {
    // Without this flush, bytes still in stdio's buffer would not yet be in the file that a
    // watching thread reads.
    std::fflush(stdout);
    auto data = base::readFile(path_);
    // A file that cannot be read counts as no output.
    return data ? *data : "";
  }
  // Calling this again is harmless, because saved_ is -1 after the first restore and later calls
  // only read the file.
  std::string finish() {
    if (saved_ >= 0) {
      std::fflush(stdout);
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
    return text();
  }

 private:
  std::string path_;
  int saved_ = -1;
};

// Each interrupt case checks this after the poll, so any SIGINT handler used during the wait must
// be gone by then.
bool interruptIsDefault() {
  // A null new action only reads the current disposition and changes nothing.
  struct sigaction current {};
  ::sigaction(SIGINT, nullptr, &current);
  return current.sa_handler == SIG_DFL;
}

class Poll : public testing::Test {
 protected:
  void SetUp() override {
    // The previous value is remembered only if the variable was set, so TearDown unsets it rather
    // than setting it to an empty string.
    if (const char* h = std::getenv("TARNWICK_HOME")) savedHome_ = h;
    ::setenv("TARNWICK_HOME", home_.path().c_str(), 1);
    // Contest 12 in module morvane. The server is filled in by freshJudge, so a judge must be made
    // before poll runs.
    profile_.name = "cup";
    profile_.module = "morvane";
    profile_.cid = 12;
    profile_.kind = "contest";
  }
  void TearDown() override {
    if (savedHome_) {
      ::setenv("TARNWICK_HOME", savedHome_->c_str(), 1);
    } else {
      ::unsetenv("TARNWICK_HOME");
    }
    // Color is a process-wide switch; turning it off here keeps a styled test from changing the
    // output of the next one.
    cli::setColorForTesting(false);
  }

  // A judge of its own for each case of a table.
  Judge& freshJudge() {
    // The old judge is destroyed before the new one is built, and the profile then names the new
    // server, so a case never queries the judge of the case before it.
    judge_.reset();
    judge_ = std::make_unique<Judge>();
    profile_.server = judge_->server();
    return *judge_;
  }

  // The run's queries get these replies in turn, the last one from then on.
  void script(std::vector<Reply> replies) {
    // The counter is atomic because the judge calls the handler from its own thread. It sits
    // behind a shared pointer that the handler copy keeps alive.
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    freshJudge().on("GET", kSolutionPath, [replies = std::move(replies), next](const Request&) {
      const std::size_t i = (*next)++;
      // Queries past the end all get the last reply: with three replies, the fourth and later
      // queries get replies[2]. Every caller passes at least one reply, which this index needs.
      return replies[std::min(i, replies.size() - 1)];
    });
  }

  // Runs cli::poll with stdout captured and returns what it printed. `limit` is handed to the poll
  // as its deadline. `during`, when given, runs on a helper thread next to the poll and can read
  // the capture as it grows.
  std::string poll(bool color, std::chrono::steady_clock::duration limit = 30s,
                   const std::function<void(const CapturedStdout&)>& during = {}) {
    cli::setColorForTesting(color);
    // If no client can be made, a failure is recorded and the output is empty, with no poll.
    auto made = client::newClient(profile_, home_.path());
    if (!made) {
      ADD_FAILURE() << made.error().message;
      return "";
    }
    CapturedStdout out(home_.path() + "/stdout");
    std::thread helper;
    // The helper holds `out` by reference, so it is joined before finish() ends the capture.
    if (during) helper = std::thread([&] { during(out); });
    const base::Status status = cli::poll(*made, kRun, limit);
    if (helper.joinable()) helper.join();
    std::string text = out.finish();
    // The status tests false on success; otherwise its message is reported.
    EXPECT_FALSE(status) << status->message;
    return text;
  }

  // Also checks that every solution query was a GET for contest 12 and run 4321.
  std::size_t queries() const {
    const auto sent = judge_->requestsTo("cli_solution_ajax");
    for (const auto& r : sent) {
      EXPECT_EQ(r.method, "GET");
      EXPECT_EQ(r.query, "cid=12&sid=4321");
    }
    return sent.size();
  }

  support::TempDir home_;
  std::unique_ptr<Judge> judge_;
  config::Profile profile_;
  // Empty when TARNWICK_HOME was unset before the test.
  std::optional<std::string> savedHome_;
};

TEST_F(Poll, FinalAtTheFirstQueryPrintsOnlyTheVerdict) {
  struct Case {
    const char* name;
    Reply reply;
    bool color;
    std::string want;
  };
  // The third case shows the short label standing in for an empty name. It also shows a negative
  // time and the largest 64-bit memory printed as given, and a huge pass rate that has no effect
  // on a final verdict.
  const Case cases[] = {
      {"plain", runReply(), false, kAcceptedLine},
      {"styled", runReply(), true, kAcceptedStyled},
      {"short label, hostile numbers",
       runReply({{"result", 6},
                 {"result_short", "WA"},
                 {"result_name", ""},
                 {"time", -5},
                 {"memory", 9223372036854775807LL},
                 {"pass_rate", 1e308}}),
       false, "\r\033[K\u2718 WA  -5ms  9223372036854775807KB\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script({c.reply});
    EXPECT_EQ(poll(c.color), c.want);
    EXPECT_EQ(queries(), 1u);
    // Only a compile error asks for details.
    EXPECT_TRUE(judge_->requestsTo("resdetail_ajax").empty());
  }
}

TEST_F(Poll, CompileErrorIsFollowedByItsDetails) {
  const std::string verdict = "\r\033[K\u2718 Compile Error  0ms  0KB\n";
  const std::string styledVerdict = "\r\033[K\033[31;1m\u2718 Compile Error\033[0m  0ms  0KB\n";
  const std::string header = "\u2500\u2500 compile error \u2500\u2500";
  const std::string hint = "  (compile details: see the status page on the web)";
  // The cut falls inside the two bytes of "é".
  const std::string big = std::string(8191, 'x') + "\u00e9" + std::string(1805, 'y') + "\n\n";
  // 18 + 80 + 2 = 100 bytes. The expectation keeps the first 98, so the trailing newlines give way
  // to a single closing newline.
  const std::string hundred = "a.cpp:1:1: error: " + std::string(80, 'z') + "\n\n";
  struct Case {
    const char* name;
    Reply reply;
    bool color;
    std::string want;
  };
  // In the styled case, the CR of the CR LF is dropped and the ESC and BEL bytes each become
  // U+FFFD, so the judge's text cannot reach the terminal as escape sequences. Whitespace-only
  // text (an ideographic space included), a null payload and a refusal all print the hint instead.
  const Case cases[] = {
      {"over the cut", details(big), false,
       verdict + header + "\n" + std::string(8191, 'x') + "\uFFFD\n\u2026\n"},
      {"trailing newlines", details(hundred), false,
       verdict + header + "\n" + hundred.substr(0, 98) + "\n"},
      {"exactly at the cut", details(std::string(8192, 'x')), false,
       verdict + header + "\n" + std::string(8192, 'x') + "\n"},
      {"styled", details("a.cpp:1:1: error\r\n\033]0;owned\007"), true,
       styledVerdict + "\033[2m" + header + "\033[0m\na.cpp:1:1: error\n\uFFFD]0;owned\uFFFD\n"},
      {"blank", details(" \n\t\u3000\n"), false, verdict + hint + "\n"},
      {"nothing", json(support::envelope("null")), false, verdict + hint + "\n"},
      {"refused", json(support::refusal("no such run")), false, verdict + hint + "\n"},
      {"blank, styled", details(""), true, styledVerdict + "\033[2m" + hint + "\033[0m\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script({compileError()});
    // &c refers to an element of the cases array, which outlives the poll. The details request is
    // a POST with the contest in the query and the run in the form body.
    judge_->on("POST", kDetailsPath, [&c](const Request&) { return c.reply; });
    EXPECT_EQ(poll(c.color), c.want);
    EXPECT_EQ(queries(), 1u);
    auto asked = judge_->requestsTo("resdetail_ajax");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].query, "cid=12");
    EXPECT_EQ(asked[0].body, "solution_id=4321");
  }
}

TEST_F(Poll, SpinnerFollowsTheStatesOnlyWhenStyled) {
  struct Case {
    bool color;
    std::string want;
  };
  const Case cases[] = {
      {true,
       "\r\033[K\u280b pending\r\033[K\u2819 waiting\r\033[K\u2839 compiling"
       "\r\033[K\u2838 running 46%" +
           kAcceptedStyled},
      {false, kAcceptedLine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.color);
    // A 500 reply with an HTML body does not end the poll: it shows as waiting and still counts as
    // one of the five queries. Without color, only the final verdict is printed.
    script(
        {notFinal(0), json("<html>busy</html>", 500), notFinal(2), notFinal(3, 0.456), runReply()});
    EXPECT_EQ(poll(c.color), c.want);
    EXPECT_EQ(queries(), 5u);
  }
}

TEST_F(Poll, GivesUpAtTheDeadline) {
  script({notFinal(3)});
  // Queries at about 0 s and 1 s; the one due at 2 s would be past the limit.
  EXPECT_EQ(poll(true, 1900ms),
            "\r\033[K\u280b running\r\033[K\u2819 running\n" + std::string(kLater));
  // A poll that ends without a verdict closes the spinner line with a newline before kLater.
  EXPECT_EQ(queries(), 2u);
}

TEST_F(Poll, InterruptEndsTheWaitAndIsReleasedAfterwards) {
  const std::string stopped = "\r\033[K\u280b pending\n\033[2m\u00b7\033[0m " + std::string(kLater);
  // This test thread is the one that calls poll, so it is the target of pthread_kill in the Wait
  // case.
  const pthread_t poller = ::pthread_self();
  enum class Moment {
    Query,  // while the judge holds the query: the query gives up at once
    Wait,   // sent to the polling thread once the spinner shows
    Before  // kept back before polling starts: the first query still runs
  };
  struct Case {
    const char* name;
    Reply reply;
    Moment moment;
    std::string want;
  };
  const Case cases[] = {
      {"during the query", notFinal(0), Moment::Query,
       "\r\033[K\u280b waiting\n\033[2m\u00b7\033[0m " + std::string(kLater)},
      {"during the wait", notFinal(0), Moment::Wait, stopped},
      {"before polling", notFinal(0), Moment::Before, stopped},
      {"before polling, with the final verdict", runReply(), Moment::Before, kAcceptedStyled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds the query's reply until the poll is over (10 s at most), so only giving up
    // ends that query.
    auto released = std::make_shared<std::atomic<bool>>(false);
    // In the Query case the handler raises SIGINT itself and then holds its reply. The expected
    // output shows only the waiting frame, so the poll ends before any reply arrives.
    freshJudge().on("GET", kSolutionPath, [&c, released](const Request&) {
      if (c.moment == Moment::Query) {
        ::raise(SIGINT);
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        while (!*released && std::chrono::steady_clock::now() < giveUp) {
          std::this_thread::sleep_for(5ms);
        }
      }
      return c.reply;
    });
    // Empty except in the Wait case; poll starts no helper for an empty function.
    std::function<void(const CapturedStdout&)> during;
    if (c.moment == Moment::Wait) {
      during = [poller](const CapturedStdout& out) {
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        // Waiting for the pending frame makes the signal land between queries rather than before
        // the first reply.
        while (out.text().find("pending") == std::string::npos &&
               std::chrono::steady_clock::now() < giveUp) {
          std::this_thread::sleep_for(5ms);
        }
        ::pthread_kill(poller, SIGINT);
      };
    }
    // The signal is raised after cli::holdInterrupts and before poll. The expected outputs show
    // the first query's reply still decides: a non-final one stops at pending, a final one prints
    // the verdict.
    if (c.moment == Moment::Before) {
      cli::holdInterrupts();
      ::raise(SIGINT);
    }
    EXPECT_EQ(poll(true, 30s, during), c.want);
    *released = true;
    // Every interrupt case makes exactly one solution query.
    EXPECT_EQ(queries(), 1u);
    // This holds even in the Before case, where holdInterrupts was called outside poll.
    EXPECT_TRUE(interruptIsDefault());
  }
}

}  // namespace
