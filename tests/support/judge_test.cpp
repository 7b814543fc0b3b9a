/*
 * Tests the Judge HTTP(S) server and the RawServer socket scripter. Each Judge test starts a Judge
 * on a loopback port, drives it with an httplib client, and checks the JSON envelopes, cookies,
 * recorded requests and the connection and handshake counters that Judge exposes. The RawServer
 * tests speak plain sockets through `exchange`, which sends one request and reports the bytes that
 * came back and how the stream ended: closed, reset or quiet. Several tests build the server in an
 * inner scope so its destruction can be timed while clients still hold connections.
 */
#include "support/judge.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "support/raw_server.hpp"

namespace support {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Parses the stamp as UTC through timegm. Text that does not match, or has characters after the
// seconds, fails the expectation but still returns a value, so the caller's comparisons still run.
std::time_t parseStamp(const std::string& text) {
  std::tm parts{};
  const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &parts);
  EXPECT_TRUE(end != nullptr && *end == '\0') << text;
  return timegm(&parts);
}

// The 2-second connect and 5-second read limits make a hung server fail the test instead of
// blocking it.
httplib::Client plainClient(const Judge& judge) {
  httplib::Client client(judge.server());
  client.set_connection_timeout(2);
  client.set_read_timeout(5);
  return client;
}

// Rows with contestId 0 are problemset requests, which must lack every contest-only member checked
// below.
TEST(Judge, DefaultInfoFollowsTheQueryAndTheModule) {
  struct Case {
    std::string target;
    long long contestId;
    std::string kind;
    std::string module;
    std::string title;
    long long problemId;  // 0: no "problem" member
  };
  // The module is the first path segment, and cid and pid from the query come back as contest_id
  // and problem.problem_id. A problemset row expects contest_id 0.
  const Case cases[] = {
      {"/morvane/contest/cli_info_ajax?cid=12", 12, "contest", "morvane", "Demo Contest", 0},
      {"/cpcsys/contest/cli_info_ajax?cid=7&pid=1001", 7, "contest", "cpcsys", "Demo Contest",
       1001},
      {"/morvane/problemset/cli_info_ajax", 0, "problemset", "morvane", "Problem Set", 0},
      {"/morvane/problemset/cli_info_ajax?pid=1000", 0, "problemset", "morvane", "Problem Set",
       1000},
  };
  Judge judge;
  auto client = plainClient(judge);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto res = client.Get(c.target);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    Json reply = Json::parse(res->body);
    EXPECT_EQ(reply["code"], 1);
    const Json& data = reply["data"];
    EXPECT_EQ(data["contest_id"], c.contestId);
    EXPECT_EQ(data["kind"], c.kind);
    EXPECT_EQ(data["module"], c.module);
    EXPECT_EQ(data["title"], c.title);
    EXPECT_EQ(data["identity"], Json::parse(R"({"id":"alice","type":"user","name":"Alice",
                                                "joined":true,"staff":false,"hold":""})"));
    EXPECT_EQ(data["languages"], Json::parse(R"([{"id":1,"name":"C"},{"id":2,"name":"C++17"},
                                                 {"id":3,"name":"Python3"},
                                                 {"id":4,"name":"Java 17"}])"));
    if (c.problemId > 0) {
      EXPECT_EQ(data["problem"]["problem_id"], c.problemId);
      // The default problem title is built from the id, so pid=1001 gives "Problem 1001".
      EXPECT_EQ(data["problem"]["title"], "Problem " + std::to_string(c.problemId));
    } else {
      EXPECT_FALSE(data.contains("problem"));
    }
    if (c.contestId > 0) {
      EXPECT_EQ(data["status"], 1);
      EXPECT_EQ(data["print"], false);
      EXPECT_EQ(data["need_password"], false);
      EXPECT_EQ(data["problems"], Json::parse(R"([{"label":"A","title":"Apples"},
                                                  {"label":"B","title":"Bananas"},
                                                  {"label":"C","title":"Cherries"}])"));
      // The 2-second slack allows for request time and rounding to whole seconds. The contest
      // window is fixed relative to server_time: with server_time S, start is S-3600 and end is
      // S+14400.
      std::time_t server = parseStamp(data["server_time"]);
      EXPECT_LE(std::abs(server - std::time(nullptr)), 2);
      EXPECT_EQ(parseStamp(data["start_time"]), server - 3600);
      EXPECT_EQ(parseStamp(data["end_time"]), server + 4 * 3600);
    } else {
      EXPECT_FALSE(data.contains("start_time"));
      EXPECT_FALSE(data.contains("problems"));
    }
  }
}

