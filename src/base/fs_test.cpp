/*
 * Tests the path helpers declared here and the file operations of base/files.hpp, mostly against a
 * private folder that each FsTest case gets from support::TempHome through root(). Failures are
 * checked by their full "<op> <path>: <reason>" message and, where there is one, by their error
 * tag. Status results are empty on success, so ASSERT_FALSE on a write or remove means it worked
 * and ASSERT_TRUE means it failed. POSIX-only cases (links, FIFOs, lchown, signal masks) and
 * Windows-only cases (owners, devices, pipes, share modes) sit behind _WIN32 guards.
 */
#include "base/fs.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <aclapi.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "base/files.hpp"
#include "support/temp_home.hpp"

namespace base {
namespace {

namespace fs = std::filesystem;

// A private folder for each test.
class FsTest : public support::TempHome {
 protected:
  // Returns a set, so comparisons ignore the order the directory lists its entries in. The folder
  // name is handed over as a u8string so std::filesystem reads its bytes as UTF-8 and not in the
  // narrow system encoding.
  std::set<std::string> namesIn(const std::string& dir) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(std::u8string(dir.begin(), dir.end()))) {
      // UTF-8 on every system, as the program's own paths are.
      const std::u8string name = entry.path().filename().u8string();
      // Copies the UTF-8 bytes back into a std::string one for one.
      names.insert(std::string(name.begin(), name.end()));
    }
    return names;
  }
};

// The cap is 8 throughout: "12345678" is exactly 8 bytes and is read whole, while "123456789" is 9
// bytes, one over, and fails with kFileTooLarge.
TEST_F(FsTest, ReadRegularFileTakesOnlyARegularFileUpToItsCap) {
  // plant builds whatever the case needs at the path; a null want means the read must fail, and
  // then reason and tag are checked instead.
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
#ifndef _WIN32
      {"a link to a file",
       [this](const std::string& p) {
         // The link text "target" is relative, so it resolves against the link's own folder, to
         // root()/target.
         writeText(root() + "/target", "linked");
         ASSERT_EQ(::symlink("target", p.c_str()), 0);
       },
       "linked", nullptr, nullptr},
#endif
      {"a file over the cap", [](const std::string& p) { writeText(p, "123456789"); }, nullptr,
       "read <path>: file too large", &kFileTooLarge},
      {"no file", [](const std::string&) {}, nullptr, "open <path>: no such file or directory",
       &kFileMissing},
      {"a folder", [](const std::string& p) { fs::create_directory(p); }, nullptr,
       "read <path>: is a directory", &kNotRegularFile},
#ifndef _WIN32
      // Opened for reading, a FIFO would wait for a writer for ever.
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, nullptr,
       "read <path>: not a regular file", &kNotRegularFile},
      // A device that never ends would be read until memory runs out.
      {"a link to /dev/zero",
       [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); }, nullptr,
       "read <path>: not a regular file", &kNotRegularFile},
#endif
  };
#ifndef _WIN32
  ::alarm(20);  // a hang ends the run instead of stalling it
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty folder; otherwise "no file" would find the previous case's
    // file, and mkfifo or symlink would fail on a name that already exists.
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
    // Puts the real path in place of the 6-character "<path>": "open <path>: no such file or
    // directory" becomes "open <root>/f: no such file or directory".
    reason.replace(reason.find("<path>"), 6, path);
    EXPECT_EQ(got.error().message, reason);
    EXPECT_EQ(got.error().tag, c.tag);
  }
#ifndef _WIN32
  ::alarm(0);
#endif
}

TEST_F(FsTest, ReadFileTellsAMissingFileByItsKind) {
  const std::string path = root() + "/f";
  auto missing = readFile(path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open " + path + ": no such file or directory");
  EXPECT_TRUE(missing.error().is(kFileMissing));

  // A path through a file is no missing file, though it opens no more.
  writeText(path, "x");
  // Going through a regular file as if it were a folder gives ENOTDIR, which is reported but not
  // tagged as a missing file.
  auto through = readFile(path + "/g");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().message, "open " + path + "/g: not a directory");
  EXPECT_FALSE(through.error().is(kFileMissing));
}

