// Secrets stay where they belong, in every command and on every failing path:
// a password typed at a prompt reaches the judge in a form body only, and
// session cookies live in the cookie files and the Cookie header only. Canary
// values are planted and typed, then looked for everywhere else.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/judge_sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using cmdtest::identity;
using cmdtest::Json;
using cmdtest::JudgeSandbox;
using support::Input;
using support::PtyStep;
using support::Reply;
using support::Request;
using support::RunOptions;
using support::RunResult;

const std::string kPassword = "pw-CANARY-93e1";
const std::string kCookiePrefix = "ck-CANARY-";
const std::string kPlanted = kCookiePrefix + "planted";
const std::string kStale = kCookiePrefix + "stale";  // a session the judge no longer accepts
const std::string kTracker = kCookiePrefix + "tracker";
const std::string kFromLogin = kCookiePrefix + "login";

// Every canary is found by this one text: the password's and the cookies' share it.
const std::string kCanary = "CANARY";

// A judge that knows who is logged in from the session cookie: the planted and
// login-issued canary sessions are accepted, the stale one is not. A contest
// password turns "joined" on for the morvane contest.
class SecretJudge {
 public:
  explicit SecretJudge(JudgeSandbox& j) : j_(j) {
    for (const std::string module : {"morvane", "cpcsys"}) {
      j.judge.on("GET", "/" + module + "/contest/cli_info_ajax",
                 [this, module](const Request& r) { return info(r, module); });
    }
    j.judge.on("POST", "/morvane/user/login_ajax", [this](const Request& r) {
      return loginReply(r.form().count("password") &&
                        r.form().find("password")->second == kPassword);
    });
    j.judge.on("POST", "/cpcsys/contest/contest_auth_passwordless_ajax",
               [](const Request&) { return cmdtest::json(support::refusal("not registered")); });
    j.judge.on("POST", "/cpcsys/contest/contest_auth_ajax", [this](const Request& r) {
      return loginReply(r.form().count("password") &&
                        r.form().find("password")->second == kPassword);
    });
    j.judge.on("POST", "/morvane/contest/contest_auth_ajax", [this](const Request& r) {
      const bool right =
          r.form().count("contest_pass") && r.form().find("contest_pass")->second == kPassword;
      if (right) {
        std::lock_guard<std::mutex> lock(m_);
        joined_ = true;
      }
      return cmdtest::json(right ? support::envelope("null") : support::refusal("no"));
    });
  }

  // Contest accounts are not joined until they give the contest password.
  void needContestPassword() {
    std::lock_guard<std::mutex> lock(m_);
    joined_ = false;
  }

 private:
  static bool accepted(const std::string& session) {
    return session.rfind(kCookiePrefix, 0) == 0 && session != kStale;
  }

  Reply info(const Request& r, const std::string& module) {
    Json body = cmdtest::contestInfo(12, module);
    const std::string session = cmdtest::sessionOf(r);
    bool joined;
    {
      std::lock_guard<std::mutex> lock(m_);
      joined = joined_;
    }
    if (!accepted(session)) {
      body["identity"] = nullptr;
      body["need_password"] = true;
    } else if (module == "cpcsys") {
      body["identity"] = identity("t07", "team", true, "Seven Dwarfs");
      body["print"] = true;
    } else {
      body["identity"] = identity("alice", "user", joined);
      body["need_password"] = !joined;
    }
    Reply reply = cmdtest::json(support::envelope(body.dump()));
    // A tracking cookie on every reply, so cookie files are written on every path.
    reply.headers.emplace_back("Set-Cookie", "track=" + kTracker + "; Path=/");
    return reply;
  }

  static Reply loginReply(bool right) {
    if (!right) return cmdtest::json(support::refusal("wrong password"));
    Reply reply = cmdtest::json(support::envelope("null"));
    reply.headers.emplace_back("Set-Cookie", "session=" + kFromLogin + "; Path=/; HttpOnly");
    return reply;
  }

  JudgeSandbox& j_;
  std::mutex m_;
  bool joined_ = true;
};

struct Case {
  const char* what;
  std::function<void(JudgeSandbox&, SecretJudge&)> setUp;
  std::vector<std::string> args;
  std::string typed;  // piped to stdin, or the answers on a terminal
  int exitCode;
  bool terminal = false;
};

// The two profiles every case starts from, and both cookie files planted.
void standard(JudgeSandbox& j, const std::string& current, const std::string& session) {
  Json contest = j.profile("cup", "contest", 12);
  contest["recent"] = {1001, 1002};
  j.writeConfig(current, {contest, j.profile("team", "cpc", 12, "cpcsys")});
  const std::string jar = R"({"session":")" + session + R"(","track":")" + kTracker + R"("})";
  j.box.writeFile(j.sysJar(), jar);
  j.box.writeFile(j.cpcJar(12), jar);
}