TEST(Judge, DefaultRoutesAnswerLikeAJudge) {
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string body;  // the whole envelope; "cookie" rows check only code and the cookie
    bool cookie;
  };
  // Every unmatched route must return exactly this body with a text/html type.
  const std::string html = "<html><body><h1>404 Not Found</h1></body></html>\n";
  // A row with an empty body and no cookie is the solution query. It is checked field by field
  // because its in_date follows the clock.
  const Case cases[] = {
      {"GET", "/morvane/contest/cli_solution_ajax?cid=3&sid=77", 200, "", false},
      {"POST", "/morvane/contest/submit_ajax?cid=3", 200,
       R"({"code":1,"msg":"","data":{"solution_id":1001}})", false},
      {"POST", "/morvane/problemset/submit_ajax", 200,
       R"({"code":1,"msg":"","data":{"solution_id":1002}})", false},
      {"POST", "/morvane/status/resdetail_ajax", 200, R"({"code":1,"msg":"","data":{"data":""}})",
       false},
      {"POST", "/cpcsys/contest/print_code_ajax?cid=3", 200,
       R"({"code":1,"msg":"sent to the printer","data":null})", false},
      {"POST", "/morvane/user/login_ajax", 200, "", true},
      {"POST", "/cpcsys/contest/contest_auth_ajax?cid=3", 200, "", true},
      {"POST", "/morvane/contest/contest_auth_passwordless_ajax?cid=3", 200, "", true},
      // The wrong method, the login outside the main module, unknown or misshapen paths.
      {"GET", "/morvane/contest/submit_ajax", 404, html, false},
      {"POST", "/morvane/contest/cli_info_ajax", 404, html, false},
      {"POST", "/cpcsys/user/login_ajax", 404, html, false},
      {"GET", "/favicon.ico", 404, html, false},
      {"GET", "/a/b/c/cli_info_ajax", 404, html, false},
  };
  Judge judge;
  auto client = plainClient(judge);
  // Each cookie row must mint a session different from the one before, so a reused session is
  // caught.
  std::string lastSession;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto res = c.method == "GET" ? client.Get(c.target)
                                 : client.Post(c.target, "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    if (c.status == 404) {
      EXPECT_EQ(res->get_header_value("Content-Type"), "text/html");
      EXPECT_EQ(res->body, c.body);
    } else if (c.cookie) {
      EXPECT_EQ(Json::parse(res->body)["code"], 1);
      // ASSERT stops the row here, so the comparisons below never run on a session of the wrong
      // length.
      ASSERT_EQ(judge.session().size(), 32u);
      EXPECT_NE(judge.session(), lastSession);
      lastSession = judge.session();
      EXPECT_EQ(res->get_header_value("Set-Cookie"),
                "session=" + judge.session() + "; Path=/; HttpOnly");
    } else if (c.body.empty()) {
      Json solution = Json::parse(res->body)["data"];
      EXPECT_EQ(solution["solution_id"], 77);
      EXPECT_EQ(solution["result"], 4);
      EXPECT_EQ(solution["result_short"], "AC");
      EXPECT_EQ(solution["final"], true);
      EXPECT_EQ(solution["pass_rate"], 1);
      EXPECT_LE(std::abs(parseStamp(solution["in_date"]) - std::time(nullptr)), 2);
    } else {
      EXPECT_EQ(Json::parse(res->body), Json::parse(c.body));
    }
  }
}