TEST_F(FsTest, ReadRegularFileOfTheUserOrRoot) {
#ifdef _WIN32
  // The user's own file, and one that another account owns.
  const std::string file = root() + "/f";
  writeText(file, "x");
  EXPECT_TRUE(readRegularFile(file, 8, Owner::UserOrRoot));
  // The world SID gives the file an owner that is not the running account.
  PSID everyone = nullptr;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  ASSERT_TRUE(
      ::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
  // SetNamedSecurityInfoW returns its error code directly, so that code is what the skip message
  // shows.
  const DWORD given =
      ::SetNamedSecurityInfoW(fs::path(file).wstring().data(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION, everyone, nullptr, nullptr, nullptr);
  if (given != ERROR_SUCCESS) {
    ::FreeSid(everyone);
    GTEST_SKIP() << "this account may not give a file away: " << given;
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(fs::path(file).wstring().data(), SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                                    &descriptor),
            DWORD{ERROR_SUCCESS});
  // Reads the owner back, because a call that succeeds may still leave the owner unchanged.
  const bool kept = ::EqualSid(owner, everyone);
  ::LocalFree(descriptor);
  ::FreeSid(everyone);
  // Wine keeps owners only where the file system has extended attributes.
  if (!kept) GTEST_SKIP() << "this file system keeps no owner of a file";
  auto refused = readRegularFile(file, 8, Owner::UserOrRoot);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "read " + file + ": a file of another user");
  // With no owner check the same file reads, so the earlier refusal came from the owner alone.
  EXPECT_TRUE(readRegularFile(file, 8));
#else
  const std::string file = root() + "/f", link = root() + "/link";
  writeText(file, "x");
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  // The link and its target both belong to the user, so the checked read is accepted.
  EXPECT_TRUE(readRegularFile(link, 8, Owner::UserOrRoot));
  // lchown changes the link's owner only; the refusal that follows shows that the owner of the
  // link itself is checked, not just that of the file it names.
  ASSERT_EQ(::lchown(link.c_str(), 12345, 12345), 0) << "tests need to run as root";
  EXPECT_FALSE(readRegularFile(link, 8, Owner::UserOrRoot));
  EXPECT_TRUE(readRegularFile(link, 8));
  // chown on the file itself, so now the target has another owner too.
  ASSERT_EQ(::chown(file.c_str(), 12345, 12345), 0);
  EXPECT_FALSE(readRegularFile(file, 8, Owner::UserOrRoot));
  EXPECT_TRUE(readRegularFile(file, 8));
#endif
}

// Only "c.json.tmp." followed by exactly six letters or digits is removed: AbC019 and zzzzzz go;
// abc (three), abcdefg (seven), ab-def (a hyphen), a bare ".tmp" and the temporaries of d.json and
// xc.json all stay.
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
  // path and other become two names for the same file, so a write through the shared data would
  // change other as well.
  fs::create_hard_link(other, path);
  ASSERT_FALSE(writeFileInPlace(path, "new", 0644));
  std::ifstream in(other);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
  EXPECT_EQ(*readRegularFile(path, 8), "new");
  // No temporary is left beside the two names.
  EXPECT_EQ(namesIn(root()), (std::set<std::string>{"b", "other"}));

#ifndef _WIN32
  // A symbolic link is not followed, a FIFO not waited on.
  fs::remove(path);
  ASSERT_EQ(::symlink(other.c_str(), path.c_str()), 0);
  // Both writes must fail: a link at the path is refused, not written through, and a FIFO is
  // refused without blocking for a reader.
  EXPECT_TRUE(writeFileInPlace(path, "new", 0644));
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  EXPECT_TRUE(writeFileInPlace(path, "new", 0644));
  EXPECT_EQ(*readRegularFile(other, 8), "precious");
#endif
}

TEST_F(FsTest, AtomicWriteLeavesTheSignalMaskAsItFoundIt) {
#ifdef _WIN32
  GTEST_SKIP() << "signal masks are a POSIX matter";
#else
  sigset_t held, before, after;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  // The caller blocks SIGINT before the write; before keeps the mask as it was.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &held, &before), 0);
  ASSERT_FALSE(writeFileAtomic(root() + "/f", "x", 0600));
  // SIG_SETMASK stores the mask in force just before the restore in after, which is the mask the
  // write left behind.
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &before, &after), 0);
  // SIGINT stays blocked as the caller had it; SIGTERM is not left blocked.
  EXPECT_TRUE(sigismember(&after, SIGINT));
  EXPECT_FALSE(sigismember(&after, SIGTERM));
  EXPECT_FALSE(sigismember(&after, SIGHUP));
#endif
}

