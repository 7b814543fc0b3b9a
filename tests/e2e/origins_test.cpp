// Session cookies go back only to where they came from: a session learnt over
// HTTPS is never sent in clear to the same host and port over plain HTTP, and two
// hosts whose names escape to the same file name keep their sessions apart.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/judge_sandbox.hpp"
#include "support/figures.hpp"

namespace {

using cmdtest::Json;
using support::Judge;
using support::Reply;
using support::Request;
using support::RunOptions;
using support::Sandbox;

const std::string kSession = "ck-ORIGIN-7f3a";

Json profileAt(const std::string& name, const std::string& server) {
  return cmdtest::place(name, server, "morvane", 12, "contest");
}

void writeConfig(const Sandbox& s, const std::vector<Json>& profiles) {
  s.writeFile("home/config.json", cmdtest::configText(profiles.front()["name"], profiles));
}

// Answers the contest query, handing out the session cookie when `handOut` is set.
void serveInfo(Judge& judge, bool handOut) {
  judge.on("GET", "/morvane/contest/cli_info_ajax", [handOut](const Request&) {
    Reply reply = cmdtest::json(support::envelope(cmdtest::contestInfo(12).dump()));
    if (handOut) {
      reply.headers.emplace_back("Set-Cookie",
                                 "session=" + kSession + "; Path=/; Secure; HttpOnly");
    }
    return reply;
  });
}

// The Cookie headers of the judge's contest queries, in order.
std::vector<std::string> cookiesSent(const Judge& judge) {
  std::vector<std::string> sent;
  for (const Request& r : judge.requestsTo("cli_info_ajax")) sent.push_back(r.header("Cookie"));
  return sent;
}

// A run that holds the session, counted for the reliability table.
support::RunResult runHolding(const Sandbox& s, const std::vector<std::string>& args,
                              const RunOptions& o = {}) {
  support::figure("canary_runs", 1);
  return s.run(args, o);
}

// The session must not have gone where this Cookie header went.
void expectNotSent(const std::string& cookieHeader) {
  if (cookieHeader.find(kSession) == std::string::npos) return;
  support::figure("canary_hits", 1);
  ADD_FAILURE() << "the session went where it does not belong: " << cookieHeader;
}

// Profiles that name one host and port twice, "secure" over TLS and "clear" in clear, as a
// folder binding or a hand-made profile may name it.
void writeBothSchemes(const Sandbox& s, int port) {
  const std::string address = "127.0.0.1:" + std::to_string(port);
  writeConfig(s,
              {profileAt("secure", "https://" + address), profileAt("clear", "http://" + address)});
}

// A plain listener on the very address the session was learnt on gets no session.
void expectClearRunSendsNoSession(const Sandbox& s, const RunOptions& o, int port) {
  Judge clear(Judge::Scheme::Http, Judge::Certificate::Good, port);
  serveInfo(clear, false);
  auto r = runHolding(s, {"-c", "clear", "info"}, o);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto sent = cookiesSent(clear);
  ASSERT_EQ(sent.size(), 1U);
  expectNotSent(sent[0]);
}

RunOptions trustingTheTestAuthority() {
  RunOptions o;
  o.env = {{"SSL_CERT_FILE", Judge::caFile()}, {"NO_COLOR", "1"}};
  return o;
}

TEST(Secrets, ASessionLearntOverHttpsIsNeverSentInClear) {
  Sandbox s;
  const RunOptions o = trustingTheTestAuthority();
  auto tls = std::make_unique<Judge>(Judge::Scheme::Https);
  const int port = tls->port();
  writeBothSchemes(s, port);

  serveInfo(*tls, true);
  auto r = runHolding(s, {"-c", "secure", "info"}, o);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  tls.reset();
  ASSERT_NO_FATAL_FAILURE(expectClearRunSendsNoSession(s, o, port));

  // Over TLS again, the session is still there.
  tls = std::make_unique<Judge>(Judge::Scheme::Https, Judge::Certificate::Good, port);
  serveInfo(*tls, false);
  r = runHolding(s, {"-c", "secure", "info"}, o);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(cookiesSent(*tls), std::vector<std::string>{"session=" + kSession});
}

TEST(Secrets, AnHttpsSessionInTheSharedFileMovesToItsOwn) {
  // Sessions learnt over HTTPS used to live in the file plain HTTP reads too.
  Sandbox s;
  const RunOptions o = trustingTheTestAuthority();
  auto tls = std::make_unique<Judge>(Judge::Scheme::Https);
  const int port = tls->port();
  const std::string shared = "home/sessions/127.0.0.1_" + std::to_string(port) + "_sys.json";
  writeBothSchemes(s, port);
  s.writeFile(shared, R"({"session":")" + kSession + R"("})");

  serveInfo(*tls, false);
  auto r = runHolding(s, {"-c", "secure", "info"}, o);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(cookiesSent(*tls), std::vector<std::string>{"session=" + kSession});
  EXPECT_FALSE(s.exists(shared));
  EXPECT_EQ(s.readFile("home/sessions/127.0.0.1_" + std::to_string(port) + "_sys_tls.json"),
            R"({"session":")" + kSession + R"("})");
  tls.reset();
  expectClearRunSendsNoSession(s, o, port);
}

TEST(Secrets, HostsThatEscapeAlikeKeepTheirSessionsApart) {
  // Every name under .localhost reaches 127.0.0.1 without the resolver, so one
  // judge serves both hosts. "_" and "~" both become "_" in a file name.
  Judge judge;
  const std::string port = std::to_string(judge.port());
  const struct {
    std::string first;
    std::string second;
  } pairs[] = {
      {"a_b.localhost:" + port, "a~b.localhost:" + port},
      {"a~b.localhost:" + port, "a_b.localhost:" + port},
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.first + " then " + pair.second);
    Sandbox s;
    writeConfig(s, {profileAt("first", "http://" + pair.first),
                    profileAt("second", "http://" + pair.second)});
    const std::size_t before = judge.requestsTo("cli_info_ajax").size();

    serveInfo(judge, true);
    auto r = runHolding(s, {"-c", "first", "info"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    serveInfo(judge, false);
    r = runHolding(s, {"-c", "second", "info"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    r = runHolding(s, {"-c", "first", "info"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    const auto sent = cookiesSent(judge);
    ASSERT_EQ(sent.size(), before + 3);
    expectNotSent(sent[before + 1]);
    EXPECT_EQ(sent[before + 2], "session=" + kSession);
  }
}

}  // namespace