// A later on() for the same method and path replaces the earlier handler. Other modules and
// methods keep their default answers.
TEST(Judge, OnReplacesOneMethodAndPath) {
  Judge judge;
  judge.on("GET", "/morvane/contest/cli_info_ajax", [](const Request&) {
    return Reply{200, refusal("first"), "application/json", {}};
  });
  // The reply expected below shows that refusal gives code 0 and puts the text into msg as is,
  // with no escaping of the markup.
  judge.on("GET", "/morvane/contest/cli_info_ajax", [](const Request& req) {
    return Reply{200, refusal("<b>closed</b> " + req.query), "application/json", {}};
  });
  // The content type is empty here, and the check further down confirms that no Content-Type
  // header is sent in that case.
  judge.on("POST", "/morvane/contest/submit_ajax", [](const Request&) {
    return Reply{302, "", "", {{"Location", "/login"}, {"Set-Cookie", "session=; Max-Age=0"}}};
  });

  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"GET", "/morvane/contest/cli_info_ajax?cid=5", 200,
       R"({"code":0,"msg":"<b>closed</b> cid=5"})"},
      // Another module or method keeps the default answer.
      {"GET", "/cpcsys/contest/cli_info_ajax", 200, ""},
      {"POST", "/morvane/contest/cli_info_ajax", 404, ""},
      {"POST", "/morvane/contest/submit_ajax", 302, ""},
  };
  // Rows with an empty body check only the status.
  auto client = plainClient(judge);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto res = c.method == "GET" ? client.Get(c.target) : client.Post(c.target, "", "text/plain");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(res->body, c.body);
    }
  }
  // The 302 reply is fetched again so that its headers can be checked in full.
  auto redirected = client.Post("/morvane/contest/submit_ajax", "", "text/plain");
  ASSERT_TRUE(redirected);
  EXPECT_EQ(redirected->get_header_value("Location"), "/login");
  EXPECT_EQ(redirected->get_header_value("Set-Cookie"), "session=; Max-Age=0");
  EXPECT_FALSE(redirected->has_header("Content-Type"));
  // With no cid in the query, the default answer reports the problemset kind, as in the first
  // test.
  auto fallback = client.Get("/cpcsys/contest/cli_info_ajax");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(Json::parse(fallback->body)["data"]["kind"], "problemset");
}

