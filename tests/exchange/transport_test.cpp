// The judge client against the substitute judge: what goes over the wire, what
// comes back, and how the session cookies and their file follow the replies.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "client/client.hpp"
#include "support/judge.hpp"
#include "support/raw_server.hpp"

namespace {

using client::Client;
using support::Judge;
using support::RawAction;
using support::RawServer;
using support::Reply;
using support::Request;
using Clock = std::chrono::steady_clock;

// Builds a reply with the body exactly as given and status 200 unless another is passed; no
// envelope is added, so cases can send HTML, empty, null or malformed bodies.
Reply json(std::string body, int status = 200) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Wraps the data in the judge's envelope; the default "{}" is enough for calls whose data the test
// does not read.
Reply accepted(const std::string& dataJson = "{}") { return json(support::envelope(dataJson)); }

// Masks with 07777 to keep the permission, setuid, setgid and sticky bits and drop the file-type
// bits, so a regular file with mode 0100600 gives 0600. A file that cannot be stat'ed gives 0,
// which never equals an expected mode.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Turns an absent file into the text "<missing>" so cases can compare presence and content as one
// string.
std::string fileText(const std::string& path) {
  auto data = base::readFile(path);
  return data ? *data : "<missing>";
}

// A home folder of its own for each test (through TARNWICK_HOME) and a judge.
class ClientExchange : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX with unique characters and creates the folder, so every test gets
  // a fresh home; TARNWICK_HOME points the client at it.
  void SetUp() override {
    char tmpl[] = "/tmp/tarnwick-exchange-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    ::setenv("TARNWICK_HOME", home().c_str(), 1);
    // These values show up in every expected request: module "morvane" is the first path segment
    // and cid 12 becomes "cid=12" in contest queries.
    prof_.name = "c12";
    prof_.server = judge_.server();
    prof_.module = "morvane";
    prof_.kind = "contest";
    prof_.cid = 12;
  }
  // The variable is unset before the folder is removed, so nothing that runs afterwards is left
  // pointing at a deleted home.
  void TearDown() override {
    ::unsetenv("TARNWICK_HOME");
    std::filesystem::remove_all(root_);
  }

  std::string home() const { return root_ + "/home"; }
  std::string jar() const {
    return home() + "/sessions/127.0.0.1_" + std::to_string(judge_.port()) + "_sys.json";
  }
  // Writes a cookie file with the same modes (folder 0700, file 0600) that the cookie test expects
  // after the client writes one itself.
  void plantJar(const std::string& text) const {
    ASSERT_FALSE(base::makeDirs(home() + "/sessions", 0700));
    ASSERT_FALSE(base::writeFileAtomic(jar(), text, 0600));
  }
  // Each client gets the per-test home; a failed construction is recorded with its message.
  Client newClient(const config::Profile& prof) const {
    auto c = client::newClient(prof, home());
    EXPECT_TRUE(c) << c.error().message;
    return std::move(c).value();
  }
  Client newClient() const { return newClient(prof_); }

  std::string root_;
  // Members are built before SetUp runs, so the judge already has its address when SetUp copies it
  // into the profile.
  Judge judge_;
  config::Profile prof_;
};

