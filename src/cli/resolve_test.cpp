#include "cli/resolve.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "base/files.hpp"
#include "base/fs.hpp"

namespace cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotConfigured =
    "not configured yet: copy the line from a problem page's \"CLI\" popover, e.g. tarnwick "
    "--init \"<problem page url>\"";

std::optional<std::string> getEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void restoreEnv(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
  ::_putenv_s(name, value ? value->c_str() : "");
#else
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
#endif
}

// Each test works in <tmp>/work with its own home folder, and puts the process's
// working folder, PWD and TARNWICK_HOME back afterwards.
class WithProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    for (fs::path dir;;) {
      dir = fs::temp_directory_path() / ("tarnwick-resolve-" + std::to_string(random()));
      if (fs::create_directory(dir)) {
        // As the system names it, so that it compares equal to the working folder.
        root_ = fs::canonical(dir).string();
        break;
      }
    }
    // Joined as the program joins them, so that paths compare equal.
    work_ = base::joinPath(root_, "work");
    home_ = base::joinPath(root_, "home");
    fs::create_directories(work_);
    savedCwd_ = fs::current_path().string();
    savedPwd_ = getEnv("PWD");
    savedHome_ = getEnv("TARNWICK_HOME");
    restoreEnv("TARNWICK_HOME", home_);
    std::error_code ec;
    fs::current_path(work_, ec);
    ASSERT_FALSE(ec) << work_ << ": " << ec.message();
    restoreEnv("PWD", work_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::current_path(savedCwd_, ec);
    EXPECT_FALSE(ec) << ec.message();
    restoreEnv("PWD", savedPwd_);
    restoreEnv("TARNWICK_HOME", savedHome_);
    fs::remove_all(root_);
  }

  static std::string bindingIn(const std::string& dir) { return base::joinPath(dir, ".tarnwick"); }
  static void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  static std::string readText(const std::string& path) {
    auto data = base::readFile(path);
    return data ? *data : "<missing>";
  }

  std::string root_, work_, home_;
  std::string savedCwd_;
  std::optional<std::string> savedPwd_, savedHome_;
};

// The stored profiles every case starts from.
config::Config storedConfig(const std::string& current) {
  config::Config cfg;
  cfg.current = current;
  cfg.profiles["c7"] = {"c7", "https://j", "morvane", 7, "contest", "Stored", {}, {}};
  cfg.profiles["ps"] = {"ps", "https://j", "morvane", 0, "problemset", "", {}, {}};
  return cfg;
}

TEST_F(WithProfileTest, WithProfileSavesWhateverTheHandlerDid) {
  struct Case {
    const char* what;
    bool handlerFails;
    bool saveFails;
    const char* wantErrorPrefix;  // null for success
  };
  const Case cases[] = {
      {"both succeed", false, false, nullptr},
      {"handler fails", true, false, "handler broke"},
      {"save fails", false, true, "mkdir "},
      {"both fail", true, true, "handler broke"},
  };
  // A binding for a place not yet stored: the new profile must reach the file too.
  writeText(bindingIn(work_), R"({"server":"https://j","cid":9,"kind":"contest"})");
  const std::string blocker = root_ + "/file";
  writeText(blocker, "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home_);
    restoreEnv("TARNWICK_HOME", c.saveFails ? blocker + "/home" : home_);
    config::Config cfg = storedConfig("ps");
    cfg.home = c.saveFails ? blocker + "/home" : home_;
    std::string seenSource;

    base::Status err = withProfile(cfg, "", [&](const config::Resolution& r) {
      seenSource = r.source;
      r.profile->remember(".cpp", 3, 4242);
      return c.handlerFails ? base::Status(base::Error("handler broke")) : base::ok();
    });
    EXPECT_EQ(seenSource, bindingIn(work_));
    if (!c.wantErrorPrefix) {
      EXPECT_FALSE(err) << err->message;
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err->message.rfind(c.wantErrorPrefix, 0), 0u) << err->message;
    }
    if (!c.saveFails) {
      auto saved = config::loadConfig(home_);
      ASSERT_TRUE(saved) << saved.error().message;
      EXPECT_EQ(saved->current, "ps");
      ASSERT_EQ(saved->profiles.count("c9"), 1u);
      EXPECT_EQ(saved->profiles.at("c9").recent, std::vector<std::int64_t>{4242});
    }
  }
  restoreEnv("TARNWICK_HOME", home_);
}

TEST_F(WithProfileTest, FailedResolutionRunsNothingAndSavesNothing) {
  struct Case {
    const char* option;
    const char* wantError;
  };
  const Case cases[] = {
      {"nosuch", "no profile \"nosuch\" (see: tarnwick list)"},
      {"", kNotConfigured},
  };
  // Not the form a save would write, so any save would show.
  const std::string original =
      R"({"current":"gone","profiles":{"ps":{"server":"https://j","kind":"problemset"}}})";
  fs::create_directories(home_);
  const std::string file = home_ + "/config.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    writeText(file, original);
    auto cfg = config::loadConfig(home_);
    ASSERT_TRUE(cfg) << cfg.error().message;
    bool ran = false;
    base::Status err = withProfile(*cfg, c.option, [&](const config::Resolution&) {
      ran = true;
      return base::ok();
    });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message, c.wantError);
    EXPECT_FALSE(ran);
    EXPECT_EQ(readText(file), original);
  }
}

}  // namespace
}  // namespace cli
