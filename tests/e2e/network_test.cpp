// What a run costs the network and what it needs from the system: one connection
// and one TLS handshake for a whole submission, the team's login included, and
// libcurl loaded only by commands that talk to a judge.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/judge.hpp"
#include "support/runner.hpp"

namespace {

using support::Judge;
using support::Reply;
using support::Request;
using support::RunOptions;
using support::Sandbox;

std::string describe(const support::RunResult& r) {
  return "exit " + std::to_string(r.exitCode) + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

// The connections and the paths of the requests made since request number `from`.
struct Seen {
  int connections = 0;
  std::vector<std::string> paths;
};

Seen seenSince(const Judge& judge, std::size_t from) {
  const auto all = judge.requests();
  std::set<std::string> peers;
  Seen seen;
  for (std::size_t i = from; i < all.size(); ++i) {
    peers.insert(all[i].peer);
    seen.paths.push_back(all[i].path);
  }
  seen.connections = static_cast<int>(peers.size());
  return seen;
}

TEST(Network, ASubmissionWithItsLoginTakesOneConnectionAndOneHandshake) {
  Judge judge(Judge::Scheme::Https);
  // The team shows in the contest only to a client that sends the session cookie.
  judge.on("GET", "/cpcsys/contest/cli_info_ajax", [](const Request& r) {
    auto info = support::defaultInfo(7, 0, "cpcsys");
    if (r.header("Cookie").find("session=") == std::string::npos) info["identity"] = nullptr;
    return Reply{200, support::envelope(info.dump()), "application/json", {}};
  });
  Sandbox s;
  s.writeFile("work/A.cpp", "int main() { return 0; }\n");
  RunOptions o;
  o.env = {{"SSL_CERT_FILE", Judge::caFile()}, {"NO_COLOR", "1"}};

  struct Step {
    const char* name;
    std::vector<std::string> args;
    bool dropSession;  // the session file is removed first, so the run logs in again
    int requests;
  };
  const Step steps[] = {
      {"init",
       {"--init", judge.server() + "/cpcsys/contest/problem?cid=7&pid=1", "--here"},
       false,
       4},
      {"submit, logged in", {"A.cpp", "-y"}, false, 3},
      {"submit, logging in", {"A.cpp", "-y"}, true, 7},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.dropSession) {
      std::filesystem::remove_all(s.home() + "/sessions");
    }
    const std::size_t before = judge.requests().size();
    const int handshakes = judge.handshakes();
    auto r = s.run(step.args, o);
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    const Seen seen = seenSince(judge, before);
    EXPECT_EQ(static_cast<int>(seen.paths.size()), step.requests);
    EXPECT_EQ(seen.connections, 1);
    EXPECT_EQ(judge.handshakes() - handshakes, 1);
    const bool loggedIn =
        std::find(seen.paths.begin(), seen.paths.end(),
                  "/cpcsys/contest/contest_auth_passwordless_ajax") != seen.paths.end();
    EXPECT_EQ(loggedIn, step.name != std::string("submit, logged in"));
  }
}

TEST(Network, LibcurlIsLoadedOnlyByCommandsThatTalkToTheJudge) {
  SKIP_ON_WINDOWS("libcurl is the transport of the POSIX build");
  Sandbox s;
  s.writeFile("home/config.json",
              R"({"current":"cup","profiles":{"cup":{"server":"http://127.0.0.1:1",)"
              R"("module":"morvane","cid":12,"kind":"contest"}}})");
  // The loader finds this file first and cannot use it.
  s.writeFile("lib/libcurl.so.4", "not a library");
  RunOptions o;
  o.env = {{"LD_LIBRARY_PATH", s.root() + "/lib"}};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"version"}, {"help"}, {"list"}, {"use", "cup"}}) {
    SCOPED_TRACE(args.front());
    auto r = s.run(args, o);
    EXPECT_EQ(r.exitCode, 0) << describe(r);
  }
  auto r = s.run({"info"}, o);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.signal, 0);
  // The loader's words on the first line, what to do on the second and last.
  EXPECT_TRUE(r.err.starts_with("\xE2\x9C\x98 cannot load libcurl: ")) << r.err;
  EXPECT_TRUE(
      r.err.ends_with("file too short\n"
                      "to fix it on Debian or Ubuntu: sudo apt-get install libcurl4\n"))
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
}

}  // namespace