TEST(Judge, RecordsEveryRequest) {
  Judge judge;
  auto client = plainClient(judge);
  client.set_url_encode(false);  // sends the query exactly as written
  httplib::Headers headers = {{"X-Requested-With", "XMLHttpRequest"},
                              {"Cookie", "session=abc"},
                              {"X-Twice", "first"},
                              {"X-Twice", "second"}};
  // The query and body keep their escapes exactly as sent. Only form() and queryValues() decode
  // them.
  ASSERT_TRUE(client.Post("/morvane/contest/submit_ajax?cid=12&note=a%20b+c", headers,
                          "pid=A&language=2&source=int+main%28%29%7B%7D%0A&empty=&bare",
                          "application/x-www-form-urlencoded; charset=UTF-8"));
  ASSERT_TRUE(client.Get("/morvane/contest/cli_info_ajax"));

  auto all = judge.requests();
  ASSERT_EQ(all.size(), 2u);
  const Request& post = all[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.path, "/morvane/contest/submit_ajax");
  EXPECT_EQ(post.query, "cid=12&note=a%20b+c");
  EXPECT_EQ(post.body, "pid=A&language=2&source=int+main%28%29%7B%7D%0A&empty=&bare");
  // Header lookups ignore case, as the mixed-case names here show.
  EXPECT_EQ(post.header("x-requested-with"), "XMLHttpRequest");
  EXPECT_EQ(post.header("COOKIE"), "session=abc");
  EXPECT_EQ(post.header("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
  EXPECT_TRUE(post.hasHeader("content-length"));
  EXPECT_FALSE(post.hasHeader("Origin"));
  // A name the client never sent is absent even though the server side handled the connection.
  EXPECT_FALSE(post.hasHeader("REMOTE_ADDR"));
  std::vector<std::string> twice;
  // Repeated header names stay as separate entries in the order they were sent.
  for (const auto& [name, value] : post.headers) {
    if (name == "X-Twice") twice.push_back(value);
  }
  EXPECT_EQ(twice, (std::vector<std::string>{"first", "second"}));

  using Values = std::multimap<std::string, std::string>;
  // `+` and percent escapes are decoded. Both `empty=` and a bare `bare` with no `=` give an empty
  // value.
  EXPECT_EQ(post.form(), (Values{{"pid", "A"},
                                 {"language", "2"},
                                 {"source", "int main(){}\n"},
                                 {"empty", ""},
                                 {"bare", ""}}));
  // Both %20 and + decode to a space, so "a%20b+c" becomes "a b c".
  EXPECT_EQ(post.queryValues(), (Values{{"cid", "12"}, {"note", "a b c"}}));

  EXPECT_EQ(all[1].method, "GET");
  EXPECT_EQ(all[1].query, "");
  EXPECT_EQ(all[1].body, "");
  // requestsTo matches on a part of the path, so "cli_info_ajax" finds only the GET.
  EXPECT_EQ(judge.requestsTo("cli_info_ajax").size(), 1u);
  EXPECT_EQ(judge.requestsTo("submit_ajax")[0].body, post.body);
  EXPECT_TRUE(judge.requestsTo("login_ajax").empty());
}

// Counts connections that carried requests, not requests: a keep-alive client reuses one
// connection.
TEST(Judge, CountsConnectionsThatCarriedRequests) {
  Judge judge;
  EXPECT_EQ(judge.connections(), 0);
  {
    auto kept = plainClient(judge);
    kept.set_keep_alive(true);
    // Eight requests over one kept connection count once.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(kept.Get("/morvane/contest/cli_info_ajax?cid=1"));
    EXPECT_EQ(judge.connections(), 1);
    auto other = plainClient(judge);
    other.set_keep_alive(true);
    ASSERT_TRUE(other.Get("/morvane/contest/cli_info_ajax?cid=1"));
    EXPECT_EQ(judge.connections(), 2);
  }
  // Without keep-alive each request has a connection of its own.
  auto closing = plainClient(judge);
  ASSERT_TRUE(closing.Get("/morvane/contest/cli_info_ajax?cid=1"));
  ASSERT_TRUE(closing.Get("/morvane/contest/cli_info_ajax?cid=1"));
  // Two kept clients plus two closing requests give 4 connections. Requests total 8+1+2 = 11.
  EXPECT_EQ(judge.connections(), 4);
  EXPECT_EQ(judge.requests().size(), 11u);
}

TEST(Judge, StopsAtOnceWhileAClientHoldsItsConnection) {
  // Declared outside the scope so the client, and its kept-alive connection, outlive the Judge
  // while it is destroyed.
  auto kept = std::make_unique<httplib::Client>("http://127.0.0.1:1");
  auto started = Clock::now();
  {
    Judge judge;
    kept = std::make_unique<httplib::Client>(judge.server());
    kept->set_keep_alive(true);
    ASSERT_TRUE(kept->Get("/morvane/contest/cli_info_ajax"));
    // Reset after the request so the limit below measures only the Judge's destructor.
    started = Clock::now();
  }
  // Stopping must not wait for the client to drop its idle keep-alive connection.
  EXPECT_LT(Clock::now() - started, milliseconds(2000));
}

TEST(Judge, ServesHttpsWithTheTestAuthority) {
  struct Case {
    Judge::Certificate certificate;
    bool trustTestAuthority;
    bool succeeds;
  };
  const Case cases[] = {
      {Judge::Certificate::Good, true, true},
      {Judge::Certificate::Good, false, false},
      {Judge::Certificate::WrongHost, true, false},
      {Judge::Certificate::UnknownAuthority, true, false},
  };
  for (const auto& c : cases) {
    // A two-digit trace label: tens from the certificate kind, units from the trust flag.
    SCOPED_TRACE(static_cast<int>(c.certificate) * 10 + c.trustTestAuthority);
    Judge judge(Judge::Scheme::Https, c.certificate);
    // The host is localhost, so verification checks the certificate's name, which is what makes
    // the WrongHost row fail.
    ASSERT_EQ(judge.server(), "https://localhost:" + std::to_string(judge.port()));
    httplib::Client client(judge.server());
    client.set_connection_timeout(2);
    client.set_read_timeout(5);
    client.enable_server_certificate_verification(true);
    // Otherwise the system's list of authorities, which lacks the test authority.
    if (c.trustTestAuthority) client.set_ca_cert_path(Judge::caFile().c_str());
    auto res = client.Get("/morvane/contest/cli_info_ajax?cid=4");
    EXPECT_EQ(static_cast<bool>(res), c.succeeds) << httplib::to_string(res.error());
    if (c.succeeds) {
      ASSERT_TRUE(res);
      EXPECT_EQ(Json::parse(res->body)["data"]["contest_id"], 4);
      // One request over one connection needs exactly one handshake.
      EXPECT_EQ(judge.connections(), 1);
      EXPECT_EQ(judge.handshakes(), 1);
    } else {
      // Every failing row must fail at certificate verification, and since no request got through,
      // the Judge records none.
      EXPECT_EQ(res.error(), httplib::Error::SSLServerVerification);
      EXPECT_TRUE(judge.requests().empty());
    }
  }
  // Without verification the wrong certificates still carry a request: the server side works.
  Judge wrong(Judge::Scheme::Https, Judge::Certificate::WrongHost);
  httplib::Client lax(wrong.server());
  lax.enable_server_certificate_verification(false);
  ASSERT_TRUE(lax.Get("/morvane/contest/cli_info_ajax"));
  EXPECT_EQ(wrong.requests().size(), 1u);
}

// Handshakes are counted per TLS connection: keep-alive requests share one, and a second client
// adds one.
TEST(Judge, CountsTlsHandshakes) {
  Judge judge(Judge::Scheme::Https);
  EXPECT_EQ(judge.handshakes(), 0);
  httplib::Client kept(judge.server());
  kept.set_ca_cert_path(Judge::caFile().c_str());
  kept.set_keep_alive(true);
  // Three requests on one kept connection still count one handshake.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(kept.Get("/morvane/contest/cli_info_ajax?cid=1"));
  EXPECT_EQ(judge.handshakes(), 1);
  httplib::Client other(judge.server());
  other.set_ca_cert_path(Judge::caFile().c_str());
  ASSERT_TRUE(other.Get("/morvane/contest/cli_info_ajax?cid=1"));
  EXPECT_EQ(judge.handshakes(), 2);
  EXPECT_EQ(judge.connections(), 2);

  // A plain HTTP Judge never counts a handshake.
  Judge plain;
  ASSERT_TRUE(plainClient(plain).Get("/morvane/contest/cli_info_ajax?cid=1"));
  EXPECT_EQ(plain.handshakes(), 0);
}

// What a plain socket client sees: the bytes, then how the stream ended.
struct Seen {
  // Every byte received before the stream ended or went quiet, in order.
  std::string bytes;
  // TimedOut means no data arrived within the quiet period. Reset means recv failed with
  // ECONNRESET. Closed covers a clean end of stream and any other recv failure.
  enum class End { Closed, Reset, TimedOut } end;
  // Measured from just after the request was sent until the loop ended.
  milliseconds elapsed{0};
};

// Connects to the loopback port, sends the whole request at once, then reads until quiet
// milliseconds pass without data, the peer closes, or recv fails.
Seen exchange(int port, const std::string& request, milliseconds quiet) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  // TimedOut is kept unless recv reports an end or an error.
  Seen seen{"", Seen::End::TimedOut};
  auto start = Clock::now();
  auto since = [&] { return std::chrono::duration_cast<milliseconds>(Clock::now() - start); };
  for (;;) {
    pollfd waiting{fd, POLLIN, 0};
    // Each arriving chunk restarts the quiet wait, so a slow trickle does not time out as long as
    // its gaps are shorter than quiet.
    if (poll(&waiting, 1, static_cast<int>(quiet.count())) == 0) break;
    char buffer[256];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      seen.bytes.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    // recv returning 0 is a clean close, and any error other than a reset is counted as Closed
    // too.
    seen.end = (n < 0 && errno == ECONNRESET) ? Seen::End::Reset : Seen::End::Closed;
    break;
  }
  seen.elapsed = since();
  close(fd);
  return seen;
}

TEST(Judge, RawServerRunsItsScript) {
  const std::string request =
      "POST /m/contest/submit_ajax HTTP/1.1\r\nHost: x\r\n"
      "content-length: 5\r\n\r\nab=cd";
  // httpReply adds Content-Length and Connection: close, as the check at the end of this test pins
  // down.
  const std::string reply = httpReply(200, R"({"code":1})");
  struct Case {
    std::string name;
    RawAction action;
    std::string bytes;
    Seen::End end;
    milliseconds minElapsed;
  };
  // The trickle sends 8 bytes 40 ms apart, so at least 7 gaps (280 ms) pass before the last byte.
  // The hold and silent rows end by the 300 ms quiet period.
  const Case cases[] = {
      {"close", RawAction::writeAndClose(reply), reply, Seen::End::Closed, milliseconds(0)},
      {"trickle", RawAction::trickle("HTTP/1.1", milliseconds(40)), "HTTP/1.1", Seen::End::Closed,
       milliseconds(7 * 40)},
      {"hold", RawAction::writeAndHold("HTTP/1.1 200 OK\r\n"), "HTTP/1.1 200 OK\r\n",
       Seen::End::TimedOut, milliseconds(300)},
      {"silent", RawAction::silent(), "", Seen::End::TimedOut, milliseconds(300)},
      {"reset", RawAction::reset(), "", Seen::End::Reset, milliseconds(0)},
  };
  // One server serves every row. setAction applies only to connections accepted afterwards, and
  // the counters accumulate, so after row n both equal n.
  RawServer raw(RawAction::silent());
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    raw.setAction(c.action);
    Seen seen = exchange(raw.port(), request, milliseconds(300));
    ++n;
    EXPECT_EQ(seen.bytes, c.bytes);
    EXPECT_EQ(seen.end, c.end);
    EXPECT_GE(seen.elapsed, c.minElapsed);
    EXPECT_EQ(raw.connections(), n);
    ASSERT_EQ(raw.requests().size(), static_cast<std::size_t>(n));
    // The recorded request is exactly the head plus the 5-byte body announced by content-length.
    EXPECT_EQ(raw.requests().back(), request);
  }
  // The body `{"code":1}` is 10 bytes, hence Content-Length: 10.
  EXPECT_EQ(reply,
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 10\r\n"
            "Connection: close\r\n\r\n{\"code\":1}");
}