// Each case makes exactly one call and checks the request line, the form and the complete set of
// header names, so an extra header fails the case as surely as a missing one.
TEST_F(ClientExchange, SendsEachEndpointWithItsAddressFormAndHeaders) {
  const std::pair<const char*, const char*> routes[] = {
      {"GET", "/morvane/contest/cli_info_ajax"},
      {"GET", "/morvane/problemset/cli_info_ajax"},
      {"GET", "/morvane/contest/cli_solution_ajax"},
      {"POST", "/morvane/contest/resdetail_ajax"},
      {"POST", "/morvane/status/resdetail_ajax"},
      {"POST", "/morvane/contest/contest_auth_passwordless_ajax"},
      {"POST", "/morvane/contest/contest_auth_ajax"},
      {"POST", "/morvane/user/login_ajax"},
  };
  // Every route answers with an accepted envelope so that each operation reports success.
  for (const auto& [method, path] : routes) {
    judge_.on(method, path, [](const Request&) { return accepted(); });
  }
  // The solution id comes back as the string "77"; the submit case expects the number 77, so the
  // client converts it.
  judge_.on("POST", "/morvane/contest/submit_ajax",
            [](const Request&) { return accepted(R"({"solution_id":"77"})"); });

  // A problem-set profile has no contest: its cases expect no cid in the query and the problemset
  // or status path segment.
  config::Profile problemset = prof_;
  problemset.kind = "problemset";
  problemset.cid = 0;

  struct Case {
    const char* what;
    const config::Profile* prof;
    std::function<bool(Client&)> run;  // true when the operation succeeded
    std::string method;
    std::string path;
    std::string query;
    std::optional<std::string> body;  // absent: no form
  };
  const Case cases[] = {
      {"info with a problem", &prof_, [](Client& c) { return c.info(7).ok(); }, "GET",
       "/morvane/contest/cli_info_ajax", "cid=12&pid=7", std::nullopt},
      {"info", &prof_, [](Client& c) { return c.info(0).ok(); }, "GET",
       "/morvane/contest/cli_info_ajax", "cid=12", std::nullopt},
      {"info without a contest", &problemset, [](Client& c) { return c.info(0).ok(); }, "GET",
       "/morvane/problemset/cli_info_ajax", "", std::nullopt},
      {"solution 0", &prof_, [](Client& c) { return c.solution(0).ok(); }, "GET",
       "/morvane/contest/cli_solution_ajax", "cid=12&sid=0", std::nullopt},
      {"compile details", &prof_, [](Client& c) { return c.ceInfo(5).ok(); }, "POST",
       "/morvane/contest/resdetail_ajax", "cid=12", "solution_id=5"},
      {"problem-set compile details", &problemset, [](Client& c) { return c.ceInfo(5).ok(); },
       "POST", "/morvane/status/resdetail_ajax", "", "solution_id=5"},
      {"empty form", &prof_,
       [](Client& c) { return c.post("contest_auth_passwordless_ajax", {}).ok(); }, "POST",
       "/morvane/contest/contest_auth_passwordless_ajax", "cid=12", ""},
      {"team login", &prof_,
       [](Client& c) {
         // The expected body shows the form encoding: keys in sorted order (password before
         // team_id), a space as '+', and '&', '=' and '+' percent-encoded, so "p&w=+" becomes
         // "p%26w%3D%2B".
         return c.post("contest_auth_ajax", {{"team_id", {"t 1"}}, {"password", {"p&w=+"}}}).ok();
       },
       "POST", "/morvane/contest/contest_auth_ajax", "cid=12", "password=p%26w%3D%2B&team_id=t+1"},
      {"submit", &prof_,
       [](Client& c) {
         // The keys come out sorted here as well (language, pid, source), and "()", "{}" and the
         // newline in the source are percent-encoded.
         auto run = c.submit("A", 3, "int main(){}\n");
         return run.ok() && *run == 77;
       },
       "POST", "/morvane/contest/submit_ajax", "cid=12",
       "language=3&pid=A&source=int+main%28%29%7B%7D%0A"},
      {"user login", &prof_,
       [](Client& c) { return !c.loginSystem("user@x", "p\xc3\xa9").has_value(); }, "POST",
       "/morvane/user/login_ajax", "", "password=p%C3%A9&user_id=user%40x"},
  };
  // Counting requests from before the call shows that this operation sent exactly one request,
  // whatever earlier cases left in the judge's log.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Client client = newClient(*c.prof);
    const std::size_t before = judge_.requests().size();
    EXPECT_TRUE(c.run(client));
    const auto requests = judge_.requests();
    ASSERT_EQ(requests.size(), before + 1);
    const Request& r = requests.back();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.query, c.query);
    // The expected Referer is the full URL including the query, and Origin is the bare server.
    const std::string url = judge_.server() + c.path + (c.query.empty() ? "" : "?" + c.query);
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("X-Requested-With"), "XMLHttpRequest");
    EXPECT_EQ(r.header("Origin"), judge_.server());
    EXPECT_EQ(r.header("Referer"), url);
    EXPECT_EQ(r.header("User-Agent"), "tarnwick/" TARNWICK_VERSION);
    // No cookie file was planted and no reply has set a cookie, so no Cookie header may appear.
    EXPECT_FALSE(r.hasHeader("Cookie"));
    EXPECT_FALSE(r.hasHeader("Expect"));
    // Header names are compared in lower case because HTTP names ignore case; got is lowered the
    // same way below.
    std::set<std::string> want = {"accept",  "host",       "origin",
                                  "referer", "user-agent", "x-requested-with"};
    // A form is sent even when it is empty: the empty-form case expects a Content-Type and a
    // Content-Length of 0.
    if (c.body) {
      EXPECT_EQ(r.body, *c.body);
      EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded; charset=UTF-8");
      EXPECT_EQ(r.header("Content-Length"), std::to_string(c.body->size()));
      want.insert({"content-type", "content-length"});
    } else {
      // Without a form there is no body and no Content-Type; Content-Length is not in want either,
      // so it must be absent too.
      EXPECT_EQ(r.body, "");
      EXPECT_FALSE(r.hasHeader("Content-Type"));
    }
    std::set<std::string> got;
    for (const auto& [name, value] : r.headers) got.insert(base::asciiLower(name));
    EXPECT_EQ(got, want);
  }
}

