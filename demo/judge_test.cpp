#include "judge.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

demo::Data sampleData() {
  demo::Data data;
  data.mainModule = "morvane";
  data.problemsetTitle = "Problems";
  data.problemset = {{"1000", "A + B"}};
  data.languages = {{1, "C++17"}, {6, "Python3"}};
  data.users = {{"ada", "analytical", "Ada"}};
  data.judgingSeconds = 10;

  demo::Contest open;
  open.id = 1001;
  open.module = "morvane";
  open.title = "Open";
  open.starts = -60;
  open.ends = 3600;
  open.password = "letmein";
  open.problems = {{"A", "Apples"}, {"B", "Bananas"}};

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
  teams.teams = {{"team01", "heron", "Byte Me"}, {"team02", "kite", "Off By One"}};
  teams.print = true;
  teams.passwordless = true;
  teams.addresses = {{"127.0.0.1", "team01"}};
  teams.problems = {{"A", "Airport"}};

  data.contests = {open, closed, teams};
  return data;
}

class DemoJudge : public ::testing::Test {
 protected:
  DemoJudge() {
    printDir = std::filesystem::temp_directory_path() /
               ("demo-judge-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    demo::Judge::Options options;
    options.now = [this] { return now; };
    options.printDir = printDir.string();
    judge = std::make_unique<demo::Judge>(sampleData(), options);
  }
  ~DemoJudge() override { std::filesystem::remove_all(printDir); }

  // One exchange; the session cookie, once issued, goes with every later request.
  demo::Reply send(const std::string& method, const std::string& path, const std::string& query,
                   const std::string& body = "", const std::string& peer = "127.0.0.1") {
    demo::Request request{method, path, query, body, cookie, peer};
    demo::Reply reply = judge->handle(request);
    for (const std::string& c : reply.setCookies) cookie = c.substr(0, c.find(';'));
    return reply;
  }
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
  long long submit(const std::string& source, const std::string& pid = "A") {
    Json reply = call("POST", "/morvane/contest/submit_ajax", "cid=1001",
                      "language=1&pid=" + pid + "&source=" + source);
    EXPECT_EQ(reply["code"], 1) << reply.dump();
    return reply["data"]["solution_id"].get<long long>();
  }
  Json run(long long sid) {
    Json reply =
        call("GET", "/morvane/contest/cli_solution_ajax", "cid=1001&sid=" + std::to_string(sid));
    EXPECT_EQ(reply["code"], 1) << reply.dump();
    return reply["data"];
  }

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
  now += 2s;
  EXPECT_EQ(run(good)["result"], 2);
  now += 3s;
  Json early = run(good);
  EXPECT_EQ(early["result"], 3);
  EXPECT_FALSE(early["final"]);
  EXPECT_EQ(run(broken)["result"], 11);
  EXPECT_TRUE(run(broken)["final"]);
  now += 2s;
  Json later = run(good);
  EXPECT_EQ(later["result"], 3);
  EXPECT_GT(later["pass_rate"].get<double>(), early["pass_rate"].get<double>());
  now += 4s;
  Json done = run(good);
  EXPECT_EQ(done["result"], 4);
  EXPECT_TRUE(done["final"]);
  EXPECT_GT(done["time"].get<int>(), 0);
  EXPECT_GT(done["memory"].get<int>(), 0);
  EXPECT_EQ(done["problem"], "A");
  EXPECT_EQ(done["language"], "C++17");
  EXPECT_EQ(run(wrong)["result"], 6);

  Json details = call("POST", "/morvane/contest/resdetail_ajax", "cid=1001",
                      "solution_id=" + std::to_string(broken));
  std::string messages = details["data"]["data"];
  EXPECT_NE(messages.find("Main.cpp:2:2: error: #error not yet"), std::string::npos) << messages;
}

TEST_F(DemoJudge, RefusesInTheJudgesOwnWords) {
  Json wrong = call("POST", "/morvane/user/login_ajax", "", "password=nope&user_id=ada");
  EXPECT_EQ(wrong["code"], 0);
  EXPECT_EQ(wrong["msg"], "wrong password<br/>try <b>again</b>");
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

  cookie.clear();
  ASSERT_EQ(call("POST", "/cpcsys/contest/contest_auth_passwordless_ajax", "cid=2001")["code"], 1);
  EXPECT_EQ(call("GET", "/cpcsys/contest/cli_info_ajax", "cid=2001")["data"]["identity"]["id"],
            "team01");
  Json printed = call("POST", "/cpcsys/contest/print_code_ajax", "cid=2001", "source=line+one%0A");
  EXPECT_EQ(printed["code"], 1);
  EXPECT_FALSE(printed["msg"].get<std::string>().empty());
  std::filesystem::path file = printDir / "2001-team01-0001.txt";
  std::ifstream in(file);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "line one\n");
}

TEST_F(DemoJudge, AnswersAnyRequestWithAnEnvelopeOrNotFound) {
  enterOpenContest();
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
  for (const auto& cookieHeader : {std::string(), cookie, std::string("morvane_session"),
                                   std::string(";;=; morvane_session=nope")}) {
    for (const auto& path : paths) {
      for (const auto& input : inputs) {
        for (const char* method : {"GET", "POST", "PUT"}) {
          demo::Request request{method, path, input, input, cookieHeader, "::1"};
          demo::Reply reply = judge->handle(request);
          SCOPED_TRACE(std::string(method) + " " + path + " ? " + input);
          if (reply.status == 404) continue;
          ASSERT_EQ(reply.status, 200);
          Json body = Json::parse(reply.body, nullptr, false);
          ASSERT_TRUE(body.is_object()) << reply.body;
          ASSERT_TRUE(body["code"] == 0 || body["code"] == 1) << reply.body;
          ASSERT_EQ(body["msg"].get<std::string>().find("had a"), std::string::npos) << reply.body;
        }
      }
    }
  }
}

}  // namespace
