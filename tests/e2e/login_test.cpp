// The login and logout commands against the substitute judge: the four ways in,
// what is asked and sent, the final checks, and where passwords must never go.

#include "cli/login.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>

#include "client/client.hpp"
#include "e2e/judge_sandbox.hpp"

namespace {

using cmdtest::identity;
using cmdtest::Json;
using cmdtest::JudgeSandbox;
using support::Input;
using support::Request;
using support::RunOptions;

// Feeds `text` through a pipe, so the prompts read these lines without a terminal and nothing is
// echoed into stdout.
RunOptions piped(const std::string& text) {
  RunOptions o;
  o.input = Input::Pipe;
  o.stdinText = text;
  return o;
}

// A reply of the judge's for cli_info_ajax with the given identity (null: not logged in).
Json infoWith(long long cid, const std::string& module, Json who, bool needPassword) {
  // A cid of 0 takes support::defaultInfo without the fixed clocks. Any positive cid takes
  // contestInfo with them.
  Json info = cid > 0 ? cmdtest::contestInfo(cid, module) : support::defaultInfo(0, 0, module);
  info["identity"] = std::move(who);
  info["need_password"] = needPassword;
  return info;
}

// Joins the form fields in the order r.form() yields them. The expectations rely on that order,
// for example "password=hunter2;user_id=bob;".
std::string formOf(const Request& r) {
  std::string text;
  for (const auto& [key, value] : r.form()) text += key + "=" + value + ";";
  return text;
}

// A password must reach the judge in a form body only, and never land in the output or on disk.
void expectPasswordKept(const JudgeSandbox& j, const support::RunResult& r,
                        const std::string& password) {
  EXPECT_EQ(r.out.find(password), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find(password), std::string::npos) << r.err;
  // requestHeads covers every request line, query and header, so the password may appear only in a
  // form body.
  EXPECT_EQ(j.requestHeads().find(password), std::string::npos);
  // Walks every regular file under home, including the cookie jars and config.json.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(j.box.home())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(j.box.readFile(entry.path()).find(password), std::string::npos) << entry.path();
  }
}