TEST(Paths, ParentsStopAtTheRootOfEitherKindOfPath) {
  struct Case {
    const char* path;
    const char* parent;
  };
  const Case cases[] = {
      {"/a/b/", "/a"},
      {"/a", "/"},
      {"/", "/"},
      {"a", "."},
      {"a/b", "a"},
      {"", "."},
      {"C:\\a\\b", "C:\\a"},
      {"C:\\a\\", "C:\\"},
      {"C:\\", "C:\\"},
      {"Z:/tmp/x", "Z:/tmp"},
      {"Z:/tmp", "Z:/"},
      {"Z:/", "Z:/"},
      {"C:\\a/b", "C:\\a"},
      {"C:", "C:"},
      {"\\\\server\\share\\x", "\\\\server\\share\\"},
      {"\\\\server\\share\\", "\\\\server\\share\\"},
  };
  // Mixed separators ("C:\a/b"), a bare drive ("C:") and an empty path (".") are included.
  for (const auto& c : cases) EXPECT_EQ(parentDir(c.path), c.parent) << c.path;

  // The climb of a folder binding's search ends at the drive's root.
  for (const char* start : {"C:\\a\\b", "Z:/tmp/x"}) {
    std::vector<std::string> seen{start};
    // Climbs until a path is its own parent: "C:\a\b" -> "C:\a" -> "C:\" gives 3 entries. The
    // limit of 10 stops a climb that never reaches a fixed point.
    while (seen.size() < 10 && parentDir(seen.back()) != seen.back())
      seen.push_back(parentDir(seen.back()));
    EXPECT_EQ(seen.size(), 3u) << start;
    // At the root, joinPath adds no separator after "C:\" or "Z:/", and baseName recovers the name
    // unchanged.
    EXPECT_EQ(baseName(joinPath(seen.back(), ".tarnwick")), ".tarnwick") << start;
  }
}

TEST(Paths, JoinsWithTheSeparatorTheFolderUses) {
  EXPECT_EQ(joinPath("/a", "b"), "/a/b");
  EXPECT_EQ(joinPath("/", "b"), "/b");
  EXPECT_EQ(joinPath("a", "b"), "a/b");
  EXPECT_EQ(joinPath("", "b"), "b");
  EXPECT_EQ(joinPath("C:\\Users\\u\\AppData\\Roaming", "tarnwick"),
            "C:\\Users\\u\\AppData\\Roaming\\tarnwick");
  EXPECT_EQ(joinPath("C:\\", "b"), "C:\\b");
  // "Z:/tmp" contains a "/", so it does not count as Windows-style and gets "/" even though it has
  // a drive.
  EXPECT_EQ(joinPath("Z:/tmp", "b"), "Z:/tmp/b");
  EXPECT_EQ(joinPath("\\\\server\\share", "b"), "\\\\server\\share\\b");
}

TEST_F(FsTest, ALockHeldElsewhereIsWaitedForThenGivenUp) {
  const std::string path = root() + "/config.lock";
  // The first lock is taken with a 5-second limit on an unheld file.
  auto first = lockFile(path, 0600, std::chrono::milliseconds(0), std::chrono::seconds(5), {});
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->held());
  int told = 0;
  // With the first still held, a 50 ms wait ends in kLockBusy, and the callback runs exactly once
  // during it.
  auto second = lockFile(path, 0600, std::chrono::milliseconds(0), std::chrono::milliseconds(50),
                         [&] { ++told; });
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is(kLockBusy));
  EXPECT_EQ(second.error().message, "lock " + path + ": busy");
  EXPECT_EQ(told, 1);
  *first = FileLock();
  auto third = lockFile(path, 0600, std::chrono::milliseconds(0), std::chrono::seconds(5), {});
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->held());
}

TEST_F(FsTest, RemoveFileTakesAFileOrNothing) {
  const std::string path = root() + "/f";
  // A missing file is no error.
  EXPECT_FALSE(removeFile(path));
  fs::create_directory(path);
  const Status folder = removeFile(path);
  ASSERT_TRUE(folder);
  // A folder is refused and left in place.
  EXPECT_EQ(folder->message, "remove " + path + ": is a directory");
  EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(FsTest, ANameOutsideAsciiRoundTrips) {
  const std::string folder = root() + "/d\u00e9j\u00e0 \u65e5\u672c";
  const std::string path = folder + "/\u00e9t\u00e9.json";
  ASSERT_FALSE(makeDirs(folder, 0700));
  ASSERT_FALSE(writeFileAtomic(path, "summer", 0600));
  EXPECT_EQ(*readRegularFile(path, 8), "summer");
  auto info = fileInfo(path);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->kind, FileInfo::Kind::Regular);
  // Size 6 is the byte length of "summer".
  EXPECT_EQ(info->size, 6);
  ASSERT_FALSE(writeFileInPlace(path, "autumn", 0600));
  EXPECT_EQ(*readFile(path), "autumn");
  EXPECT_EQ(namesIn(folder), (std::set<std::string>{"\u00e9t\u00e9.json"}));
  ASSERT_FALSE(removeFile(path));
  // Removal leaves the non-ASCII folder empty, so the name was read and written in the same form.
  EXPECT_TRUE(namesIn(folder).empty());
}