// Cookies from Set-Cookie go into memory and into the JSON file. The file holds compact JSON with
// its keys sorted, and the next request sends the cookies sorted by name and joined by "; ".
TEST_F(ClientExchange, FollowsSetCookieIntoMemoryAndFile) {
  struct Case {
    const char* what;
    std::string planted;  // empty: no cookie file
    std::vector<std::string> setCookies;
    std::string fileAfter;     // "<missing>" when there is none
    std::string cookieHeader;  // of the next request; empty: none sent
  };
  // The planted file is spaced and unordered on purpose: a case that expects it unchanged proves
  // the client did not rewrite it.
  const std::string planted = R"({ "sid" : "old", "keep":"1" })";
  const Case cases[] = {
      {"no cookies, no file", "", {}, "<missing>", ""},
      {"new session",
       "",
       {"sid=abc; Path=/; HttpOnly", "lang=en; Max-Age=3600"},
       R"({"lang":"en","sid":"abc"})",
       "lang=en; sid=abc"},
      {"reply without cookies leaves the file alone", planted, {}, planted, "keep=1; sid=old"},
      {"broken cookies do not count", planted, {"bad name=x", "x=\"y"}, planted, "keep=1; sid=old"},
      {"cleared by Max-Age", planted, {"sid=old; Max-Age=0"}, R"({"keep":"1"})", "keep=1"},
      {"cleared to nothing", R"({"sid":"old"})", {"sid=deleted"}, "{}", ""},
  };
  // The home is wiped for every case so one case's file cannot leak into the next; the handler
  // captures the case by reference, and the case outlives the loop body.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    std::filesystem::remove_all(home(), ignored);
    if (!c.planted.empty()) plantJar(c.planted);
    judge_.on("GET", "/morvane/contest/cli_info_ajax", [&c](const Request&) {
      Reply r = accepted();
      for (const auto& v : c.setCookies) r.headers.emplace_back("Set-Cookie", v);
      return r;
    });
    Client client = newClient();
    ASSERT_TRUE(client.info(0));
    EXPECT_EQ(fileText(jar()), c.fileAfter);
    // The modes are checked only when the client itself wrote new content; a missing or untouched
    // file proves nothing about the client's modes.
    if (c.fileAfter != "<missing>" && c.fileAfter != c.planted) {
      EXPECT_EQ(modeOf(jar()), 0600u);
      EXPECT_EQ(modeOf(home() + "/sessions"), 0700u);
    }
    // A second request without Set-Cookie shows what the client now sends from memory.
    judge_.on("GET", "/morvane/contest/cli_info_ajax", [](const Request&) { return accepted(); });
    ASSERT_TRUE(client.info(0));
    const Request last = judge_.requests().back();
    EXPECT_EQ(last.header("Cookie"), c.cookieHeader);
    // An empty expected value means no Cookie header at all, not a header with an empty value.
    EXPECT_EQ(last.hasHeader("Cookie"), !c.cookieHeader.empty());
  }
}