TEST(Login, AccountLoginAsksUserIdAndPassword) {
  struct Case {
    const char* what;
    std::string kind;
    long long cid;
    std::string infoPath;
    // When set, the sys jar holds "old" and the judge answers that session as a logged-in alice.
    bool usableSession;  // a stored session that the judge accepts as it stands
  };
  const Case cases[] = {
      {"contest with a usable session: forgotten first", "contest", 12,
       "/morvane/contest/cli_info_ajax", true},
      {"problem set without a session", "problemset", 0, "/morvane/problemset/cli_info_ajax",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JudgeSandbox j;
    j.writeConfig("p", {j.profile("p", c.kind, c.cid)});
    if (c.usableSession) j.plantSession(j.sysJar(), "old");
    // The handler maps the session cookie to an identity. "old" gives alice, the session handed
    // out last by the login routes gives bob, and anything else is nobody with a password needed.
    // It captures j by reference, which is sound because j outlives the run.
    j.serveInfo(c.infoPath, [&j, c](const std::string& session) {
      if (session == "old") {
        return infoWith(c.cid, "morvane", identity("alice", "user", true), false);
      }
      if (j.isNewSession(session)) {
        return infoWith(c.cid, "morvane", identity("bob", "user", true), false);
      }
      return infoWith(c.cid, "morvane", nullptr, true);
    });

    // The spaces around " bob " are trimmed before sending, as the form check below shows.
    auto r = j.box.run({"login"}, piped(" bob \nhunter2\n"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Piped input is not echoed, so both prompts sit on one line, followed by the success line.
    EXPECT_EQ(r.out, "  user id:   password: " + cmdtest::kCheck + "logged in as user bob\n");

    auto logins = j.judge.requestsTo("/morvane/user/login_ajax");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].query, "");
    EXPECT_EQ(formOf(logins[0]), "password=hunter2;user_id=bob;");
    // The old session went before the credentials were sent.
    EXPECT_FALSE(logins[0].hasHeader("Cookie"));
    // After the login, the jar holds exactly the session the judge handed out, and "old" is gone.
    EXPECT_EQ(j.box.readFile(j.sysJar()), R"({"session":")" + j.judge.session() + R"("})");
    EXPECT_EQ(j.judge.requestsTo("contest_auth_ajax").size(), 0u);
    // There are two info queries, one before the login and one after it to confirm the identity.
    EXPECT_EQ(j.judge.requestsTo("cli_info_ajax").size(), 2u);
    expectPasswordKept(j, r, "hunter2");
  }
}

TEST(Login, JoinedAccountNotInContestIsAskedOnlyTheContestPassword) {
  JudgeSandbox j;
  j.writeConfig("c12", {j.profile("c12", "contest", 12)});
  j.plantSession(j.sysJar(), "old");
  // alice counts as joined only on the session the login routes handed out last. On "old" she is
  // logged in but not in the contest, which is why only the contest password is prompted for.
  j.serveInfo("/morvane/contest/cli_info_ajax", [&j](const std::string& session) {
    return infoWith(12, "morvane", identity("alice", "user", j.isNewSession(session)), true);
  });

  auto r = j.box.run({"login"}, piped("open sesame\n"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "  contest password: " + cmdtest::kCheck + "logged in as user alice\n");

  auto auths = j.judge.requestsTo("/morvane/contest/contest_auth_ajax");
  ASSERT_EQ(auths.size(), 1u);
  EXPECT_EQ(auths[0].query, "cid=12");
  // The whole line is sent as the contest password, inner space included.
  EXPECT_EQ(formOf(auths[0]), "contest_pass=open sesame;");
  // The logged-in session is kept, not forgotten.
  EXPECT_EQ(cmdtest::sessionOf(auths[0]), "old");
  EXPECT_TRUE(j.judge.requestsTo("login_ajax").empty());
  EXPECT_EQ(j.judge.requestsTo("cli_info_ajax").size(), 3u);
  expectPasswordKept(j, r, "open sesame");
}

TEST(Login, TeamContestTriesPasswordlessEntryFirst) {
  const std::string teamLine = cmdtest::kCheck + "logged in as team t07  Seven Dwarfs\n";
  struct Case {
    const char* what;
    bool granted;
    std::string input;
    std::string out;
  };
  const Case cases[] = {
      {"granted: no prompt at all", true, "",
       cmdtest::kCheck + "logged in without password (this computer's IP is registered)\n" +
           teamLine},
      {"refused: the judge's message, then the team account", false, "t07\nteam-secret\n",
       "  passwordless login not available: 10.1.2.3 is not registered ask the staff\n"
       "  team id:   password: " +
           teamLine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JudgeSandbox j;
    j.writeConfig("c12", {j.profile("c12", "cpc", 12, "cpcsys")});
    // Before any login the judge reports nobody. Once the new session arrives, it reports team
    // t07.
    j.serveInfo("/cpcsys/contest/cli_info_ajax", [&j](const std::string& session) {
      if (!j.isNewSession(session)) return infoWith(12, "cpcsys", nullptr, true);
      return infoWith(12, "cpcsys", identity("t07", "team", true, "Seven Dwarfs"), true);
    });
    // Only the refusing case overrides the passwordless route. The granted case relies on the
    // judge's default reply for it.
    if (!c.granted) {
      j.judge.on("POST", "/cpcsys/contest/contest_auth_passwordless_ajax", [](const Request&) {
        return cmdtest::json(
            support::refusal("<b>10.1.2.3</b> is not registered<br/>ask the staff"));
      });
    }

    // The granted case gives no input at all, so any prompt would find end of file and fail the
    // case.
    auto r = j.box.run({"login"}, c.input.empty() ? RunOptions{} : piped(c.input));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);

    auto tries = j.judge.requestsTo("/cpcsys/contest/contest_auth_passwordless_ajax");
    ASSERT_EQ(tries.size(), 1u);
    EXPECT_EQ(tries[0].query, "cid=12");
    // The passwordless attempt carries only cid in the query and an empty body.
    EXPECT_EQ(tries[0].body, "");
    auto teams = j.judge.requestsTo("/cpcsys/contest/contest_auth_ajax");
    ASSERT_EQ(teams.size(), c.granted ? 0u : 1u);
    if (!c.granted) {
      EXPECT_EQ(formOf(teams[0]), "password=team-secret;team_id=t07;");
      expectPasswordKept(j, r, "team-secret");
    }
    EXPECT_TRUE(j.judge.requestsTo("login_ajax").empty());
    // A team session belongs to its contest alone.
    EXPECT_TRUE(j.box.exists(j.cpcJar(12)));
    // No sys jar is created, so a team login leaves account sessions untouched.
    EXPECT_FALSE(j.box.exists(j.sysJar()));
  }
}

TEST(Login, FailuresEndTheFlowWithTheirMessage) {
  struct Case {
    const char* what;
    std::string kind;
    std::function<Json(const JudgeSandbox&, const std::string& session)> info;
    std::function<void(JudgeSandbox&)> script;  // routes that differ from the defaults
    std::string input;
    std::string out;
    std::string err;
    // The number of POST requests the judge should see, which shows how far the flow got before it
    // stopped.
    std::size_t posts;
  };
  // Nobody is ever logged in and a password is always needed, whatever session the request
  // carries.
  auto nobody = [](const JudgeSandbox&, const std::string&) {
    return infoWith(12, "morvane", nullptr, true);
  };
  auto noRoutes = [](JudgeSandbox&) {};
  // In the refused-password case the input holds two attempts, but posts stays 1. The end-of-input
  // cases send nothing at all. The problem-set case leaves "extra" unread, because it never asks
  // for a contest password after the account login.
  const Case cases[] = {
      {"accepted, but still nobody logged in", "contest", nobody, noRoutes, "bob\npw\n",
       "  user id:   password: ", "login did not take effect", 1},
      {"refused password, no second try", "contest", nobody,
       [](JudgeSandbox& j) {
         j.judge.on("POST", "/morvane/user/login_ajax", [](const Request&) {
           return cmdtest::json(support::refusal("wrong <i>password</i>"));
         });
       },
       "bob\npw\nbob\npw\n", "  user id:   password: ", "wrong password", 1},
      {"input ends at the user id", "contest", nobody, noRoutes, "", "  user id: ", "no input", 0},
      {"input ends at the password", "contest", nobody, noRoutes, "bob",
       "  user id:   password: ", "no input", 0},
      {"team account present but not joined: nothing sent", "cpc",
       [](const JudgeSandbox&, const std::string&) {
         return infoWith(12, "cpcsys", identity("t07", "team", false), true);
       },
       noRoutes, "", "", "logged in as t07, but this account has no access to the contest", 0},
      {"problem set never asks a contest password", "problemset",
       [](const JudgeSandbox& j, const std::string& session) {
         if (!j.isNewSession(session)) return infoWith(0, "morvane", nullptr, true);
         return infoWith(0, "morvane", identity("bob", "user", false), true);
       },
       noRoutes, "bob\npw\nextra\n", "  user id:   password: ",
       "logged in as bob, but this account has no access to the contest", 1},
      {"contest password refused", "contest",
       [](const JudgeSandbox&, const std::string&) {
         return infoWith(12, "morvane", identity("alice", "user", false), true);
       },
       [](JudgeSandbox& j) {
         j.judge.on("POST", "/morvane/contest/contest_auth_ajax", [](const Request&) {
           return cmdtest::json(support::refusal("wrong contest password"));
         });
       },
       "nope\n", "  contest password: ", "wrong contest password", 1},
      {"contest password accepted, still not joined", "contest",
       [](const JudgeSandbox&, const std::string&) {
         return infoWith(12, "morvane", identity("alice", "user", false), true);
       },
       noRoutes, "nope\n", "  contest password: ",
       "logged in as alice, but this account has no access to the contest", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JudgeSandbox j;
    // Only kind cpc uses module cpcsys. Problem sets use cid 0 and the problemset route.
    const std::string module = c.kind == "cpc" ? "cpcsys" : "morvane";
    const bool problemset = c.kind == "problemset";
    j.writeConfig("c12", {j.profile("c12", c.kind, problemset ? 0 : 12, module)});
    // The handler captures a copy of the case's function along with the sandbox by reference.
    const auto info = c.info;
    j.serveInfo("/" + module + (problemset ? "/problemset" : "/contest") + "/cli_info_ajax",
                [&j, info](const std::string& session) { return info(j, session); });
    c.script(j);

    auto r = j.box.run({"login"}, c.input.empty() ? RunOptions{} : piped(c.input));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, c.out);
    // Every failure prints kCross, the message and a newline on stderr, and exits with 1.
    EXPECT_EQ(r.err, cmdtest::kCross + c.err + "\n");
    std::size_t posts = 0;
    // Counts the account login, contest password and passwordless posts together.
    for (const auto& req : j.judge.requests()) posts += req.method == "POST";
    EXPECT_EQ(posts, c.posts);
  }
}

TEST(Login, PasswordIsNotEchoedOnATerminal) {
  JudgeSandbox j;
  j.writeConfig("c12", {j.profile("c12", "contest", 12)});
  j.serveInfo("/morvane/contest/cli_info_ajax", [&j](const std::string& session) {
    return infoWith(12, "morvane",
                    j.isNewSession(session) ? identity("bob", "user", true) : nullptr, false);
  });
  RunOptions o;
  o.input = Input::Pty;
  // With a terminal and TERM set, the output is coloured, as the escape codes in the expected text
  // show.
  o.env = {{"TERM", "xterm"}};
  // Each pair waits for the prompt text, then types the reply into the terminal.
  o.pty = {{"  user id: ", "bob\n"}, {"  password: ", "hunter2\n"}};

  auto r = j.box.run({"login"}, o);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The typed id comes back, the password does not; the line end after it is the program's.
  EXPECT_EQ(support::withoutCarriageReturns(r.out),
            "  user id: bob\n  password: \n\033[32;1m\xE2\x9C\x94 \033[0mlogged in as user "
            "\033[1mbob\033[0m\n");
  ASSERT_EQ(j.judge.requestsTo("login_ajax").size(), 1u);
  EXPECT_EQ(formOf(j.judge.requestsTo("login_ajax")[0]), "password=hunter2;user_id=bob;");
}

TEST(Login, InterruptAtThePasswordPromptEndsTheRunQuietly) {
  JudgeSandbox j;
  j.writeConfig("c12", {j.profile("c12", "contest", 12)});
  j.serveInfo("/morvane/contest/cli_info_ajax",
              [](const std::string&) { return infoWith(12, "morvane", nullptr, false); });
  RunOptions o;
  o.input = Input::Pty;
  // \x03 typed on a terminal raises the interrupt character, so the run is cut off halfway through
  // the password.
  o.pty = {{"  user id: ", "bob\n"}, {"  password: ", "hunt\x03"}};

  auto r = j.box.run({"login"}, o);
  EXPECT_TRUE(support::endedByCtrlC(r)) << r.exitCode << " " << r.signal;
  // The partial password must not appear in the output, and no login request may have been sent.
  EXPECT_EQ(r.out.find("hunt"), std::string::npos) << r.out;
  EXPECT_TRUE(j.judge.requestsTo("login_ajax").empty());
}

TEST(Logout, ForgetsOnlyThisProfilesSession) {
  struct Case {
    const char* what;
    std::string kind;
    bool planted;  // this profile's cookie file exists before
  };
  const Case cases[] = {
      {"contest with a session", "contest", true},
      {"contest without a cookie file", "contest", false},
      {"team contest", "cpc", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JudgeSandbox j;
    j.writeConfig("c12", {j.profile("c12", c.kind, 12)});
    // A cpc profile keeps its session in the contest's jar, and any other kind keeps it in the sys
    // jar. The opposite jar is always planted and must come through untouched.
    const std::string own = c.kind == "cpc" ? j.cpcJar(12) : j.sysJar();
    const std::string other = c.kind == "cpc" ? j.sysJar() : j.cpcJar(12);
    if (c.planted) j.plantSession(own, "mine");
    j.plantSession(other, "theirs");

    auto r = j.box.run({"logout"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The message is the same when no cookie file existed.
    EXPECT_EQ(r.out, "session forgotten for c12\n");
    EXPECT_FALSE(j.box.exists(own));
    EXPECT_EQ(j.box.readFile(other), R"({"session":"theirs"})");
    // Logging out is local: the judge hears nothing.
    EXPECT_TRUE(j.judge.requests().empty());
  }
}

TEST(Logout, CookieFileThatCannotBeDeletedIsAnError) {
  JudgeSandbox j;
  j.writeConfig("c12", {j.profile("c12", "contest", 12)});
  // A file inside a directory at the jar's path makes the removal fail. The directory and its
  // content are left in place.
  j.box.writeFile(j.sysJar() + "/keep", "x");

  auto r = j.box.run({"logout"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            cmdtest::kCross + "remove " + j.box.root() + "/" + j.sysJar() + ": is a directory\n");
  EXPECT_TRUE(j.box.exists(j.sysJar() + "/keep"));
}

// In-process, because no command that calls it exists yet: the caller's client must carry the
// session that the login stored, not the cookies it held before.
TEST(EnsureLogin, CallerTakesTheSessionTheLoginStored) {
  JudgeSandbox j;
  ::setenv("TARNWICK_HOME", j.box.home().c_str(), 1);
  j.serveInfo("/cpcsys/contest/cli_info_ajax", [&j](const std::string& session) {
    if (!j.isNewSession(session)) return infoWith(12, "cpcsys", nullptr, true);
    return infoWith(12, "cpcsys", identity("t07", "team", true), true);
  });
  config::Config cfg;
  // This builds a cpc profile on module cpcsys for contest 12 in memory. No config.json is written
  // for it.
  config::Profile& prof = cfg.profileFor(j.server(), "cpcsys", 12, "cpc");
  auto caller = client::newClient(prof, j.box.home());
  ASSERT_TRUE(caller);

  auto info = cli::ensureLogin(prof, *caller, 0);
  ::unsetenv("TARNWICK_HOME");
  ASSERT_TRUE(info) << info.error().message;
  ASSERT_TRUE(info->identity);
  EXPECT_EQ(info->identity->id, "t07");
  auto queries = j.judge.requestsTo("cli_info_ajax");
  ASSERT_EQ(queries.size(), 4u);  // the caller's, the login's two, the caller's again
  EXPECT_EQ(cmdtest::sessionOf(queries.back()), j.judge.session());
  // The caller's own client now holds the new session, not the cookies it started with.
  EXPECT_EQ(caller->cookies().at("session"), j.judge.session());
}

// No info route is set up through serveInfo, so the judge's default reply answers. A single
// request means that reply was taken as usable and no login followed.
TEST(EnsureLogin, UsableSessionSendsOneQuery) {
  JudgeSandbox j;
  ::setenv("TARNWICK_HOME", j.box.home().c_str(), 1);
  config::Config cfg;
  config::Profile& prof = cfg.profileFor(j.server(), "morvane", 0, "problemset");
  auto caller = client::newClient(prof, j.box.home());
  ASSERT_TRUE(caller);

  auto info = cli::ensureLogin(prof, *caller, 1000);
  ::unsetenv("TARNWICK_HOME");
  ASSERT_TRUE(info) << info.error().message;
  ASSERT_EQ(j.judge.requests().size(), 1u);
  // The second argument of ensureLogin arrives as pid=1000 in the query.
  EXPECT_EQ(j.judge.requests()[0].query, "pid=1000");
}

}  // namespace