TEST(Judge, RawServerRoutesByTargetAndRepeatsWithoutEnd) {
  RawServer raw(RawAction::writeAndClose("default"));
  // Routes are tried in the order added, the first whose text occurs anywhere in the target wins,
  // and unmatched targets use the default action.
  raw.route("submit_ajax", RawAction::writeAndClose("routed"));
  raw.route("cli_", RawAction::endless("head;", "again;", milliseconds(1)));
  struct Case {
    std::string request;
    std::string bytes;
  };
  // The empty expected bytes mark the endless route, which never closes and so is read by hand
  // below.
  const Case cases[] = {
      {"GET /m/contest/cli_info_ajax?cid=1 HTTP/1.1\r\n\r\n", ""},
      {"POST /m/contest/submit_ajax?cid=1 HTTP/1.1\r\ncontent-length: 2\r\n\r\nab", "routed"},
      {"GET /m/contest/other HTTP/1.1\r\n\r\n", "default"},
      {"GET /submit_ajax_not_in_the_path?x HTTP/1.1\r\n\r\n", "routed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    if (c.bytes.empty()) {
      // The endless action: the head once, then the repeated part for as long as one reads.
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(raw.port()));
      ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ASSERT_EQ(send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(c.request.size()));
      std::string got;
      char buffer[256];
      // Reads at least 125 bytes: the 5-byte head plus twenty 6-byte repeats.
      while (got.size() < 5 + 6 * 20) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        got.append(buffer, static_cast<std::size_t>(n));
      }
      // Once sends start failing after this close, the server's endless loop ends.
      close(fd);
      // The expected stream is the head and then repeats, cut to exactly what was read.
      std::string want = "head;";
      while (want.size() < got.size()) want += "again;";
      EXPECT_EQ(got, want.substr(0, got.size()));
      continue;
    }
    Seen seen = exchange(raw.port(), c.request, milliseconds(300));
    EXPECT_EQ(seen.bytes, c.bytes);
    EXPECT_EQ(seen.end, Seen::End::Closed);
  }
  // The endless connection counts too, giving four.
  EXPECT_EQ(raw.connections(), 4);
}

