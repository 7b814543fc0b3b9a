/*
 * Tests demo::Judge at three levels: direct calls to handle() with a clock the test moves by hand,
 * the same judge served over HTTP by demo::Server inside this process, and the judge program run
 * as a child process. sampleData() is the fixture every level shares: one user and three contests
 * that are open, closed, and team-based. DemoJudge carries the session cookie from reply to
 * request, so each test is a scripted conversation. DemoServer drives its server both through the
 * tarnwick client in a sandbox and through the raw socket helpers (connectTo, sendAll, readReply),
 * which the program tests reuse against the real binary.
 */
#include "judge.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "server.hpp"
#include "support/runner.hpp"
#include "support/tempdir.hpp"

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The tests treat contest 1002, whose starts and ends both lie below zero, as closed (status 2),
// and treat 1001 and 2001, which began 60 s back and run for another 3600 s, as open.
demo::Data sampleData() {
  demo::Data data;
  data.mainModule = "morvane";
  data.problemsetTitle = "Problems";
  data.problemset = {{"1000", "A + B"}};
  data.languages = {{1, "C++17"}, {6, "Python3"}};
  data.users = {{"ada", "analytical", "Ada"}};
  // The first test steps the clock to 0, 2, 5, 7 and 11 s after submitting. With 10 s of judging,
  // the run is still moving at 7 s and final at 11 s.
  data.judgingSeconds = 10;

  demo::Contest open;
  open.id = 1001;
  open.module = "morvane";
  open.title = "Open";
  open.starts = -60;
  open.ends = 3600;
  open.password = "letmein";
  open.problems = {{"A", "Apples"}, {"B", "Bananas"}};

  // The copy keeps module "morvane" and problems A and B; only the id, title, window and password
  // change.
  demo::Contest closed = open;
  closed.id = 1002;
  closed.title = "Closed";
  closed.starts = -7200;
  closed.ends = -3600;
  closed.password.clear();

  demo::Contest teams;
  teams.id = 2001;
  teams.module = "cpcsys";
  teams.title = "Teams";
  teams.starts = -60;
  teams.ends = 3600;
  // Each entry is id, password, name, as the tests use them: team02 logs in with "kite" and shows
  // as "Off By One".
  teams.teams = {{"team01", "heron", "Byte Me"}, {"team02", "kite", "Off By One"}};
  teams.print = true;
  teams.passwordless = true;
  teams.addresses = {{"127.0.0.1", "team01"}};
  teams.problems = {{"A", "Airport"}};

  data.contests = {open, closed, teams};
  return data;
}

