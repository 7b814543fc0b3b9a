/*
 * Tests for the folder binding file: which files the upward search accepts, how the working folder
 * is climbed, what is written and how, and how Config::resolve picks a profile. Each test works in
 * top/work, and enter keeps PWD in step with the working folder. A parent binding written in top
 * is what the search falls back to whenever the file planted in work does not count. POSIX-only
 * cases cover FIFOs, owners and symbolic links, and changing owners needs root.
 */
#include "config/binding.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/files.hpp"
#include "base/fs.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace config {
namespace {

namespace fs = std::filesystem;

// resolve returns this message when neither the option, a binding nor the current name leads to a
// profile.
constexpr const char* kNotConfigured =
    "not configured yet: copy the line from a problem page's \"CLI\" popover, e.g. tarnwick "
    "--init \"<problem page url>\"";

// The file behind a path, and how many names it has.
struct FileId {
  // The file's identity: the inode number on POSIX, or the 64-bit file index on Windows. Both
  // fields stay 0 when the file cannot be examined.
  std::uint64_t index = 0;
  std::uint64_t links = 0;
};
FileId fileId(const std::string& path) {
  FileId id;
#ifdef _WIN32
  HANDLE h = ::CreateFileW(fs::path(path).wstring().c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  if (h != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(h, &info)) {
    id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.links = info.nNumberOfLinks;
  }
  if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
#else
  // stat follows links, so a link reports the file it leads to.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    id.index = st.st_ino;
    id.links = st.st_nlink;
  }
#endif
  return id;
}

// Each test works in <tmp>/top/work. The search for a binding reads PWD, so that
// follows the working folder as a shell would keep it.
class BindingTest : public support::TempHome {
 protected:
  void SetUp() override {
    // Joined as the program joins them, so that paths compare equal.
    top_ = base::joinPath(root(), "top");
    work_ = base::joinPath(top_, "work");
    fs::create_directories(work_);
    enter(work_);
  }

