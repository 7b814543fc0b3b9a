/*
 * Tests the client's file handling and request building without a network. It covers where the
 * cookie file goes, which stored cookies are loaded, how the file is written and forgotten, how
 * action paths and the cid query follow the profile, and that bad server addresses fail before any
 * exchange. The fixture gives each test a fresh home folder and a contest profile, and plant
 * writes raw text at the path the client is expected to use.
 */
#include "client/client.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/files.hpp"
#include "base/fs.hpp"
#include "client/cookies.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace client {
namespace {

namespace fs = std::filesystem;

// A home folder of its own for each test, handed to the client as a run hands it down.
class ClientFiles : public support::TempHome {
 protected:
  // A contest profile with cid 12 on an address with a port; the path in jar() follows from this
  // host and port.
  void SetUp() override {
    prof_.server = "http://10.0.0.5:81";
    prof_.module = "morvane";
    prof_.kind = "contest";
    prof_.cid = 12;
  }
  // The cookie file path the client is expected to choose for this profile.
  std::string jar() const { return home() + "/sessions/10.0.0.5_81_sys.json"; }
  void plant(std::string_view text) const {
    fs::create_directories(home() + "/sessions");
    std::ofstream(jar(), std::ios::binary) << text;
  }
#ifndef _WIN32
  // Keeps only the permission bits, dropping the file type.
  static unsigned modeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
#endif

  config::Profile prof_;
};

TEST_F(ClientFiles, PlacesTheCookieFileInTheSessionsFolder) {
  auto c = newClient(prof_, home());
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->jarPath(), jar());
  EXPECT_TRUE(c->cookies().empty());
  // Creating a client only reads: not even the home folder is made.
  EXPECT_FALSE(fs::exists(home()));
}

// The home folder is the one the run hands down, whatever the environment says.
TEST_F(ClientFiles, TakesTheHomeFolderItIsGiven) {
  // The environment points elsewhere, and the jar path must still follow the home passed in.
  support::ScopedEnv env("TARNWICK_HOME", root() + "/elsewhere");
  auto c = newClient(prof_, home());
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->jarPath(), jar());
}

TEST_F(ClientFiles, LoadsOnlyCookiesThatCouldBeSentBack) {
  struct Case {
    std::string_view content;  // empty: no file
    CookieMap want;
  };
  // Cases run one after another against the same path. With sid given twice, the later value 2 is
  // kept, while SID is a separate name with its own value.
  const Case cases[] = {
      {"", {}},
      {R"({"sid":"abc","lang":"en"})", {{"lang", "en"}, {"sid", "abc"}}},
      {R"({"sid":"1","sid":"2","SID":"3"})", {{"SID", "3"}, {"sid", "2"}}},
      {"{}", {}},
      {"null", {}},
      {"[]", {}},
      {R"("sid=abc")", {}},
      {"not json", {}},
      {R"({"sid":"abc")", {}},
      // Not an object of strings: nothing at all is kept.
      {R"({"sid":"abc","n":1})", {}},
      {R"({"sid":null})", {}},
      // Entries that would add bytes to the Cookie header are dropped one by one.
      {R"({"sid":"x\r\nX-Evil: 1","ok":"1"})", {{"ok", "1"}}},
      {R"({"sid":"a;b","ok":"1"})", {{"ok", "1"}}},
      {R"({"sid":"caf\u00e9","ok":"1"})", {{"ok", "1"}}},
      {R"({"bad name":"v","x\n":"v","":"v","ok":"1"})", {{"ok", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // Removing first means the empty-content case really meets a missing file.
    fs::remove(jar());
    if (!c.content.empty()) plant(c.content);
    auto client = newClient(prof_, home());
    ASSERT_TRUE(client) << client.error().message;
    EXPECT_EQ(client->cookies(), c.want);
  }
}

TEST_F(ClientFiles, WritesCompactSortedPrivateFile) {
  writeCookieFile(jar(), {{"sid", "a<b"}, {"B", "2"}, {"a", "1"}});
  auto text = base::readFile(jar());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"B":"2","a":"1","sid":"a\u003cb"})");
#ifndef _WIN32  // modes are a POSIX matter
  // Owner-only modes for the file and both folders, since the file holds a session.
  EXPECT_EQ(modeOf(jar()), 0600u);
  EXPECT_EQ(modeOf(home() + "/sessions"), 0700u);
  EXPECT_EQ(modeOf(home()), 0700u);
#endif
  // No temporary copy remains after a finished write.
  EXPECT_FALSE(fs::exists(jar() + ".tmp"));

  auto c = newClient(prof_, home());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->cookies(), (CookieMap{{"B", "2"}, {"a", "1"}, {"sid", "a<b"}}));

  // An empty map still writes a file, holding {}.
  writeCookieFile(jar(), {});
  text = base::readFile(jar());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{}");
}