auto loggedIn(const std::string& current = "cup") {
  return [current](JudgeSandbox& j, SecretJudge&) { standard(j, current, kPlanted); };
}
auto loggedOut(const std::string& current = "cup") {
  return [current](JudgeSandbox& j, SecretJudge&) { standard(j, current, kStale); };
}
auto replyAt(const std::string& method, const std::string& path, int status, std::string body,
             const std::string& current = "cup", const std::string& session = kPlanted) {
  return [=](JudgeSandbox& j, SecretJudge&) {
    standard(j, current, session);
    j.judge.on(method, path, [status, body](const Request&) {
      Reply reply;
      reply.status = status;
      reply.body = body;
      return reply;
    });
  };
}

const std::string kUserAndPassword = "bob\n" + kPassword + "\n";
const std::string kInfoPath = "/morvane/contest/cli_info_ajax";

// Counts one hit, and fails the test with where it was found.
void expectNoCanary(const std::string& where, const std::string& text, const std::string& canary) {
  if (text.find(canary) == std::string::npos) return;
  support::figure("canary_hits", 1);
  ADD_FAILURE() << canary << " found in " << where << ":\n" << text;
}

bool isCookieFile(const JudgeSandbox& j, const fs::path& path) {
  return path.parent_path() == fs::path(j.box.home() + "/sessions") && path.extension() == ".json";
}