// Gives each test a fresh Judge whose clock is the field `now`, plus a print folder named by
// process id and test name so concurrent runs do not share files.
class DemoJudge : public ::testing::Test {
 protected:
  DemoJudge() {
    printDir = std::filesystem::temp_directory_path() /
               ("demo-judge-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    demo::Judge::Options options;
    // The judge reads the fixture's `now` on every call, so `now += 2s` moves judging forward
    // without sleeping.
    options.now = [this] { return now; };
    options.printDir = printDir.string();
    judge = std::make_unique<demo::Judge>(sampleData(), options);
  }
  // remove_all also succeeds when nothing was printed and the folder was never made.
  ~DemoJudge() override { std::filesystem::remove_all(printDir); }

  // One exchange; the session cookie, once issued, goes with every later request.
  demo::Reply send(const std::string& method, const std::string& path, const std::string& query,
                   const std::string& body = "", const std::string& peer = "127.0.0.1") {
    // The field order is method, path, query, body, cookie header, peer address.
    demo::Request request{method, path, query, body, cookie, peer};
    demo::Reply reply = judge->handle(request);
    // Only the name=value part before the first ';' is kept, and a later Set-Cookie replaces an
    // earlier one. A reply without one leaves the cookie as it was, so a failed login keeps it
    // empty.
    for (const std::string& c : reply.setCookies) cookie = c.substr(0, c.find(';'));
    return reply;
  }
  // Every JSON endpoint must answer 200; a body that is not JSON makes parse throw and fails the
  // test.
  Json call(const std::string& method, const std::string& path, const std::string& query,
            const std::string& body = "", const std::string& peer = "127.0.0.1") {
    demo::Reply reply = send(method, path, query, body, peer);
    EXPECT_EQ(reply.status, 200) << path;
    return Json::parse(reply.body);
  }
  void enterOpenContest() {
    ASSERT_EQ(
        call("POST", "/morvane/user/login_ajax", "", "password=analytical&user_id=ada")["code"], 1);
    ASSERT_EQ(call("POST", "/morvane/contest/contest_auth_ajax", "cid=1001",
                   "contest_pass=letmein")["code"],
              1);
  }
  // The source is already form-encoded by the caller ('+' for space, %0A for a newline); language
  // 1 is C++17 in sampleData.
  long long submit(const std::string& source, const std::string& pid = "A") {
    Json reply = call("POST", "/morvane/contest/submit_ajax", "cid=1001",
                      "language=1&pid=" + pid + "&source=" + source);
    EXPECT_EQ(reply["code"], 1) << reply.dump();
    return reply["data"]["solution_id"].get<long long>();
  }
  // Each query reports the run as it stands at the current `now`.
  Json run(long long sid) {
    Json reply =
        call("GET", "/morvane/contest/cli_solution_ajax", "cid=1001&sid=" + std::to_string(sid));
    EXPECT_EQ(reply["code"], 1) << reply.dump();
    return reply["data"];
  }

  // A fixed instant, so the contests' windows do not depend on the wall clock.
  demo::Time now = demo::Time{} + 1700000000s;
  std::filesystem::path printDir;
  std::unique_ptr<demo::Judge> judge;
  std::string cookie;
};

TEST_F(DemoJudge, RunsPassThroughTheJudgesStatesToAVerdictChosenByTheSource) {
  enterOpenContest();
  long long good = submit("int+main()+{}");
  long long wrong = submit("int+main()+{+/*+WRONG+*/+}");
  long long broken = submit("int+main()+{%0A%23error+not+yet%0A}", "B");

  EXPECT_EQ(run(good)["result"], 0);
  // At 2 s the run has left state 0; at 5 s it reports 3 but is not final.
  now += 2s;
  EXPECT_EQ(run(good)["result"], 2);
  now += 3s;
  Json early = run(good);
  EXPECT_EQ(early["result"], 3);
  EXPECT_FALSE(early["final"]);
  // The broken source is already final at 5 s, while the good one still has 5 s of judging left.
  EXPECT_EQ(run(broken)["result"], 11);
  EXPECT_TRUE(run(broken)["final"]);
  now += 2s;
  Json later = run(good);
  EXPECT_EQ(later["result"], 3);
  // Between 5 and 7 s the result stays 3 while pass_rate grows.
  EXPECT_GT(later["pass_rate"].get<double>(), early["pass_rate"].get<double>());
  now += 4s;
  Json done = run(good);
  EXPECT_EQ(done["result"], 4);
  EXPECT_TRUE(done["final"]);
  EXPECT_GT(done["time"].get<int>(), 0);
  EXPECT_GT(done["memory"].get<int>(), 0);
  EXPECT_EQ(done["problem"], "A");
  EXPECT_EQ(done["language"], "C++17");
  // The source holding the WRONG comment ends in 6 instead of 4.
  EXPECT_EQ(run(wrong)["result"], 6);

  // The compile messages come back as a string under data.data.
  Json details = call("POST", "/morvane/contest/resdetail_ajax", "cid=1001",
                      "solution_id=" + std::to_string(broken));
  std::string messages = details["data"]["data"];
  EXPECT_NE(messages.find("Main.cpp:2:2: error: #error not yet"), std::string::npos) << messages;
}

// Each refusal must reach the client verbatim, markup included. It also checks the order login,
// join, submit: a logged-in user who has not joined sees need_password and cannot submit.
TEST_F(DemoJudge, RefusesInTheJudgesOwnWords) {
  Json wrong = call("POST", "/morvane/user/login_ajax", "", "password=nope&user_id=ada");
  EXPECT_EQ(wrong["code"], 0);
  EXPECT_EQ(wrong["msg"], "wrong password<br/>try <b>again</b>");
  // A failed login must set no cookie at all.
  EXPECT_TRUE(cookie.empty());

  ASSERT_EQ(call("POST", "/morvane/user/login_ajax", "", "password=analytical&user_id=ada")["code"],
            1);
  EXPECT_FALSE(cookie.empty());
  Json info = call("GET", "/morvane/contest/cli_info_ajax", "cid=1001");
  EXPECT_EQ(info["data"]["identity"]["id"], "ada");
  EXPECT_FALSE(info["data"]["identity"]["joined"]);
  EXPECT_TRUE(info["data"]["need_password"]);
  EXPECT_EQ(
      call("POST", "/morvane/contest/submit_ajax", "cid=1001", "language=1&pid=A&source=x")["code"],
      0);
  EXPECT_EQ(
      call("POST", "/morvane/contest/contest_auth_ajax", "cid=1001", "contest_pass=no")["msg"],
      "wrong password<br/>try <b>again</b>");

  ASSERT_EQ(call("POST", "/morvane/contest/contest_auth_ajax", "cid=1001",
                 "contest_pass=letmein")["code"],
            1);
  EXPECT_TRUE(
      call("GET", "/morvane/contest/cli_info_ajax", "cid=1001")["data"]["identity"]["joined"]);
  Json unknown =
      call("POST", "/morvane/contest/submit_ajax", "cid=1001", "language=1&pid=Z&source=x");
  EXPECT_EQ(unknown["code"], 0);
  EXPECT_EQ(unknown["msg"], "no such problem: <b>Z</b>");

  // Contest 1002 was never joined and has no password; the refusal names it as closed.
  Json closed =
      call("POST", "/morvane/contest/submit_ajax", "cid=1002", "language=1&pid=A&source=x");
  EXPECT_EQ(closed["code"], 0);
  EXPECT_EQ(closed["msg"], "contest <b>Closed</b> is closed<br/>nothing is accepted any more");
  EXPECT_EQ(call("GET", "/morvane/contest/cli_info_ajax", "cid=1002")["data"]["status"], 2);
}

TEST_F(DemoJudge, TeamsEnterByAddressOrPasswordAndPrint) {
  Json stranger =
      call("POST", "/cpcsys/contest/contest_auth_passwordless_ajax", "cid=2001", "", "10.0.0.7");
  EXPECT_EQ(stranger["code"], 0);
  EXPECT_TRUE(cookie.empty());
  EXPECT_EQ(call("POST", "/cpcsys/contest/contest_auth_ajax", "cid=2001",
                 "password=wrong&team_id=team02")["msg"],
            "wrong password<br/>try <b>again</b>");
  ASSERT_EQ(call("POST", "/cpcsys/contest/contest_auth_ajax", "cid=2001",
                 "password=kite&team_id=team02")["code"],
            1);
  Json identity = call("GET", "/cpcsys/contest/cli_info_ajax", "cid=2001")["data"]["identity"];
  EXPECT_EQ(identity["id"], "team02");
  EXPECT_EQ(identity["type"], "team");
  EXPECT_EQ(identity["name"], "Off By One");

  // Without clearing, the passwordless entry would be sent with team02's session.
  cookie.clear();
  ASSERT_EQ(call("POST", "/cpcsys/contest/contest_auth_passwordless_ajax", "cid=2001")["code"], 1);
  EXPECT_EQ(call("GET", "/cpcsys/contest/cli_info_ajax", "cid=2001")["data"]["identity"]["id"],
            "team01");
  Json printed = call("POST", "/cpcsys/contest/print_code_ajax", "cid=2001", "source=line+one%0A");
  EXPECT_EQ(printed["code"], 1);
  EXPECT_FALSE(printed["msg"].get<std::string>().empty());
  // The file is named contest id, team id and a four-digit counter starting at 0001; "line+one%0A"
  // arrives as "line one\n".
  std::filesystem::path file = printDir / "2001-team01-0001.txt";
  std::ifstream in(file);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "line one\n");
}

