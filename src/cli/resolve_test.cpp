/*
 * Tests withProfile against a real home folder. With a folder binding for a place not yet stored,
 * the new profile and the handler's change reach the saved file whether the handler fails or not,
 * and the handler's error wins when both fail. A failed resolution neither runs the handler nor
 * rewrites the configuration file.
 */
#include "cli/resolve.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/files.hpp"
#include "base/fs.hpp"
#include "support/temp_home.hpp"

namespace cli {
namespace {

namespace fs = std::filesystem;

// The message when no profile is named and the stored current one does not exist.
constexpr const char* kNotConfigured =
    "not configured yet: copy the line from a problem page's \"CLI\" popover, e.g. tarnwick "
    "--init \"<problem page url>\"";

// Each test works in <tmp>/work with its own home folder.
class WithProfileTest : public support::TempHome {
 protected:
  // Each test gets a work folder under its temporary root, where the binding file is written.
  void SetUp() override {
    // Joined as the program joins them, so that paths compare equal.
    work_ = base::joinPath(root(), "work");
    fs::create_directories(work_);
    enter(work_);
  }

  // Where the binding file sits inside a folder.
  static std::string bindingIn(const std::string& dir) { return base::joinPath(dir, ".tarnwick"); }

  std::string work_;
};

// The stored profiles every case starts from.
config::Config storedConfig(const std::string& current) {
  // Two stored profiles, c7 and ps, and none for contest 9, so the binding's place must be added
  // as a new profile.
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
  // A plain file: a home folder below it cannot be created, so the save fails with an error
  // starting "mkdir ".
  const std::string blocker = base::joinPath(root(), "file");
  writeText(blocker, "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The home is removed for each case so the saved file reflects only this case.
    fs::remove_all(home());
    config::Config cfg = storedConfig("ps");
    cfg.home = c.saveFails ? base::joinPath(blocker, "home") : home();
    std::string seenSource;

    base::Status err = withProfile(cfg, "", [&](const config::Resolution& r) {
      seenSource = r.source;
      // The handler records run 4242 in the resolved profile, which must then appear in the saved
      // c9.
      r.profile->remember(".cpp", 3, 4242);
      return c.handlerFails ? base::Status(base::Error("handler broke")) : base::ok();
    });
    // The source seen by the handler is the binding file's path, in every case.
    EXPECT_EQ(seenSource, bindingIn(work_));
    if (!c.wantErrorPrefix) {
      EXPECT_FALSE(err) << err->message;
    } else {
      ASSERT_TRUE(err);
      // rfind at position 0 returning 0 checks that the message begins with the prefix.
      EXPECT_EQ(err->message.rfind(c.wantErrorPrefix, 0), 0u) << err->message;
    }
    if (!c.saveFails) {
      auto saved = config::loadConfig(home());
      ASSERT_TRUE(saved) << saved.error().message;
      // The profile brought in by the binding is saved without becoming the current one.
      EXPECT_EQ(saved->current, "ps");
      ASSERT_EQ(saved->profiles.count("c9"), 1u);
      EXPECT_EQ(saved->profiles.at("c9").recent, std::vector<std::int64_t>{4242});
    }
  }
}

TEST_F(WithProfileTest, FailedResolutionRunsNothingAndSavesNothing) {
  struct Case {
    const char* option;
    const char* wantError;
  };
  // One unknown name, and no name with a stored current profile that does not exist.
  const Case cases[] = {
      {"nosuch", "no profile \"nosuch\" (see: tarnwick list)"},
      {"", kNotConfigured},
  };
  // Not the form a save would write, so any save would show.
  const std::string original =
      R"({"current":"gone","profiles":{"ps":{"server":"https://j","kind":"problemset"}}})";
  fs::create_directories(home());
  const std::string file = home() + "/config.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    // Rewritten for each case so the comparison at the end sees only this case's writes.
    writeText(file, original);
    auto cfg = config::loadConfig(home());
    ASSERT_TRUE(cfg) << cfg.error().message;
    bool ran = false;
    base::Status err = withProfile(*cfg, c.option, [&](const config::Resolution&) {
      ran = true;
      return base::ok();
    });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message, c.wantError);
    EXPECT_FALSE(ran);
    // Byte for byte unchanged proves no save ran, not even the early one for a new profile.
    EXPECT_EQ(readText(file), original);
  }
}

}  // namespace
}  // namespace cli
