#include "base/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "base/files.hpp"
#include "support/temp_home.hpp"

namespace base {
namespace {

namespace fs = std::filesystem;

// A private folder for each test.
class FsTest : public support::TempHome {
 protected:
  static void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  std::set<std::string> namesIn(const std::string& dir) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
};

TEST_F(FsTest, ReadRegularFileTakesOnlyARegularFileUpToItsCap) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> plant;
    const char* want;     // the content read; null for an error
    const char* reason;   // the error after "<op> <path>: "
    const ErrorTag* tag;  // the error's tag, if it has one
  };
  const Case cases[] = {
      {"a file at the cap", [](const std::string& p) { writeText(p, "12345678"); }, "12345678",
       nullptr, nullptr},
      {"an empty file", [](const std::string& p) { writeText(p, ""); }, "", nullptr, nullptr},
      {"a link to a file",
       [this](const std::string& p) {
         writeText(root() + "/target", "linked");
         ASSERT_EQ(::symlink("target", p.c_str()), 0);
       },
       "linked", nullptr, nullptr},
      {"a file over the cap", [](const std::string& p) { writeText(p, "123456789"); }, nullptr,
       "read <path>: file too large", &kFileTooLarge},
      {"no file", [](const std::string&) {}, nullptr, "open <path>: no such file or directory",
       &kFileMissing},
      {"a folder", [](const std::string& p) { fs::create_directory(p); }, nullptr,
       "read <path>: is a directory", &kNotRegularFile},
      // Opened for reading, a FIFO would wait for a writer for ever.
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, nullptr,
       "read <path>: not a regular file", &kNotRegularFile},
      // A device that never ends would be read until memory runs out.
      {"a link to /dev/zero",
       [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); }, nullptr,
       "read <path>: not a regular file", &kNotRegularFile},
  };
  ::alarm(20);  // a hang ends the run instead of stalling it
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root());
    fs::create_directory(root());
    const std::string path = root() + "/f";
    c.plant(path);
    auto got = readRegularFile(path, 8);
    if (c.want) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, c.want);
      continue;
    }
    ASSERT_FALSE(got);
    std::string reason = c.reason;
    reason.replace(reason.find("<path>"), 6, path);
    EXPECT_EQ(got.error().message, reason);
    EXPECT_EQ(got.error().tag, c.tag);
  }
  ::alarm(0);
}

TEST_F(FsTest, ReadFileTellsAMissingFileByItsKind) {
  const std::string path = root() + "/f";
  auto missing = readFile(path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open " + path + ": no such file or directory");
  EXPECT_TRUE(missing.error().is(kFileMissing));

  // A path through a file is no missing file, though it opens no more.
  writeText(path, "x");
  auto through = readFile(path + "/g");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().message, "open " + path + "/g: not a directory");
  EXPECT_FALSE(through.error().is(kFileMissing));
}

TEST_F(FsTest, ReadRegularFileOfTheUserOrRoot) {
  const std::string file = root() + "/f", link = root() + "/link";
  writeText(file, "x");
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  EXPECT_TRUE(readRegularFile(link, 8, Owner::UserOrRoot));
  ASSERT_EQ(::lchown(link.c_str(), 12345, 12345), 0) << "tests need to run as root";
  EXPECT_FALSE(readRegularFile(link, 8, Owner::UserOrRoot));
  EXPECT_TRUE(readRegularFile(link, 8));
  ASSERT_EQ(::chown(file.c_str(), 12345, 12345), 0);
  EXPECT_FALSE(readRegularFile(file, 8, Owner::UserOrRoot));
  EXPECT_TRUE(readRegularFile(file, 8));
}

TEST_F(FsTest, StaleTemporariesAreThoseOfThatFileOnly) {
  const std::string target = root() + "/c.json";
  for (const char* name :
       {"c.json", "c.json.tmp.AbC019", "c.json.tmp.zzzzzz", "c.json.tmp.abc", "c.json.tmp.abcdefg",
        "c.json.tmp.ab-def", "c.json.tmp", "d.json.tmp.AbC019", "xc.json.tmp.AbC019"}) {
    writeText(root() + "/" + name, "old session");
  }
  removeStaleTemporaries(target);
  EXPECT_EQ(
      namesIn(root()),
      (std::set<std::string>{"c.json", "c.json.tmp.abc", "c.json.tmp.abcdefg", "c.json.tmp.ab-def",
                             "c.json.tmp", "d.json.tmp.AbC019", "xc.json.tmp.AbC019"}));
}

TEST_F(FsTest, WriteFileInPlaceKeepsOtherNamesWhole) {
  const std::string path = root() + "/b", other = root() + "/other";
  writeText(other, "precious");
  ASSERT_EQ(::link(other.c_str(), path.c_str()), 0);
  ASSERT_FALSE(writeFileInPlace(path, "new", 0644));
  std::ifstream in(other);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
  EXPECT_EQ(*readRegularFile(path, 8), "new");
  EXPECT_EQ(namesIn(root()), (std::set<std::string>{"b", "other"}));

  // A symbolic link is not followed, a FIFO not waited on.
  fs::remove(path);
  ASSERT_EQ(::symlink(other.c_str(), path.c_str()), 0);
  EXPECT_TRUE(writeFileInPlace(path, "new", 0644));
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  EXPECT_TRUE(writeFileInPlace(path, "new", 0644));
  EXPECT_EQ(*readRegularFile(other, 8), "precious");
}

TEST_F(FsTest, AtomicWriteLeavesTheSignalMaskAsItFoundIt) {
  sigset_t held, before, after;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &held, &before), 0);
  ASSERT_FALSE(writeFileAtomic(root() + "/f", "x", 0600));
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &before, &after), 0);
  // SIGINT stays blocked as the caller had it; SIGTERM is not left blocked.
  EXPECT_TRUE(sigismember(&after, SIGINT));
  EXPECT_FALSE(sigismember(&after, SIGTERM));
  EXPECT_FALSE(sigismember(&after, SIGHUP));
}

}  // namespace
}  // namespace base