TEST(Judge, RawServerAnswersAnHttpClient) {
  struct Case {
    RawAction action;
    bool succeeds;
    httplib::Error error;
  };
  const Case cases[] = {
      {RawAction::writeAndClose(httpReply(200, "{}")), true, httplib::Error::Success},
      {RawAction::trickle(httpReply(200, "{}"), milliseconds(2)), true, httplib::Error::Success},
      {RawAction::silent(), false, httplib::Error::Read},
      {RawAction::reset(), false, httplib::Error::Read},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.action.kind));
    RawServer raw(c.action);
    httplib::Client client(raw.server());
    // The 300 ms read limit turns the silent and reset rows into Read errors well within the
    // 3-second bound.
    client.set_read_timeout(0, 300 * 1000);
    auto started = Clock::now();
    auto res = client.Post("/morvane/contest/submit_ajax", "source=x",
                           "application/x-www-form-urlencoded");
    EXPECT_EQ(static_cast<bool>(res), c.succeeds);
    EXPECT_EQ(res.error(), c.error);
    EXPECT_LT(Clock::now() - started, milliseconds(3000));
    if (res) {
      EXPECT_EQ(res->body, "{}");
    }
    ASSERT_EQ(raw.requests().size(), 1u);
    // The recorded request ends with the form body after the blank line.
    EXPECT_TRUE(raw.requests()[0].ends_with("\r\n\r\nsource=x"));
  }
}