void sweep(const JudgeSandbox& j, const RunResult& r) {
  expectNoCanary("stdout", r.out, kCanary);
  expectNoCanary("stderr", r.err, kCanary);
  for (const std::string& root : {j.box.home(), j.box.work()}) {
    if (!fs::exists(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      const std::string text = j.box.readFile(entry.path());
      // Cookie files hold the sessions, never a password.
      expectNoCanary(entry.path(), text, isCookieFile(j, entry.path()) ? kPassword : kCanary);
    }
  }
  for (const auto& req : j.judge.requests()) {
    const std::string where = req.method + " " + req.path;
    expectNoCanary(where + " (address)", req.path + "?" + req.query, kCanary);
    for (const auto& [name, value] : req.headers) {
      // Sending the session back is what the Cookie header is for.
      const std::string& canary = name == "Cookie" || name == "cookie" ? kPassword : kCanary;
      expectNoCanary(where + " (header " + name + ")", value, canary);
    }
    if (req.path.find("login_ajax") == std::string::npos &&
        req.path.find("contest_auth_ajax") == std::string::npos) {
      expectNoCanary(where + " (body)", req.body, kPassword);
    }
  }
}

TEST(Secrets, CanariesStayInCookieFilesAndLoginForms) {
  const std::string closed = "http://127.0.0.1:1";
  const Case cases[] = {
      {"info, logged in", loggedIn(), {"info"}, "", 0},
      {"info, judge 500 with an HTML page",
       replyAt("GET", kInfoPath, 500, "<html>oops</html>"),
       {"info"},
       "",
       1},
      {"info, bad data",
       replyAt("GET", kInfoPath, 200, support::envelope(R"({"title":5})")),
       {"info"},
       "",
       1},
      {"info, redirected", replyAt("GET", kInfoPath, 302, ""), {"info"}, "", 1},
      {"info, judge unreachable",
       [closed](JudgeSandbox& j, SecretJudge&) {
         standard(j, "gone", kPlanted);
         Json gone = j.profile("gone", "contest", 12);
         gone["server"] = closed;
         j.writeConfig("gone", {gone});
         j.box.writeFile("home/sessions/127.0.0.1_1_sys.json",
                         R"({"session":")" + kPlanted + R"("})");
       },
       {"info"},
       "",
       1},
      {"info, no such profile", loggedIn(), {"-c", "nope", "info"}, "", 1},
      {"login, user account", loggedOut(), {"login"}, kUserAndPassword, 0},
      {"login, user account on a terminal", loggedOut(), {"login"}, kUserAndPassword, 0, true},
      {"login, password refused", loggedOut(), {"login"}, "bob\nwrong\n", 1},
      {"login, judge 500 after the password",
       replyAt("POST", "/morvane/user/login_ajax", 500, "<html>down</html>", "cup", kStale),
       {"login"},
       kUserAndPassword,
       1},
      {"login, team account", loggedOut("team"), {"login"}, "t07\n" + kPassword + "\n", 0},
      {"login, contest password",
       [](JudgeSandbox& j, SecretJudge& judge) {
         standard(j, "cup", kPlanted);
         judge.needContestPassword();
       },
       {"login"},
       kPassword + "\n",
       0},
      {"login, contest password refused",
       [](JudgeSandbox& j, SecretJudge& judge) {
         standard(j, "cup", kPlanted);
         judge.needContestPassword();
       },
       {"login"},
       "wrong\n",
       1},
      {"logout", loggedIn(), {"logout"}, "", 0},
      {"status", loggedIn(), {"status"}, "", 0},
      {"status, judge 500 on the verdicts",
       replyAt("GET", "/morvane/contest/cli_solution_ajax", 500, ""),
       {"status"},
       "",
       0},
      {"submit, logging in first",
       [](JudgeSandbox& j, SecretJudge& judge) {
         loggedOut()(j, judge);
         j.box.writeFile("work/A.cpp", "int main() {}\n");
       },
       {"A.cpp", "-y"},
       kUserAndPassword,
       0},
      {"submit, refused",
       [](JudgeSandbox& j, SecretJudge& judge) {
         replyAt("POST", "/morvane/contest/submit_ajax", 200, support::refusal("too fast"))(j,
                                                                                            judge);
         j.box.writeFile("work/A.cpp", "int main() {}\n");
       },
       {"A.cpp", "-y"},
       "",
       1},
      {"printfile, logging in first",
       [](JudgeSandbox& j, SecretJudge& judge) {
         loggedOut("team")(j, judge);
         j.box.writeFile("work/P.txt", "print this page\n");
       },
       {"printfile", "P.txt", "-y"},
       "t07\n" + kPassword + "\n",
       0},
      {"--init, logging in, bound here",
       [](JudgeSandbox& j, SecretJudge&) {
         j.box.writeFile(j.sysJar(), R"({"session":")" + kStale + R"("})");
       },
       {},
       kUserAndPassword,
       0},
      {"list", loggedIn(), {"list"}, "", 0},
      {"use", loggedIn(), {"use", "team"}, "", 0},
      {"use, no such profile", loggedIn(), {"use", "nope"}, "", 1},
      {"version", loggedIn(), {"version"}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JudgeSandbox j;
    SecretJudge judge(j);
    c.setUp(j, judge);
    std::vector<std::string> args = c.args;
    if (args.empty()) {
      args = {"--init", j.server() + "/morvane/contest/problem?cid=12", "--here"};
    }
    RunOptions o;
    if (c.terminal) {
      o.input = Input::Pty;
      const std::size_t cut = c.typed.find('\n') + 1;
      o.pty = {{"  user id: ", c.typed.substr(0, cut)}, {"  password: ", c.typed.substr(cut)}};
    } else if (!c.typed.empty()) {
      o.input = Input::Pipe;
      o.stdinText = c.typed;
    }

    auto r = j.box.run(args, o);
    support::figure("canary_runs", 1);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    sweep(j, r);
  }
}

// A password prompt on a terminal under a shell with job control: Ctrl-Z and "fg"
// (bash), or Ctrl-\ (dash, which does not put the terminal back itself). Neither
// may leave echo off for the shell, nor on for the password.
TEST(Secrets, PasswordPromptUnderJobControl) {
  SKIP_ON_WINDOWS("job control of POSIX shells (Ctrl-Z, Ctrl-\\)");
  const std::string command = std::string(TARNWICK_BINARY) + " login\n";
  struct Shell {
    const char* what;
    std::string shell;
    std::vector<std::string> args;
    std::vector<PtyStep> atPassword;  // from the password prompt on
    std::string mustShow;             // text the terminal echoes only when echo is on
  };
  const Shell cases[] = {
      {"stopped with Ctrl-Z, then fg",
       "/bin/bash",
       {"--norc", "--noprofile", "-i"},
       // The prompt comes back, with echo off again, for the password typed then.
       {{"  password: ", "\x1a"},
        {"Stopped", "fg\n"},
        {"  password: ", kPassword + "\n"},
        {"logged in as", "echo typed\"\"back\n"},
        {"typedback", "exit\n"}},
       "echo typed\"\"back"},
      {"ended with Ctrl-\\",
       "/bin/dash",
       {"-i"},
       {{"  password: ", "\x1c"}, {"$ ", "echo typed\"\"back\n"}, {"typedback", "exit\n"}},
       "echo typed\"\"back"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!fs::exists(c.shell)) GTEST_SKIP() << c.shell << " is not installed";
    JudgeSandbox j;
    SecretJudge judge(j);
    loggedOut()(j, judge);
    RunOptions o;
    o.argv0 = c.shell;
    o.input = Input::Pty;
    o.env = {{"PS1", "$ "}, {"ENV", ""}};
    // Shells prompt on standard error, which the runner keeps apart from the terminal.
    o.pty = {{"", "exec 2>&1\n"}, {"$ ", command}, {"  user id: ", "bob\n"}};
    o.pty.insert(o.pty.end(), c.atPassword.begin(), c.atPassword.end());
    // Far less than the 30 s of an exchange, and far more than the conversation takes.
    o.timeoutSeconds = 20;

    auto r = j.box.run(c.args, o);
    support::figure("canary_runs", 1);
    EXPECT_FALSE(r.timedOut) << r.out;
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(c.mustShow), std::string::npos) << "echo is off for the shell:\n" << r.out;
    sweep(j, r);
  }
}

// The core dump that the kernel wrote in dir; empty when there is none.
std::string coreIn(const std::string& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind("core", 0) == 0) return entry.path();
  }
  return "";
}