// The redirect's Set-Cookie, with its name in lower case, is still applied: sid is dropped from
// memory and from the file. Exactly one request and none to the login path show that the Location
// was not followed.
TEST_F(ClientExchange, RedirectKeepsItsCookieChangesAndIsNotFollowed) {
  plantJar(R"({"keep":"1","sid":"abc"})");
  judge_.on("GET", "/morvane/contest/cli_info_ajax", [](const Request&) {
    Reply r = json("<html>moved</html>", 302);
    r.contentType = "text/html";
    r.headers = {{"Location", "/morvane/login"}, {"set-cookie", "sid=deleted; Max-Age=0"}};
    return r;
  });
  Client client = newClient();
  auto info = client.info(0);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().message, "permission denied or not logged in (server redirected)");
  EXPECT_TRUE(info.error().is(client::kRedirected));
  EXPECT_EQ(client.cookies(), (std::map<std::string, std::string>{{"keep", "1"}}));
  EXPECT_EQ(fileText(jar()), R"({"keep":"1"})");
  EXPECT_EQ(judge_.requests().size(), 1u);
  EXPECT_TRUE(judge_.requestsTo("login").empty());
}

// Success depends on the JSON envelope, not the HTTP status: a 500 carrying an envelope succeeds,
// while any status from 300 to 399 is a redirect error even when an envelope comes with it.
TEST_F(ClientExchange, JudgesRepliesByEnvelopeNotStatus) {
  constexpr std::size_t kCap = 4 * 1024 * 1024;
  // An envelope of exactly the cap, and the same one byte longer.
  const std::string head = R"({"code":1,"msg":")";
  // The 17-byte head, the filler and the closing two characters add up to exactly 4194304 bytes;
  // overCap has one more filler byte.
  const std::string atCap = head + std::string(kCap - head.size() - 2, 'x') + "\"}";
  const std::string overCap = head + std::string(kCap - head.size() - 1, 'x') + "\"}";
  // This suffix ends every error for a reply that is not an envelope.
  const std::string unexpected = "; is the address right and the OJ new enough?";
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string contentType;
    std::string error;  // empty: call succeeds
    std::string code = "";
    std::string msg = "";
  };
  const Case cases[] = {
      {"HTML error page", 404, "<html><body>Not Found</body></html>", "text/html",
       "unexpected response from server (HTTP 404)" + unexpected},
      {"server error with an accepted envelope", 500, support::envelope("{}"), "application/json",
       "", "1"},
      {"refusal with a status", 403, support::refusal("<b>not</b> allowed<br/>here  "),
       "application/json", "", "0", "not allowed here"},
      {"null body", 200, "null", "application/json", "", "", ""},
      {"empty body", 200, "", "application/json",
       "unexpected response from server (HTTP 200)" + unexpected},
      {"message of the wrong type", 200, R"({"code":1,"msg":{}})", "application/json",
       "unexpected response from server (HTTP 200)" + unexpected},
      {"body at the cap", 200, atCap, "application/json", "", "1",
       std::string(kCap - head.size() - 2, 'x')},
      {"body over the cap", 200, overCap, "application/json",
       "unexpected response from server (HTTP 200)" + unexpected},
      {"redirect status without a Location", 300, support::envelope("{}"), "application/json",
       "permission denied or not logged in (server redirected)"},
      {"last redirect status", 399, support::envelope("{}"), "application/json",
       "permission denied or not logged in (server redirected)"},
  };
  // Each case replaces the handler, and every case uses a new client.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    judge_.on("GET", "/morvane/contest/cli_info_ajax", [&c](const Request&) {
      Reply r = json(c.body, c.status);
      r.contentType = c.contentType;
      return r;
    });
    Client client = newClient();
    // call returns the raw envelope with code and msg as strings, which is why the refusal case
    // expects "0" and the null body expects both empty.
    auto reply = client.call("GET", "/morvane/contest/cli_info_ajax", std::nullopt, std::nullopt);
    if (!c.error.empty()) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().message, c.error);
      // The error kind follows the status alone: 300 to 399 inclusive is a redirect, and anything
      // else that fails is not an envelope.
      EXPECT_TRUE(reply.error().is(c.status >= 300 && c.status <= 399 ? client::kRedirected
                                                                      : client::kNotEnvelope));
      continue;
    }
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->code, c.code);
    EXPECT_EQ(reply->msg, c.msg);
  }
}