TEST(Judge, RawServerStopsWhileClientsHoldConnections) {
  auto started = Clock::now();
  // Declared outside the scope so the client ends of the sockets outlive the server.
  std::vector<int> held;
  {
    RawServer raw(RawAction::writeAndHold("HTTP/1.1 200 OK\r\n"));
    for (int i = 0; i < 3; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(raw.port()));
      ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ASSERT_EQ(send(fd, "GET / HTTP/1.1\r\n\r\n", 18, MSG_NOSIGNAL), 18);
      held.push_back(fd);
    }
    // One more that never sends its request: the server is still reading it when it stops.
    int quiet = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(raw.port()));
    ASSERT_EQ(connect(quiet, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    held.push_back(quiet);
    while (raw.connections() < 4) std::this_thread::sleep_for(milliseconds(1));
    started = Clock::now();
  }
  // Stopping must not wait for clients, including the one whose worker is still blocked reading
  // its request.
  EXPECT_LT(Clock::now() - started, milliseconds(1000));
  // The server's end is gone: each held connection reads to its end.
  for (int fd : held) {
    char buffer[64];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
    }
    // 0 means each connection ended cleanly, not with a reset.
    EXPECT_EQ(n, 0);
    close(fd);
  }
}

}  // namespace
}  // namespace support