  // Changes folder and sets PWD to the same text, as a shell's cd would, because the search reads
  // PWD.
  void enter(const std::string& dir) {
    TempHome::enter(dir);
    pwd_.set(dir);
  }
  static std::string bindingIn(const std::string& dir) { return base::joinPath(dir, ".tarnwick"); }
#ifndef _WIN32
  static void linkTo(const std::string& link, const std::string& target) {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
  }
#endif
  // A binding of the user's own elsewhere, that links in the cases point at.
  std::string ours() const { return root() + "/ours.json"; }
#ifndef _WIN32
  // Uses lstat so that a link reports its own mode. Only the permission, setuid, setgid and sticky
  // bits are kept.
  static unsigned modeOf(const std::string& path) { struct stat st { };
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
#endif

  std::string top_, work_;
  support::ScopedEnv pwd_{"PWD"};
};

// Written in top as the fallback; its server and cid are what the climbing test checks.
const char* const kParentBinding =
    R"({"name":"x","server":"https://j","module":"morvane","cid":7,"kind":"contest"})";

TEST_F(BindingTest, OnlyASmallWellFormedFileOfOurOwnCounts) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> plant;
    bool counts;  // else the parent's binding is found
  };
  // This matches the reader's 64 KiB limit: a file of exactly this many bytes counts, and one byte
  // more does not.
  const std::size_t cap = 64 * 1024;
  // Pads a small valid binding with trailing spaces to exactly size bytes, so it stays well-formed
  // JSON.
  auto padded = [](std::size_t size) {
    std::string text = R"({"server":"https://big"})";
    return text + std::string(size - text.size(), ' ');
  };
  // The minimal case is accepted with an upper-case SERVER key. A field of the wrong type, or text
  // that is not an object, rejects the whole file.
  const Case cases[] = {
      {"minimal", [](const std::string& p) { writeText(p, R"({"SERVER":"https://w"})"); }, true},
      {"exactly at the size cap", [&](const std::string& p) { writeText(p, padded(cap)); }, true},
      {"over the size cap", [&](const std::string& p) { writeText(p, padded(cap + 1)); }, false},
      {"malformed", [](const std::string& p) { writeText(p, R"({"server":"https://w")"); }, false},
      {"empty file", [](const std::string& p) { writeText(p, ""); }, false},
      {"no server", [](const std::string& p) { writeText(p, R"({"module":"m","cid":3})"); }, false},
      {"empty server", [](const std::string& p) { writeText(p, R"({"server":""})"); }, false},
      {"cid of the wrong type",
       [](const std::string& p) { writeText(p, R"({"server":"https://w","cid":"3"})"); }, false},
      {"languages of the wrong type",
       [](const std::string& p) { writeText(p, R"({"server":"https://w","lang":[1]})"); }, false},
      {"not an object", [](const std::string& p) { writeText(p, R"(["https://w"])"); }, false},
      {"a folder", [](const std::string& p) { fs::create_directory(p); }, false},
#ifndef _WIN32  // FIFOs, owners by user id and links of anyone are POSIX matters
      // Opening a FIFO for reading would wait for a writer forever.
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, false},
      {"someone else's file",
       [](const std::string& p) {
         writeText(p, R"({"server":"https://evil"})");
         // Giving the file to another user id needs root, hence the message.
         ASSERT_EQ(::chown(p.c_str(), 12345, 12345), 0) << "tests need to run as root";
       },
       false},
      // A link counts only when it and the file it leads to are ours (or root's):
      // someone else's link in a shared folder must not lend us a binding of ours.
      {"our link to our file", [&](const std::string& p) { linkTo(p, ours()); }, true},
      {"someone else's link to our file",
       [&](const std::string& p) {
         linkTo(p, ours());
         // lchown changes the link's owner and leaves ours() with us.
         ASSERT_EQ(::lchown(p.c_str(), 12345, 12345), 0);
       },
       false},
      {"our link to someone else's file",
       [&](const std::string& p) {
         linkTo(p, ours());
         // chown follows the link, so here the target changes owner while the link stays ours.
         ASSERT_EQ(::chown(ours().c_str(), 12345, 12345), 0);
       },
       false},
      {"our link through someone else's link to our file",
       [&](const std::string& p) {
         const std::string middle = root() + "/middle";
         linkTo(middle, ours());
         ASSERT_EQ(::lchown(middle.c_str(), 12345, 12345), 0);
         // Resolved from work, two levels below root, this reaches root/middle, a link owned by
         // another user. One such link anywhere in the chain rejects the binding.
         linkTo(p, "../../middle");  // relative, from the link's own folder
       },
       false},
      {"our relative link through our link to our file",
       [&](const std::string& p) {
         linkTo(root() + "/middle", ours());
         linkTo(p, "../../middle");
       },
       true},
      {"a link to nothing", [&](const std::string& p) { linkTo(p, root() + "/none"); }, false},
      {"a link to itself", [](const std::string& p) { linkTo(p, p); }, false},
#endif
  };
  // Written once; every case expects it whenever its own planted file is passed over.
  writeText(bindingIn(top_), kParentBinding);
#ifndef _WIN32
  ::alarm(20);  // a hang ends the run instead of stalling it
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Uses remove_all because one case plants a folder under the binding name.
    fs::remove_all(bindingIn(work_));
    fs::remove(root() + "/middle");
    // Rewritten and given back to us each round, since an earlier case may have handed it to
    // another user.
    writeText(ours(), R"({"server":"https://ours"})");
#ifndef _WIN32
    ASSERT_EQ(::chown(ours().c_str(), ::geteuid(), ::getegid()), 0);
#endif
    c.plant(bindingIn(work_));
    auto found = dirProfile();
    ASSERT_TRUE(found);
    // dirProfile must always find something: the planted file when it counts, and the parent
    // binding otherwise.
    EXPECT_EQ(found->path, c.counts ? bindingIn(work_) : bindingIn(top_));
  }
#ifndef _WIN32
  ::alarm(0);
#endif
}

TEST_F(BindingTest, SearchClimbsTheLogicalWorkingFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "the logical working folder ($PWD) is a POSIX matter";
#endif
  // work/deep/er reached through a link: parents are taken from the path as
  // typed, so the binding above the link is the one found.
  const std::string elsewhere = root() + "/elsewhere/er";
  // elsewhere lies outside top, so its physical parents hold no binding. Only climbing the typed
  // path reaches top.
  fs::create_directories(elsewhere);
  fs::create_directories(work_ + "/deep");
  fs::create_directory_symlink(elsewhere, work_ + "/deep/er");
  writeText(bindingIn(top_), kParentBinding);
  enter(work_ + "/deep/er");

  auto found = dirProfile();
  ASSERT_TRUE(found);
  // The binding is found above the link, so the search took its parents from PWD and not from the
  // resolved path.
  EXPECT_EQ(found->path, bindingIn(top_));
  EXPECT_EQ(found->profile.server, "https://j");
  EXPECT_EQ(found->profile.cid, 7);
}

TEST_F(BindingTest, WritesTheBindingFormInPlace) {
  struct Case {
    const char* what;
    Profile profile;
    const char* want;
  };
  // Language and recent-run data never reach the file. A zero cid and an empty title are left out,
  // and <, > and & in the title are written as unicode escapes.
  const Case cases[] = {
      {"full",
       {"c12", "https://j", "morvane", 12, "contest", "Cup <1> & co", {{".cpp", 2}}, {5, 4}},
       "{\n  \"name\": \"c12\",\n  \"server\": \"https://j\",\n  \"module\": \"morvane\",\n"
       "  \"cid\": 12,\n  \"kind\": \"contest\",\n  \"title\": \"Cup \\u003c1\\u003e \\u0026 "
       "co\"\n}"},
      {"no cid, no title",
       {"problemset", "http://h", "m", 0, "problemset", "", {{".py", 1}}, {}},
       "{\n  \"name\": \"problemset\",\n  \"server\": \"http://h\",\n  \"module\": \"m\",\n"
       "  \"kind\": \"problemset\"\n}"},
  };
  const std::string path = bindingIn(work_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An older, longer, private binding is replaced and the mode put right.
    writeText(path, std::string(500, 'x'));
#ifdef _WIN32
    auto written = writeDirProfile(c.profile);
#else
    ::chmod(path.c_str(), 0600);
    // A mask of 077 would make new files private, and the old file is 0600. The 0644 checked below
    // therefore shows that the write itself sets the mode.
    const mode_t oldMask = ::umask(077);
    auto written = writeDirProfile(c.profile);
    ::umask(oldMask);
#endif
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(*written, path);
    EXPECT_EQ(readText(path), c.want);
#ifndef _WIN32  // modes are a POSIX matter
    EXPECT_EQ(modeOf(path), 0644u);
#endif

    // Read back through the search, since the working folder is where the binding was written.
    auto back = dirProfile();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->profile.server, c.profile.server);
    EXPECT_EQ(back->profile.module, c.profile.module);
    EXPECT_EQ(back->profile.cid, c.profile.cid);
    EXPECT_EQ(back->profile.kind, c.profile.kind);
    EXPECT_EQ(back->profile.title, c.profile.title);
  }
  // A fresh file is created with the same mode.
  fs::remove(path);
  // With no file present, the write creates one, checked for the same text and mode.
  ASSERT_TRUE(writeDirProfile(cases[1].profile));
  EXPECT_EQ(readText(path), cases[1].want);
#ifndef _WIN32
  EXPECT_EQ(modeOf(path), 0644u);
#endif
}

TEST_F(BindingTest, WriteRefusesALinkPlantedUnderTheName) {
  const std::string victim = root() + "/victim";
  writeText(victim, "precious");
  std::error_code ec;
  fs::create_symlink(victim, bindingIn(work_), ec);
  if (ec) GTEST_SKIP() << "this system lets no one make a symbolic link: " << ec.message();

  auto written = writeDirProfile({"c1", "https://j", "m", 1, "contest", "", {}, {}});
  ASSERT_FALSE(written);
  // rfind at position 0 is a prefix test: the error must begin with the open step and the path.
  EXPECT_EQ(written.error().message.rfind("open " + bindingIn(work_) + ": ", 0), 0u)
      << written.error().message;
  // The file behind the link is left as it was.
  EXPECT_EQ(readText(victim), "precious");
}

TEST_F(BindingTest, WriteReplacesAFileWithOtherHardLinks) {
  const Profile profile{"c1", "https://j", "m", 1, "contest", "", {}, {}};
  const std::string path = bindingIn(work_);
  // A file of one name is written in place: the same file afterwards.
  writeText(path, "old");
  const FileId before = fileId(path);
  // A link count of 0 would mean fileId failed, which would make the index check meaningless.
  ASSERT_NE(before.links, 0u);
  ASSERT_TRUE(writeDirProfile(profile));
  // The same index shows the file was rewritten in place, not swapped for a new one.
  EXPECT_EQ(fileId(path).index, before.index);

  // A hard link to another file gets a file of its own; the other name keeps its content.
  const std::string other = root() + "/other";
  writeText(other, "precious");
#ifndef _WIN32
  ASSERT_EQ(::chmod(other.c_str(), 0600), 0);
#endif
  fs::remove(path);
  // path and other now name one file, so an in-place write would change both.
  fs::create_hard_link(other, path);
  auto written = writeDirProfile(profile);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(readText(other), "precious");
  // The binding text equals profileText here because this profile has no languages or recent runs
  // to strip.
  EXPECT_EQ(readText(path), profileText(profile));
#ifndef _WIN32
  EXPECT_EQ(modeOf(other), 0600u);
  EXPECT_EQ(modeOf(path), 0644u);
#endif
  // A single link means path now names a file of its own.
  EXPECT_EQ(fileId(path).links, 1u);
  // Only the binding remains in work, so the replacement leaves no temporary file behind.
  for (const auto& entry : fs::directory_iterator(work_)) {
    EXPECT_EQ(entry.path().filename().string(), ".tarnwick") << "left behind";
  }
}

TEST_F(BindingTest, UnknownWorkingFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows lets no one remove a process's working folder";
#endif
  const std::string gone = work_ + "/gone";
  fs::create_directory(gone);
  enter(gone);
  // The folder is removed while it is the working folder, so the working folder cannot be found.
  fs::remove(gone);

  EXPECT_FALSE(dirProfile());
  // Both calls fail instead of falling back to some other folder.
  EXPECT_FALSE(writeDirProfile({"c1", "https://j", "m", 1, "contest", "", {}, {}}));
}

// The stored profiles every resolution case starts from.
Config storedConfig(const std::string& current) {
  Config cfg;
  cfg.current = current;
  cfg.profiles["c7"] = {"c7", "https://j", "morvane", 7, "contest", "Stored", {}, {}};
  cfg.profiles["ps"] = {"ps", "https://j", "morvane", 0, "problemset", "", {}, {}};
  return cfg;
}

TEST_F(BindingTest, ResolvesFromOptionThenBindingThenCurrent) {
  constexpr const char* kBound = "<binding>";  // stands for the binding file's full path
  struct Case {
    const char* what;
    const char* option;
    const char* current;
    const char* binding;  // in the parent of the working folder; null for none
    const char* wantName;
    const char* wantSource;
    const char* wantError;
    std::size_t wantCount;  // profiles afterwards
  };
  // This has the same server, cid and kind as c7 but another module. Contests match across
  // modules, so this binding leads to c7.
  const char* const matching =
      R"({"server":"https://j","module":"other","cid":7,"kind":"contest"})";
  // Its name says c7 but its cid is 9, so no stored profile matches and resolve adds one named c9.
  // The name in the file plays no part in matching.
  const char* const unknown = R"({"name":"c7","server":"https://j","cid":9,"kind":"contest"})";
  // An empty option counts as none, and a named option wins even over a binding. A current name
  // that points to a missing profile fails the same way as having no configuration at all.
  const Case cases[] = {
      {"-c wins over a binding", "ps", "c7", unknown, "ps", "-c", nullptr, 2},
      {"-c empty is no -c", "", "ps", matching, "c7", kBound, nullptr, 2},
      {"-c naming nothing", "a\"b", "c7", matching, nullptr, nullptr,
       "no profile \"a\\\"b\" (see: tarnwick list)", 2},
      {"a binding matching no profile adds one", "", "ps", unknown, "c9", kBound, nullptr, 3},
      {"current without a binding", "", "ps", nullptr, "ps", "current", nullptr, 2},
      {"current naming a missing profile", "", "gone", nullptr, nullptr, nullptr, kNotConfigured,
       2},
      {"nothing at all", "", "", nullptr, nullptr, nullptr, kNotConfigured, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(bindingIn(top_));
    if (c.binding) writeText(bindingIn(top_), c.binding);
    Config cfg = storedConfig(c.current);

    auto got = cfg.resolve(c.option);
    // resolve never changes the current profile, even when it adds one.
    EXPECT_EQ(cfg.current, c.current);
    EXPECT_EQ(cfg.profiles.size(), c.wantCount);
    if (c.wantError) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.wantError);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->profile, &cfg.profiles.at(c.wantName));
    const std::string source = c.wantSource;
    // The source is "-c", "current", or the path of the binding file that decided.
    EXPECT_EQ(got->source, source == kBound ? bindingIn(top_) : source);
  }
}

TEST_F(BindingTest, BindingTitleFillsOnlyAnEmptyOne) {
  struct Case {
    const char* storedTitle;
    const char* wantTitle;
  };
  const Case cases[] = {{"", "From file"}, {"Stored", "Stored"}};
  // This binding matches c7 by place; its title is used only when the stored title is empty.
  writeText(bindingIn(work_),
            R"({"server":"https://j","module":"morvane","cid":7,"kind":"contest",)"
            R"("title":"From file"})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.storedTitle);
    Config cfg = storedConfig("");
    cfg.profiles["c7"].title = c.storedTitle;
    auto got = cfg.resolve("");
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->profile->title, c.wantTitle);
  }
}

}  // namespace
}  // namespace config