TEST_F(ClientExchange, SendsALargeFormWithoutAskingToContinue) {
  // The raw server records the request bytes exactly as received, sends the canned reply and
  // closes.
  RawServer raw(RawAction::writeAndClose(support::httpReply(200, support::envelope("{}"))));
  config::Profile prof = prof_;
  prof.server = raw.server();
  Client client = newClient(prof);
  // Large enough that libcurl would otherwise send "Expect: 100-continue" and wait.
  const std::string source(2 * 1024 * 1024, 'p');
  auto reply = client.post("print_code_ajax", {{"source", {source}}});
  ASSERT_TRUE(reply) << reply.error().message;
  const auto sent = raw.requests();
  ASSERT_EQ(sent.size(), 1u);
  // The header block ends at the first blank line; searching for "\r\nexpect:" in lower case
  // catches the header at a line start in any spelling.
  const std::string head = sent[0].substr(0, sent[0].find("\r\n\r\n"));
  EXPECT_EQ(base::asciiLower(head).find("\r\nexpect:"), std::string::npos) << head;
  // The whole form arrived after the headers, without the server sending any interim reply.
  EXPECT_TRUE(sent[0].ends_with("\r\n\r\nsource=" + source));
}

TEST_F(ClientExchange, UsesWhatArrivedWhenTheBodyIsCutShort) {
  // The reply promises more than it sends before closing: the read fails, and the
  // part that did arrive is still judged as the body.
  RawServer raw(RawAction::writeAndClose(
      support::httpReply(200, R"({"code":1,"msg":"partial"})",
                         {{"Content-Type", "application/json"}, {"Content-Length", "500"}})));
  config::Profile prof = prof_;
  prof.server = raw.server();
  Client client = newClient(prof);
  // Content-Length promises 500 bytes but far fewer arrive; the message still decodes from the
  // part that did.
  auto reply = client.call("GET", "/morvane/contest/cli_info_ajax", std::nullopt, std::nullopt);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->msg, "partial");
}

// The refusal arrives differently per operation: loginSystem returns it as a value, submit returns
// it as an error. Both carry kRefused, and their HTML is reduced to plain text.
TEST_F(ClientExchange, ReportsTheRefusalOfEachOperation) {
  judge_.on("POST", "/morvane/user/login_ajax",
            [](const Request&) { return json(support::refusal("wrong<br>password")); });
  judge_.on("POST", "/morvane/contest/submit_ajax",
            [](const Request&) { return json(support::refusal("<p>contest ended</p>")); });
  Client client = newClient();
  auto login = client.loginSystem("u", "p");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->message, "wrong password");
  EXPECT_TRUE(login->is(client::kRefused));
  auto run = client.submit("A", 1, "x");
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message, "contest ended");
  EXPECT_TRUE(run.error().is(client::kRefused));
}

TEST_F(ClientExchange, GivesUpOnASilentServerAtTheLimit) {
  RawServer silent(RawAction::silent());
  config::Profile prof = prof_;
  prof.server = silent.server();
  Client client = newClient(prof);
  // A one-second limit against a server that accepts and never answers; the 900 to 2500 ms bounds
  // show the limit is applied and leave room for scheduling.
  client.setLimitForTesting(std::chrono::milliseconds(1000));
  const auto start = Clock::now();
  auto info = client.info(0);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(info);
  // Transport errors start with "cannot reach", the server and ": ", followed by the underlying
  // detail.
  EXPECT_TRUE(info.error().message.starts_with("cannot reach " + silent.server() + ": "))
      << info.error().message;
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::milliseconds(2500));
}

TEST_F(ClientExchange, ReportsAResetConnection) {
  RawServer reset(RawAction::reset());
  config::Profile prof = prof_;
  prof.server = reset.server();
  Client client = newClient(prof);
  auto info = client.info(0);
  ASSERT_FALSE(info);
  EXPECT_TRUE(info.error().message.starts_with("cannot reach " + reset.server() + ": "))
      << info.error().message;
  EXPECT_TRUE(info.error().is(client::kTransportFailure));
}