#ifdef _WIN32
TEST_F(FsTest, ADeviceOrAPipeIsNoRegularFile) {
  // A pipe opens at once when its server listens, and would then be read from.
  const std::string pipe = "\\\\.\\pipe\\tarnwick-fs-" + std::to_string(::GetCurrentProcessId());
  std::vector<HANDLE> servers;
  auto listen = [&] {
    // A fresh server instance is made before every open, so that opening the pipe succeeds at once
    // and is not refused for lack of a free instance. The handles are closed only after the loop.
    servers.push_back(::CreateNamedPipeW(fs::path(pipe).wstring().c_str(), PIPE_ACCESS_DUPLEX,
                                         PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 512, 512, 0,
                                         nullptr));
    ASSERT_NE(servers.back(), INVALID_HANDLE_VALUE);
  };
  // "NUL" names the null device, and so does "NUL" inside any folder.
  for (const std::string& device : {std::string("NUL"), root() + "\\NUL", pipe}) {
    SCOPED_TRACE(device);
    listen();
    auto got = readRegularFile(device, 8);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "read " + device + ": not a regular file");
    EXPECT_TRUE(got.error().is(kNotRegularFile));
    listen();
    auto info = fileInfo(device);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->kind, FileInfo::Kind::Other);
  }
  for (HANDLE server : servers) ::CloseHandle(server);
  // Writing to the device is refused at open.
  auto written = writeFileInPlace("NUL", "x", 0644);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->message, "open NUL: not a regular file");
}

TEST_F(FsTest, AReplaceWaitsForAnotherProgramToLetGo) {
  const std::string path = root() + "/c.json";
  writeText(path, "old");
  // Another program holds the file open without letting it be replaced, as an
  // editor or a virus scanner may, and lets go soon after our save has begun.
  HANDLE held = ::CreateFileW(fs::path(path).wstring().c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::thread other([&] {
    for (;;) {
      bool saving = false;
      // A "c.json.tmp." name appearing means the save has begun.
      for (const auto& name : namesIn(root())) saving = saving || name.starts_with("c.json.tmp.");
      if (saving) break;
      std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ::CloseHandle(held);
  });
  // The save must succeed, so writeFileAtomic has to keep trying the replace until the handle is
  // closed.
  const Status saved = writeFileAtomic(path, "new", 0600);
  other.join();
  EXPECT_FALSE(saved) << saved->message;
  EXPECT_EQ(*readRegularFile(path, 8), "new");
  EXPECT_EQ(namesIn(root()), (std::set<std::string>{"c.json"}));
}

TEST_F(FsTest, AReplaceGivesUpOnAFileHeldForLongAndLeavesNoTemporary) {
  const std::string path = root() + "/c.json";
  writeText(path, "old");
  HANDLE held = ::CreateFileW(fs::path(path).wstring().c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The handle stays open through the whole call, so the replace cannot happen.
  const Status saved = writeFileAtomic(path, "new", 0600);
  ::CloseHandle(held);
  ASSERT_TRUE(saved);
  // rfind(prefix, 0) == 0 checks that the message starts with "rename <path>: ".
  EXPECT_EQ(saved->message.rfind("rename " + path + ": ", 0), 0u) << saved->message;
  EXPECT_EQ(*readRegularFile(path, 8), "old");
  EXPECT_EQ(namesIn(root()), (std::set<std::string>{"c.json"}));
}

TEST_F(FsTest, AWriteInPlaceFollowsNoReparsePoint) {
  const std::string path = root() + "/b", other = root() + "/other";
  writeText(other, "precious");
  std::error_code ec;
  // Making a symbolic link may need a privilege the account lacks, and then the test is skipped.
  fs::create_symlink(other, path, ec);
  if (ec) GTEST_SKIP() << "this system lets no one make a symbolic link: " << ec.message();
  // The write is refused rather than carried through the link into other.
  const Status written = writeFileInPlace(path, "new", 0644);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->message, "open " + path + ": too many levels of symbolic links");
  EXPECT_EQ(*readRegularFile(other, 8), "precious");
  // Read, a link is followed, as the system does.
  EXPECT_EQ(*readRegularFile(path, 8), "precious");
}
#endif

}  // namespace
}  // namespace base