// 4 cookie headers × 21 paths × 20 inputs × 3 methods = 5040 requests. Each must get either 404 or
// 200 with a JSON object whose code is 0 or 1 and whose msg lacks the phrase "had a".
TEST_F(DemoJudge, AnswersAnyRequestWithAnEnvelopeOrNotFound) {
  enterOpenContest();
  // The submission gives sid 1001 and the other inputs a run to find.
  submit("int+main()+{}");
  const std::vector<std::string> paths = {"/morvane/user/login_ajax",
                                          "/morvane/problemset/cli_info_ajax",
                                          "/morvane/problemset/cli_solution_ajax",
                                          "/morvane/problemset/submit_ajax",
                                          "/morvane/status/resdetail_ajax",
                                          "/morvane/contest/cli_info_ajax",
                                          "/morvane/contest/cli_solution_ajax",
                                          "/morvane/contest/submit_ajax",
                                          "/morvane/contest/resdetail_ajax",
                                          "/morvane/contest/contest_auth_ajax",
                                          "/cpcsys/contest/contest_auth_passwordless_ajax",
                                          "/cpcsys/contest/print_code_ajax",
                                          "/cpcsys/contest/submit_ajax",
                                          "/cpcsys/contest/cli_solution_ajax",
                                          "/",
                                          "",
                                          "//",
                                          "/morvane",
                                          "/morvane/contest/",
                                          "/a/b/c/d",
                                          "/%zz/contest/cli_info_ajax"};
  const std::vector<std::string> inputs = {"",
                                           "cid=",
                                           "cid=abc",
                                           "cid=99999999999999999999999",
                                           "cid=-1",
                                           "cid=1001&sid=",
                                           "cid=1001&sid=1001",
                                           "cid=1001&sid=-5",
                                           "sid=1001&solution_id=x",
                                           "pid=%",
                                           "pid=%4",
                                           "cid=2001&pid=A&language=1&source=",
                                           "cid=1001&pid=A&language=999999999999&source=x",
                                           "cid=1001&pid=1000&language=1&source=%00%ff",
                                           "&&==&",
                                           "cid=1001&cid=1002",
                                           "user_id=&password=",
                                           "team_id=team01",
                                           "contest_pass=",
                                           "cid=2001&source=x"};
  // No cookie, the live session from enterOpenContest (so logged-in paths are reached), a name
  // with no value, and a malformed list with an unknown value.
  for (const auto& cookieHeader : {std::string(), cookie, std::string("morvane_session"),
                                   std::string(";;=; morvane_session=nope")}) {
    for (const auto& path : paths) {
      for (const auto& input : inputs) {
        for (const char* method : {"GET", "POST", "PUT"}) {
          // Each input serves as both query and body; peer "::1" is not in any contest's address
          // list.
          demo::Request request{method, path, input, input, cookieHeader, "::1"};
          demo::Reply reply = judge->handle(request);
          SCOPED_TRACE(std::string(method) + " " + path + " ? " + input);
          // 404 is the only answer allowed besides 200.
          if (reply.status == 404) continue;
          ASSERT_EQ(reply.status, 200);
          // With exceptions off, bad JSON parses to a discarded value, which is_object rejects.
          Json body = Json::parse(reply.body, nullptr, false);
          ASSERT_TRUE(body.is_object()) << reply.body;
          ASSERT_TRUE(body["code"] == 0 || body["code"] == 1) << reply.body;
          ASSERT_EQ(body["msg"].get<std::string>().find("had a"), std::string::npos) << reply.body;
        }
      }
    }
  }
}