TEST_F(ClientExchange, ReportsANameThatDoesNotResolve) {
  config::Profile prof = prof_;
  // Names under .invalid are reserved never to resolve, so this failure does not depend on the
  // network.
  prof.server = "http://no-such-host.invalid";
  Client client = newClient(prof);
  auto info = client.info(0);
  ASSERT_FALSE(info);
  EXPECT_TRUE(info.error().message.starts_with("cannot reach http://no-such-host.invalid: "))
      << info.error().message;
  EXPECT_TRUE(info.error().is(client::kTransportFailure));
}

TEST_F(ClientExchange, RefusesHugeReplyHeaders) {
  judge_.on("GET", "/morvane/contest/cli_info_ajax", [](const Request&) {
    Reply r = accepted();
    // Forty headers of 8000 bytes give 320000 bytes of header data. The client refuses the reply,
    // and the Set-Cookie placed after them never reaches the cookie store.
    for (int i = 0; i < 40; ++i)
      r.headers.emplace_back("X-Filler-" + std::to_string(i), std::string(8000, 'f'));
    r.headers.emplace_back("Set-Cookie", "sid=abc");
    return r;
  });
  Client client = newClient();
  auto info = client.info(0);
  ASSERT_FALSE(info);
  EXPECT_TRUE(info.error().message.starts_with("cannot reach ")) << info.error().message;
  EXPECT_TRUE(client.cookies().empty());
}

// Two clients and four requests still use a single connection, so the connection is shared by
// every client in the process.
TEST_F(ClientExchange, KeepsOneConnectionForTheWholeRun) {
  Client first = newClient();
  Client second = newClient();
  ASSERT_TRUE(first.info(0));
  ASSERT_TRUE(second.solution(1));
  ASSERT_TRUE(first.info(0));
  ASSERT_TRUE(second.info(0));
  EXPECT_EQ(judge_.connections(), 1);
}

class ClientTls : public ClientExchange {
 protected:
  // The HTTPS judge replaces the plain one in the profile. SSL_CERT_DIR is cleared so that
  // SSL_CERT_FILE alone decides trust; both are saved first.
  void SetUp() override {
    ClientExchange::SetUp();
    prof_.server = tls_.server();
    const char* file = std::getenv("SSL_CERT_FILE");
    const char* dir = std::getenv("SSL_CERT_DIR");
    if (file) keepFile_ = file;
    if (dir) keepDir_ = dir;
    ::unsetenv("SSL_CERT_DIR");
  }
  void TearDown() override {
    if (keepFile_)
      ::setenv("SSL_CERT_FILE", keepFile_->c_str(), 1);
    else
      ::unsetenv("SSL_CERT_FILE");
    // SSL_CERT_DIR is put back only if it had a value, since SetUp already removed it.
    if (keepDir_) ::setenv("SSL_CERT_DIR", keepDir_->c_str(), 1);
    ClientExchange::TearDown();
  }

  Judge tls_{Judge::Scheme::Https};
  std::optional<std::string> keepFile_;
  std::optional<std::string> keepDir_;
};

TEST_F(ClientTls, TrustsOnlyTheConfiguredAuthority) {
  struct Step {
    const char* caFile;  // nullptr: unset
    bool works;
  };
  // ca must outlive steps, which hold its c_str pointer.
  const std::string ca = Judge::caFile();
  // The last step checks that a connection made with the test authority is not
  // reused once that authority is no longer trusted.
  const Step steps[] = {{nullptr, false}, {ca.c_str(), true}, {nullptr, false}};
  // Unset, then the test authority, then unset again: the last failure shows that a connection
  // made while the authority was trusted is not reused without it.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.caFile ? s.caFile : "no SSL_CERT_FILE");
    if (s.caFile)
      ::setenv("SSL_CERT_FILE", s.caFile, 1);
    else
      ::unsetenv("SSL_CERT_FILE");
    Client client = newClient();
    auto info = client.info(0);
    ASSERT_EQ(info.ok(), s.works) << (info ? "" : info.error().message);
    if (!s.works) {
      EXPECT_TRUE(info.error().message.starts_with("cannot reach " + tls_.server() + ": "))
          << info.error().message;
    }
  }
}

}  // namespace