bool coresGoToTheWorkingFolder() {
  std::ifstream in("/proc/sys/kernel/core_pattern");
  std::string pattern;
  std::getline(in, pattern);
  return !pattern.empty() && pattern[0] != '|' && pattern.find('/') == std::string::npos;
}

// A core dump (Ctrl-\, ulimit -c unlimited) while the password is held shows
// nothing: the process cannot be dumped then. One taken after the login, while
// the verdict is awaited, can be, and holds no copy of the password.
TEST(Secrets, CoreDumpsHoldNoPassword) {
  SKIP_ON_WINDOWS("core dumps and SIGQUIT");
  if (!coresGoToTheWorkingFolder()) {
    GTEST_SKIP() << "core dumps are not written to the working folder here "
                    "(/proc/sys/kernel/core_pattern)";
  }
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer turns core dumps off, and they would hold its shadow memory:
  // the cores are left off there, and only their absence is seen.
  const bool coresWritten = false;
#else
  const bool coresWritten = true;
#endif
  struct Moment {
    const char* what;
    std::string method, heldPath;  // the request the judge holds while the core is taken
    std::string shownBefore;       // the output that comes before that request
    bool terminal;
    bool dumpable;
  };
  const Moment cases[] = {
      {"during the login request", "POST", "/morvane/user/login_ajax", "  password: ", false,
       false},
      {"while polling, password piped", "GET", "/morvane/contest/cli_solution_ajax",
       "submitted, run #", false, true},
      {"while polling, password typed", "GET", "/morvane/contest/cli_solution_ajax",
       "submitted, run #", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JudgeSandbox j;
    SecretJudge judge(j);
    loggedOut()(j, judge);
    j.box.writeFile("work/A.cpp", "int main() {}\n");
    cmdtest::Gate gate;
    j.judge.on(c.method, c.heldPath, [&gate](const Request&) {
      gate.arriveAndWait();
      return cmdtest::json(support::refusal("held"));
    });
    RunOptions o;
    if (c.terminal) {
      o.input = Input::Pty;
      o.pty = {{"  user id: ", "bob\n"}, {"  password: ", kPassword + "\n"}};
    } else {
      o.input = Input::Pipe;
      o.stdinText = kUserAndPassword;
    }
    o.waitForOutput = c.shownBefore;
    o.whileRunning = [&gate, coresWritten](pid_t pid) {
      if (!gate.waitForArrival()) return;
      const struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
      if (coresWritten) ::prlimit(pid, RLIMIT_CORE, &unlimited, nullptr);
      ::kill(pid, SIGQUIT);
    };

    auto r = j.box.run({"A.cpp", "-y"}, o);
    gate.open();
    support::figure("canary_runs", 1);
    EXPECT_EQ(r.signal, SIGQUIT) << r.out << r.err;
    const std::string core = coreIn(j.box.work());
    if (c.dumpable && coresWritten) {
      EXPECT_FALSE(core.empty()) << "no core was written";
    }
    if (!c.dumpable) {
      EXPECT_TRUE(core.empty()) << "a core was written: " << core;
    }
    if (!core.empty()) {
      std::ifstream in(core, std::ios::binary);
      std::ostringstream read;
      read << in.rdbuf();
      const std::string data = read.str();
      std::size_t copies = 0;
      for (std::size_t at = data.find(kPassword); at != std::string::npos;
           at = data.find(kPassword, at + 1)) {
        ++copies;
      }
      support::figure("canary_hits", static_cast<double>(copies));
      EXPECT_EQ(copies, 0u) << "copies of the password in " << core;
      fs::remove(core);
    }
  }
}

}  // namespace