TEST_F(ClientFiles, ForgetsCookiesAndTheirFile) {
  plant(R"({"sid":"abc"})");
  auto c = newClient(prof_, home());
  ASSERT_TRUE(c);
  ASSERT_FALSE(c->cookies().empty());
  // A false status means forget succeeded.
  EXPECT_FALSE(c->forget());
  EXPECT_TRUE(c->cookies().empty());
  EXPECT_FALSE(fs::exists(jar()));
  // No file left to delete is no failure.
  EXPECT_FALSE(c->forget());

  // A deletion that fails for another reason is reported.
  fs::create_directories(jar() + "/inside");
  // A folder at the jar path cannot be removed as a file, so the deletion fails and the error
  // names the path.
  auto err = c->forget();
  ASSERT_TRUE(err);
  EXPECT_NE(err->message.find(jar()), std::string::npos) << err->message;
}

TEST_F(ClientFiles, FormsActionPathsFromTheProfile) {
  struct Case {
    std::string_view kind;
    std::string_view module;
    std::int64_t cid;
    std::string_view controller;
    std::string_view submitPath;
    std::string_view cid_;  // expected "cid" value; empty: none
  };
  // Only the exact lower-case kind problemset selects the problemset controller. cid enters the
  // query only when positive, so 0 and -3 send none.
  const Case cases[] = {
      {"problemset", "morvane", 0, "problemset", "/morvane/problemset/submit_ajax", ""},
      {"contest", "morvane", 12, "contest", "/morvane/contest/submit_ajax", "12"},
      {"contest", "morvane", 0, "contest", "/morvane/contest/submit_ajax", ""},
      {"cpc", "cpcsys", 1000, "contest", "/cpcsys/contest/submit_ajax", "1000"},
      {"Problemset", "morvane", 0, "contest", "/morvane/contest/submit_ajax", ""},
      {"contest", "Mixed_Case", -3, "contest", "/Mixed_Case/contest/submit_ajax", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::string(c.module));
    config::Profile prof = prof_;
    prof.kind = c.kind;
    prof.module = c.module;
    prof.cid = c.cid;
    auto client = newClient(prof, home());
    ASSERT_TRUE(client);
    EXPECT_EQ(client->controller(), c.controller);
    EXPECT_EQ(client->actionPath("submit_ajax"), c.submitPath);
    const FormValues want =
        c.cid_.empty() ? FormValues{} : FormValues{{"cid", {std::string(c.cid_)}}};
    EXPECT_EQ(client->cidQuery(), want);
  }
}

TEST_F(ClientFiles, RefusesServersThatAreNoWebAddress) {
  const std::string_view servers[] = {
      "",
      "judge.example",
      "127.0.0.1:80",
      "file://",
      "ftp://127.0.0.1",
      "gopher://127.0.0.1",
      "http://bad host",
      "http://h\r\nX-Evil: 1",
      std::string_view("http://h\0x", 10),
  };
  for (std::string_view server : servers) {
    SCOPED_TRACE(server);
    config::Profile prof = prof_;
    prof.server = server;
    auto c = newClient(prof, home());
    ASSERT_TRUE(c);
    // Each server fails in transport::checkUrl before a request is formed, so the error has the
    // transport failure kind but lacks the cannot-reach prefix that call adds after a failed
    // exchange.
    auto reply = c->call("GET", "/morvane/contest/cli_info_ajax", std::nullopt, std::nullopt);
    ASSERT_FALSE(reply);
    // The request was never formed, so nothing was tried to be reached.
    EXPECT_FALSE(reply.error().message.empty());
    EXPECT_EQ(reply.error().message.find("cannot reach"), std::string::npos)
        << reply.error().message;
    EXPECT_TRUE(reply.error().is(kTransportFailure));
  }
}

}  // namespace
}  // namespace client