// ---- on the network ----

std::string formEncode(const std::string& text) {
  // Keeps letters, digits and "-_.~" and writes every other byte as %XX in upper-case hex, spaces
  // too. For example, "a b\n" becomes "a%20b%0A".
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char escape[4];
      // '%', two hex digits and the terminator fill escape exactly. Reading bytes as unsigned char
      // keeps 0xFF as "%FF" rather than sign-extending it.
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      out += escape;
    }
  }
  return out;
}

// Text of `size` bytes of which the form encoding escapes every one, as it does most of a
// source's punctuation and all of its line ends and non-ASCII letters.
std::string escapedEverywhere(std::size_t size) {
  // All 12 bytes of the pattern get escaped, so text grows threefold on the wire: 9000 bytes
  // become 27000. The resize below may split the last repetition, even between its two non-ASCII
  // bytes.
  const std::string pattern = "{<%&>}+=#\n\xC3\xA9";
  std::string text;
  while (text.size() < size) text += pattern;
  text.resize(size);
  return text;
}

// A connection to 127.0.0.1:port whose reads give up after 10 s; -1 when it cannot connect.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A 10 s receive timeout makes readReply's recv fail instead of hanging when the server stops
  // answering.
  timeval patience{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Loops over partial sends. MSG_NOSIGNAL turns a peer that has closed into a false return instead
// of a SIGPIPE that would end the test process.
bool sendAll(int fd, const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// head stops before the blank line; body is exactly Content-Length bytes.
struct HttpReply {
  int status = 0;  // 0: no complete reply
  std::string head;
  std::string body;
};

// The value of the header `name` (in lower case) in a reply's head; empty when there is none.
std::string headerValue(const std::string& head, const std::string& name) {
  std::istringstream lines(head);
  for (std::string line; std::getline(lines, line, '\n');) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon != name.size()) continue;
    std::string field = line.substr(0, colon);
    for (char& c : field) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (field != name) continue;
    const std::size_t value = line.find_first_not_of(' ', colon + 1);
    return value == std::string::npos ? "" : line.substr(value);
  }
  return "";
}

// Reads one reply that carries a Content-Length.
HttpReply readReply(int fd) {
  // Accumulates bytes until the blank line appears, then reads Content-Length once. Without one,
  // or when it does not start with a digit, the body length is 0. Bytes received past this reply
  // are dropped with `text`, so callers read each reply before sending the next request.
  std::string text;
  char buffer[16384];
  std::size_t headEnd = std::string::npos;
  std::size_t length = 0;
  for (;;) {
    if (headEnd == std::string::npos) {
      headEnd = text.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        const std::string size = headerValue(text.substr(0, headEnd), "content-length");
        if (!size.empty() && std::isdigit(static_cast<unsigned char>(size[0]))) {
          length = std::stoul(size);
        }
      }
    }
    if (headEnd != std::string::npos && text.size() >= headEnd + 4 + length) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // A closed connection or the 10 s timeout gives status 0.
    if (n <= 0) return {};
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // The status is the three characters after "HTTP/1.1 ": "HTTP/1.1 413 ..." gives 413.
  return {std::stoi(text.substr(9, 3)), text.substr(0, headEnd), text.substr(headEnd + 4, length)};
}

// There is no Connection header, so under HTTP/1.1 the connection stays open for further requests
// on the same socket.
std::string post(const std::string& path, const std::string& body, const std::string& cookie = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") +
         "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A port that nothing listens on just now.
int freePort() {
  // Binding to port 0 lets the kernel choose; getsockname reads the choice back before the socket
  // is closed.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::string describe(const support::RunResult& r) {
  return "exit " + std::to_string(r.exitCode) + " signal " + std::to_string(r.signal) +
         "\nstdout: " + r.out + "\nstderr: " + r.err;
}

// The judge in this process, served over HTTP, with a client's home and folder beside it.
class DemoServer : public ::testing::Test {
 protected:
  // Builds a judge with no clock override and a server on a port the kernel picks. The accept
  // callback records each connection's TCP_NODELAY.
  DemoServer() {
    demo::Data data = sampleData();
    // Runs get their verdict at the first query, so that submissions do not wait.
    data.judgingSeconds = 0;
    demo::Judge::Options options;
    options.printDir = printDir.path();
    judge = std::make_unique<demo::Judge>(std::move(data), options);
    server = std::make_unique<demo::Server>(
        *judge, demo::Server::Options{0, [this](int sock) {
                                        int on = 0;
                                        socklen_t size = sizeof on;
                                        ::getsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, &size);
                                        std::lock_guard lock(mutex);
                                        ++accepted;
                                        if (on == 0) ++withoutNoDelay;
                                      }});
    // bind() gives the listening port; every test asserts it is positive before use.
    port = server->bind();
    server->start();
  }

  std::string address() const { return "http://127.0.0.1:" + std::to_string(port); }
  int acceptedSoFar() {
    std::lock_guard lock(mutex);
    return accepted;
  }

  // NO_COLOR=1 keeps colour escapes out of the client's output, so plain substring checks such as
  // "Accepted" match.
  support::RunResult tarnwick(std::vector<std::string> args) {
    support::RunOptions options;
    options.env = {{"NO_COLOR", "1"}};
    return sandbox.run(std::move(args), options);
  }
  // The team contest, entered without a password from 127.0.0.1 and bound to the folder.
  void enterTeamContest() {
    auto r = tarnwick({"--init", address() + "/cpcsys/contest/problem?cid=2001&pid=A", "--here"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
  }

  support::TempDir printDir;
  support::Sandbox sandbox;
  // Before the server, which tells of its connections until it is gone.
  std::mutex mutex;
  int accepted = 0;
  int withoutNoDelay = 0;
  std::unique_ptr<demo::Judge> judge;
  std::unique_ptr<demo::Server> server;
  int port = -1;
};

// For each case the client sends a file whose every byte needs escaping. Submissions must come
// back Accepted, and printouts must land byte for byte.
TEST_F(DemoServer, TakesEverySourceAndPrintoutTheClientSends) {
  ASSERT_GT(port, 0);
  enterTeamContest();
  struct Case {
    const char* command;
    std::size_t size;  // the client's limits, and sizes that the judge once refused
  };
  const Case cases[] = {
      {"submit", 8192}, {"submit", demo::kMaxSource}, {"printfile", 9000}, {"printfile", 16384}};
  int printed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " of " + std::to_string(c.size) + " bytes");
    const std::string text = escapedEverywhere(c.size);
    const bool submit = c.command == std::string("submit");
    sandbox.writeFile(submit ? "work/A.cpp" : "work/notes.txt", text);
    auto r = submit ? tarnwick({"A.cpp", "-y"}) : tarnwick({"printfile", "notes.txt", "-y"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    if (submit) {
      EXPECT_NE(r.out.find("Accepted"), std::string::npos) << r.out;
    } else {
      char name[32];
      // The counter grows only on printfile cases, so they expect 0001 and then 0002.
      std::snprintf(name, sizeof name, "2001-team01-%04d.txt", ++printed);
      // The file is read in binary mode so the newlines and non-ASCII bytes compare unchanged.
      std::ifstream in(std::filesystem::path(printDir.path()) / name, std::ios::binary);
      std::stringstream content;
      content << in.rdbuf();
      // EXPECT_TRUE with a size avoids dumping up to 16 KB on a mismatch.
      EXPECT_TRUE(content.str() == text) << name << " holds " << content.str().size() << " bytes";
    }
  }
}

// All cases share one connection. A body of exactly kMaxBody passes and one byte more gets 413,
// whether declared by length or sent chunked. A small request afterwards must still be answered on
// the same socket.
TEST_F(DemoServer, RefusesOnlyBodiesPastTheLimitAndInItsOwnWords) {
  ASSERT_GT(port, 0);
  int fd = connectTo(port);
  ASSERT_GE(fd, 0);
  const std::string path = "/cpcsys/contest/print_code_ajax?cid=2001";
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  // One chunk of `size` bytes, its length in hex (255 gives "ff"), then the zero-length last
  // chunk.
  auto chunked = [&](std::size_t size) {
    std::string body(size, 'x');
    std::stringstream hex;
    hex << std::hex << size;
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
           hex.str() + "\r\n" + body + "\r\n0\r\n\r\n";
  };
  const Case cases[] = {
      {"a body at the limit", post(path, std::string(demo::kMaxBody, 'x')), 200},
      {"a body one byte past it", post(path, std::string(demo::kMaxBody + 1, 'x')), 413},
      {"a body without a length, past it", chunked(demo::kMaxBody + 1), 413},
      {"a small body afterwards, on the same connection", post(path, "source=x"), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(sendAll(fd, c.request));
    HttpReply reply = readReply(fd);
    EXPECT_EQ(reply.status, c.status);
    Json body = Json::parse(reply.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << reply.body;
    if (c.status == 413) {
      EXPECT_EQ(body["code"], 0);
      EXPECT_EQ(body["msg"], "the request is <b>too large</b> (more than " +
                                 std::to_string(demo::kMaxBody) + " bytes)");
    } else {
      // Not logged in: the judge's own refusal, which shows that the body reached it.
      EXPECT_EQ(body["msg"], "please <b>log in</b> first");
    }
  }
  ::close(fd);
}

// After ten submissions, the client's status must list ten lines and open exactly one new
// connection. Every connection the server accepted must have TCP_NODELAY on.
TEST_F(DemoServer, StatusOfTenRunsTakesOneConnectionThatWaitsForNoAcknowledgement) {
  ASSERT_GT(port, 0);
  enterTeamContest();
  sandbox.writeFile("work/A.cpp", "int main() { return 0; }\n");
  for (int i = 0; i < 10; ++i) {
    auto r = tarnwick({"A.cpp", "-y"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
  }
  // Taken after the submissions, so only the status command's connections count.
  const int before = acceptedSoFar();
  auto r = tarnwick({"status"});
  ASSERT_EQ(r.exitCode, 0) << describe(r);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 10) << r.out;
  EXPECT_EQ(acceptedSoFar() - before, 1);
  // With TCP_NODELAY the body of a reply goes out right after its head, instead of waiting
  // for the client's delayed acknowledgement of the head (some 40 ms on every exchange).
  std::lock_guard lock(mutex);
  EXPECT_EQ(withoutNoDelay, 0) << "of " << accepted << " connections";
  // Stores the elapsed time in the test report, for example 0.25 s as 250.
  RecordProperty("status_of_10_runs_ms", static_cast<int>(r.seconds * 1000));
}

// ---- the program ----

support::RunResult demoJudge(std::vector<std::string> args, support::RunOptions options = {}) {
  // DEMO_JUDGE_BINARY gives the path of the program under test.
  options.argv0 = DEMO_JUDGE_BINARY;
  options.args = std::move(args);
  return support::run(options);
}

// Help goes to standard output with exit 0, even after other options; unknown or malformed options
// exit 2 with an error line and an empty standard output.
TEST(DemoJudgeProgram, ShowsItsHelpWhenAskedAndRefusesWhatItDoesNotKnow) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string firstLineOfErrors;  // empty: the help on standard output, nothing else
  };
  const Case cases[] = {
      {{"--help"}, 0, ""},
      {{"-h"}, 0, ""},
      {{"--port", "0", "--help"}, 0, ""},
      {{"--bogus"}, 2, "demo-judge: unknown option --bogus"},
      {{"--port"}, 2, "demo-judge: --port needs a value"},
      {{"--port", "x"}, 2, "demo-judge: bad port x"},
  };
  for (const Case& c : cases) {
    // Names the case by its first one or two arguments.
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    auto r = demoJudge(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << describe(r);
    if (c.firstLineOfErrors.empty()) {
      EXPECT_TRUE(r.out.starts_with("usage: demo-judge [--port N]")) << r.out;
      EXPECT_NE(r.out.find("  --print-dir DIR"), std::string::npos) << r.out;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.firstLineOfErrors) << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
}

// The folder that the start-up lines name for printouts.
std::string printoutsOf(const std::string& out) {
  // Finds the start-up row "  printouts", skips extra spaces and returns the rest of that line:
  // "\n  printouts   /t/p1\n" gives "/t/p1". It is empty when the row is absent, has no value, or
  // ends the output without a newline.
  const std::string row = "\n  printouts ";
  const std::size_t at = out.find(row);
  if (at == std::string::npos) return {};
  const std::size_t from = out.find_first_not_of(' ', at + row.size());
  const std::size_t end = from == std::string::npos ? from : out.find('\n', from);
  if (end == std::string::npos || end == from) return {};
  return out.substr(from, end - from);
}

// Enters the team contest of the judge at `port` from 127.0.0.1 and prints `text` there.
void printThrough(int port, const std::string& text) {
  // Both requests share one connection: the address-based entry returns team01's session cookie,
  // and the print request carries it.
  int fd = connectTo(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendAll(fd, post("/cpcsys/contest/contest_auth_passwordless_ajax?cid=2001", "")));
  HttpReply entered = readReply(fd);
  const std::string setCookie = headerValue(entered.head, "set-cookie");
  const std::string cookie = setCookie.substr(0, setCookie.find(';'));
  ASSERT_FALSE(cookie.empty()) << entered.head;
  ASSERT_TRUE(sendAll(
      fd, post("/cpcsys/contest/print_code_ajax?cid=2001", "source=" + formEncode(text), cookie)));
  HttpReply printed = readReply(fd);
  EXPECT_EQ(Json::parse(printed.body, nullptr, false)["code"], 1) << printed.body;
  ::close(fd);
}

TEST(DemoJudgeProgram, EachJudgeHasAPrintFolderOfItsOwn) {
  // TMPDIR points the judges' default print folders into `temp`, which the test checks through
  // parent_path.
  support::TempDir temp;
  const int ports[] = {freePort(), freePort()};
  support::RunResult results[2];
  // Judge 0 prints, then judge 1 starts and prints while judge 0 still runs: each printout is
  // number 0001 of its judge.
  std::function<void(int)> runJudge = [&](int i) {
    support::RunOptions o;
    o.env = {{"TMPDIR", temp.path()}};
    // whileRunning is called only after the judge has written this line, when it is ready for
    // connections.
    o.waitForOutput = "Ctrl-C stops the judge.";
    o.whileRunning = [&, i](pid_t pid) {
      printThrough(ports[i], "printed by judge " + std::to_string(i) + "\n");
      // runJudge(1) returns once judge 1 has ended, so judge 0 is stopped last.
      if (i == 0) runJudge(1);
      ::kill(pid, SIGTERM);
    };
    results[i] = demoJudge({"--port", std::to_string(ports[i])}, o);
  };
  runJudge(0);
  std::string folders[2];
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("judge " + std::to_string(i));
    ASSERT_EQ(results[i].exitCode, 0) << describe(results[i]);
    folders[i] = printoutsOf(results[i].out);
    EXPECT_EQ(std::filesystem::path(folders[i]).parent_path(), temp.path()) << results[i].out;
    std::ifstream in(std::filesystem::path(folders[i]) / "2001-team01-0001.txt");
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "printed by judge " + std::to_string(i) + "\n");
  }
  // Two judges at once must not share a folder.
  EXPECT_NE(folders[0], folders[1]);

  // A judge that printed nothing leaves no folder behind.
  support::RunOptions o;
  o.env = {{"TMPDIR", temp.path()}};
  o.waitForOutput = "Ctrl-C stops the judge.";
  o.whileRunning = [](pid_t pid) { ::kill(pid, SIGTERM); };
  // No --print-dir, so the folder comes from TMPDIR as above.
  auto idle = demoJudge({}, o);
  ASSERT_EQ(idle.exitCode, 0) << describe(idle);
  const std::string unused = printoutsOf(idle.out);
  EXPECT_EQ(std::filesystem::path(unused).parent_path(), temp.path()) << idle.out;
  EXPECT_FALSE(std::filesystem::exists(unused));
}

// Whether process `pid` ends within `seconds`; it is left for the runner to reap.
bool endsWithin(pid_t pid, int seconds) {
  // WNOWAIT leaves the child unreaped for the runner to collect its exit code. info starts zeroed,
  // so si_pid stays 0 while WNOHANG finds nothing; the loop polls every 10 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Leaves the judge at `port` with its output full (nobody reads it meanwhile: these requests
// fill the pipe with log lines that name the user), `idle` a kept-alive connection between
// requests, and `arriving` a request whose body never comes.
void busyJudge(int port, int& idle, int& arriving) {
  idle = connectTo(port);
  ASSERT_GE(idle, 0);
  // Sixteen ids of 7000 characters put 112000 bytes of names into the log, more than the 64 KiB a
  // Linux pipe holds by default.
  const std::string user(7000, 'u');
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(sendAll(
        idle, post("/morvane/user/login_ajax", "password=x&user_id=" + user + std::to_string(i))));
    // Every reply must still arrive although the judge's output can no longer be written.
    ASSERT_EQ(readReply(idle).status, 200)
        << "request " << i << " unanswered while the judge's output is not read";
  }
  arriving = connectTo(port);
  ASSERT_GE(arriving, 0);
  // Declares 100 bytes of body but sends only the 9 of "password=", so the judge waits for 91
  // more.
  ASSERT_TRUE(sendAll(arriving,
                      "POST /morvane/user/login_ajax HTTP/1.1\r\nHost: x\r\n"
                      "Content-Length: 100\r\n\r\npassword="));
}

// Each signal gets a fresh judge, made busy as busyJudge describes, which must end within 10 s and
// exit with code 0.
TEST(DemoJudgeProgram, StopsAtOnceOnSigtermOrSigintWhateverItsConnectionsAreDoing) {
  for (int sig : {SIGTERM, SIGINT}) {
    const std::string name = sig == SIGTERM ? "SIGTERM" : "SIGINT";
    SCOPED_TRACE(name);
    support::TempDir temp;
    const int port = freePort();
    support::RunOptions o;
    o.waitForOutput = "Ctrl-C stops the judge.";
    o.whileRunning = [&](pid_t pid) {
      int idle = -1, arriving = -1;
      // The sockets are closed only after the check, so the judge must stop while both are still
      // open.
      busyJudge(port, idle, arriving);
      ::kill(pid, sig);
      EXPECT_TRUE(endsWithin(pid, 10)) << "still running 10 s after " << name;
      ::close(idle);
      ::close(arriving);
    };
    auto r = demoJudge({"--port", std::to_string(port), "--print-dir", temp.path()}, o);
    EXPECT_EQ(r.exitCode, 0) << describe(r);
  }
}

}  // namespace
