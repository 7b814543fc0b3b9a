/*
 * Tests the configuration store against real files, with a fresh home folder for each fixture
 * test. It covers the exact file form and its modes, lenient and strict loading, the Kind words
 * and merging between overlapping runs. It also covers renaming profiles another run filed under
 * the same name, the beforeWrite step, the atomic writer, the home-folder lookup and hostTag. Most
 * tests load, change and save Config objects the way separate runs would, writing config.json
 * directly in between to stand for another run, then read the file back and compare.
 */
#include "config/store.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>

#include "base/files.hpp"
#include "base/fs.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace config {
namespace {

namespace fs = std::filesystem;

// A home folder of its own for each test, handed to the store as a run hands it down.
class StoreTest : public support::TempHome {
 protected:
  std::string configPath() const { return home() + "/config.json"; }
  // Writes the text byte for byte, creating the folder, to stand for another run or a hand edit.
  void writeConfig(const std::string& text) const {
    fs::create_directories(home());
    std::ofstream(configPath(), std::ios::binary) << text;
  }
  // "<missing>" keeps a failed read comparable in expectations instead of dereferencing an error.
  std::string readConfig() const {
    auto data = base::readFile(configPath());
    return data ? *data : "<missing>";
  }
#ifndef _WIN32
  // Only the permission bits; st starts zeroed, so a failed stat gives 0.
  static unsigned modeOf(const std::string& path) { struct stat st { };
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
#endif
};

// Loading a missing file creates nothing; the first save makes the folder and the file with the
// private modes kFolderMode and kFileMode.
TEST_F(StoreTest, MissingFileIsEmptyAndFirstSaveCreatesFolderAndFile) {
  auto cfg = loadConfig(home());
  ASSERT_TRUE(cfg) << cfg.error().message;
  EXPECT_FALSE(fs::exists(home()));
  // A Status is false when it holds no error, so ASSERT_FALSE asserts success.
  ASSERT_FALSE(cfg->save());
  EXPECT_EQ(readConfig(), "{\n  \"current\": \"\",\n  \"profiles\": {}\n}");
#ifndef _WIN32  // modes are a POSIX matter
  EXPECT_EQ(modeOf(home()), 0700u);
  EXPECT_EQ(modeOf(configPath()), 0600u);
#endif
}

TEST_F(StoreTest, SavesTheExactFileForm) {
  Config cfg;
  cfg.home = home();
  cfg.current = "c12";
  Profile& full = cfg.profiles["c12"];
  // Fields in declaration order: name, server, module, cid, kind, title, lang, recent; the kind
  // literal becomes a Kind through its implicit constructor.
  full = {"c12", "https://judge.example", "morvane", 12, "contest", "Spring <Cup> & more", {}, {}};
  // ".CPP" is stored as ".cpp", the empty extension is a key of its own, and the later run 102
  // ends up first.
  full.remember(".CPP", 2, 101);
  full.remember("", 5, 102);
  cfg.profiles["a"] = {"a", "http://h", "m", 0, "problemset", "", {}, {}};
  ASSERT_FALSE(cfg.save());
  EXPECT_EQ(readConfig(), R"({
  "current": "c12",
  "profiles": {
    "a": {
      "name": "a",
      "server": "http://h",
      "module": "m",
      "kind": "problemset"
    },
    "c12": {
      "name": "c12",
      "server": "https://judge.example",
      "module": "morvane",
      "cid": 12,
      "kind": "contest",
      "title": "Spring \u003cCup\u003e \u0026 more",
      "lang": {
        "": 5,
        ".cpp": 2
      },
      "recent": [
        102,
        101
      ]
    }
  }
})");
  // Reading back undoes the escapes and gives the same serialized text.
  auto back = loadConfig(home());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->profiles.at("c12").title, "Spring <Cup> & more");
  EXPECT_EQ(back->serialize(), cfg.serialize());
}

// Keys match whatever their case ("CURRENT", "Profiles"), unknown members are ignored, and a null
// profile is dropped. A null lang is empty, and the map key replaces "Name".
TEST_F(StoreTest, LoadIsLenientAboutKeysAndNulls) {
  writeConfig(R"({"CURRENT":"x","other":[1,{"a":null}],"Profiles":{
      "x":{"Name":"wrong","server":"s","kind":"contest","cid":3,"unknown":true,"lang":null},
      "gone":null}})");
  auto cfg = loadConfig(home());
  ASSERT_TRUE(cfg) << cfg.error().message;
  EXPECT_EQ(cfg->current, "x");
  ASSERT_EQ(cfg->profiles.size(), 1u);
  EXPECT_EQ(cfg->profiles.at("x").name, "x");
  EXPECT_EQ(cfg->profiles.at("x").cid, 3);

  // A null profiles member and a whole file of "null" are both empty configurations.
  writeConfig(R"({"current":"","profiles":null})");
  cfg = loadConfig(home());
  ASSERT_TRUE(cfg);
  EXPECT_TRUE(cfg->profiles.empty());

  writeConfig("null");
  EXPECT_TRUE(loadConfig(home()));
}

TEST(ProfileKind, NamesTheThreeKindsAndKeepsAnyOtherWord) {
  struct Case {
    const char* member;  // the "kind" member's value in the file; empty: no member
    Kind::Code code;
    const char* word;  // what the file keeps
  };
  const Case cases[] = {
      {R"("contest")", Kind::Contest, "contest"},
      {R"("problemset")", Kind::Problemset, "problemset"},
      {R"("cpc")", Kind::Cpc, "cpc"},
      // Only the exact words count; any other is kept as written.
      {R"("Problemset")", Kind::Other, "Problemset"},
      {R"("team")", Kind::Other, "team"},
      {R"("")", Kind::Other, ""},
      {"null", Kind::Other, ""},
      {"", Kind::Other, ""},
  };
  // Each member is put into a one-profile text; the word must survive profileText and a second
  // parse, so an unknown word round-trips unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    std::string text = R"({"server":"http://h")";
    // An empty member means the text has no "kind" at all.
    if (*c.member) text += std::string(R"(,"kind":)") + c.member;
    text += "}";
    auto p = parseProfile(text);
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->kind.code(), c.code);
    EXPECT_EQ(p->kind.word(), c.word);
    EXPECT_NE(profileText(*p).find(std::string("\"kind\": \"") + c.word + "\""), std::string::npos)
        << profileText(*p);
    auto again = parseProfile(profileText(*p));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind, p->kind);
  }
}

TEST_F(StoreTest, MalformedFileIsReportedAndLeftAlone) {
  // Wrong types, a trailing comma, a top-level array and trailing bytes must all fail with the
  // "config.json: " prefix.
  const std::string cases[] = {
      R"({"profiles":{"x":{"cid":"12"}}})",
      R"({"current":1})",
      "{\"current\":\"a\",}",
      "[]",
      // Not the end of the text: the next save would drop what follows.
      std::string("{\"current\":\"a\"}\0{\"profiles\":{}}", 31),
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    writeConfig(text);
    auto cfg = loadConfig(home());
    ASSERT_FALSE(cfg);
    EXPECT_EQ(cfg.error().message.rfind("config.json: ", 0), 0u) << cfg.error().message;
    // Loading never writes, so the bad file stays byte for byte.
    EXPECT_EQ(readConfig(), text);
  }
}

// mine loads current "a", and other then writes "b". mine's first save returns early because its
// serialized text still equals the bytes it read, so "b" stands. After mine changes current, its
// change wins the merge.
TEST_F(StoreTest, SaveSkipsAnUnchangedFileAndKeepsAnotherRunsChanges) {
  Config first;
  first.home = home();
  first.current = "a";
  ASSERT_FALSE(first.save());
  auto mine = loadConfig(home());
  ASSERT_TRUE(mine);
  // Another run changes the file meanwhile.
  Config other;
  other.home = home();
  other.current = "b";
  ASSERT_FALSE(other.save());
  // Saving an unchanged copy does not put back the stale state ...
  ASSERT_FALSE(mine->save());
  EXPECT_NE(readConfig().find("\"b\""), std::string::npos);
  // ... but a real change is written.
  mine->current = "c";
  ASSERT_FALSE(mine->save());
  EXPECT_NE(readConfig().find("\"c\""), std::string::npos);
}

// Traced: polling writes {101, 100}. other's base is {100}, so its only new run is 102, put before
// the disk's 101 and 100. The repeat saves return early because each run's bytes match what it
// holds. polling's next save has base {101, 100} and puts 103 before the disk's {102, 101, 100}.
// It keeps .py because the disk added it and polling left .cpp as loaded.
TEST_F(StoreTest, OverlappingRunsKeepEachOthersRunsAndLanguages) {
  Config first;
  first.home = home();
  first.current = "cup";
  first.profiles["cup"] = {"cup", "http://h", "m", 12, "contest", "", {}, {100}};
  ASSERT_FALSE(first.save());
  auto polling = loadConfig(home());
  auto other = loadConfig(home());
  ASSERT_TRUE(polling && other);

  polling->profiles.at("cup").remember(".cpp", 2, 101);
  ASSERT_FALSE(polling->save());
  other->profiles.at("cup").remember(".py", 7, 102);
  ASSERT_FALSE(other->save());
  // The merged file is what the later run now holds, ...
  EXPECT_EQ(other->profiles.at("cup").recent, (std::vector<std::int64_t>{102, 101, 100}));
  // ... and a second save of either run adds nothing twice.
  ASSERT_FALSE(other->save());
  ASSERT_FALSE(polling->save());
  polling->profiles.at("cup").remember(".cpp", 2, 103);
  ASSERT_FALSE(polling->save());

  auto back = loadConfig(home());
  ASSERT_TRUE(back);
  const Profile& cup = back->profiles.at("cup");
  EXPECT_EQ(cup.recent, (std::vector<std::int64_t>{103, 102, 101, 100}));
  EXPECT_EQ(cup.lang, (std::map<std::string, std::int64_t>{{".cpp", 2}, {".py", 7}}));
#ifndef _WIN32  // modes are a POSIX matter
  // The lock file gets the private file mode too.
  EXPECT_EQ(modeOf(home() + "/config.lock"), 0600u);
#endif
}

// An unchanged run returns before reading, so the broken text stays; once changed, the disk no
// longer parses and this run's configuration replaces it whole.
TEST_F(StoreTest, FileThatNoLongerParsesIsReplacedByThisRunsConfiguration) {
  Config first;
  first.home = home();
  first.current = "a";
  ASSERT_FALSE(first.save());
  auto mine = loadConfig(home());
  ASSERT_TRUE(mine);
  writeConfig("{\"current\":");
  // Unchanged since it was loaded: the broken file is not this run's business.
  ASSERT_FALSE(mine->save());
  EXPECT_EQ(readConfig(), "{\"current\":");
  mine->current = "b";
  ASSERT_FALSE(mine->save());
  EXPECT_EQ(readConfig(), mine->serialize());
}

TEST_F(StoreTest, AProfileAnotherRunFiledUnderTheSameNameKeepsBoth) {
  // This run loads an empty file and adds the place `mine`; before it saves,
  // another run leaves `disk` in the file.
  struct Case {
    const char* what;
    Profile mine;
    bool makeCurrent;
    std::string disk;
    std::string name;                // the name this run's profile ends up with
    std::string current;             // in the file and in memory
    std::vector<std::string> names;  // every profile in the file
  };
  // Added to an empty file, profileFor is expected to name the contest "c12" and the problem set
  // "problemset", as the assertion below checks.
  const Profile cupX{"c12", "https://x", "m", 12, "contest", "X Cup", {}, {101}};
  const Profile setX{"problemset", "http://x", "m", 0, "problemset", "", {}, {102}};
  const std::string cupY =
      R"("c12":{"name":"c12","server":"https://y","module":"m","cid":12,"kind":"contest"})";
  const std::string empty = R"({"current":"","profiles":{}})";
  const Case cases[] = {
      {"the name is taken for another server: the host is added",
       cupX,
       true,
       R"({"current":"c12","profiles":{)" + cupY + "}}",
       "c12@x",
       "c12@x",
       {"c12", "c12@x"}},
      {"that name is taken too, by a place on the same host: numbered",
       cupX,
       true,
       R"({"current":"","profiles":{)" + cupY +
           R"(,"c12@x":{"server":"http://x","module":"m","cid":12,"kind":"contest"}}})",
       "c12@x-2",
       "c12@x-2",
       {"c12", "c12@x", "c12@x-2"}},
      {"another module's problem set",
       setX,
       true,
       R"({"current":"","profiles":{"problemset":{"server":"http://x","module":"n",)"
       R"("kind":"problemset"}}})",
       "problemset@x",
       "problemset@x",
       {"problemset", "problemset@x"}},
      {"not made current here: the other run's choice stands",
       cupX,
       false,
       R"({"current":"c12","profiles":{)" + cupY + "}}",
       "c12@x",
       "c12",
       {"c12", "c12@x"}},
      {"the same place under the same name: one profile",
       cupX,
       true,
       R"({"current":"","profiles":{"c12":{"server":"https://x","module":"m","cid":12,)"
       R"("kind":"contest","recent":[100]}}})",
       "c12",
       "c12",
       {"c12"}},
      {"the same place filed under another name: that profile",
       cupX,
       true,
       R"({"current":"","profiles":{)" + cupY +
           R"(,"c12@x":{"server":"https://x","module":"morvane","cid":12,"kind":"contest",)"
           R"("recent":[100]}}})",
       "c12@x",
       "c12@x",
       {"c12", "c12@x"}},
      {"the name is free in the file",
       cupX,
       true,
       R"({"current":"","profiles":{"c13":{"server":"https://x","cid":13,"kind":"contest"}}})",
       "c12",
       "c12",
       {"c12", "c13"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeConfig(empty);
    auto cfg = loadConfig(home());
    ASSERT_TRUE(cfg) << cfg.error().message;
    Profile& p = cfg->profileFor(c.mine.server, c.mine.module, c.mine.cid, c.mine.kind);
    ASSERT_EQ(p.name, c.mine.name);
    p.title = c.mine.title;
    p.recent = c.mine.recent;
    if (c.makeCurrent) cfg->current = p.name;
    // The disk text is written after loading, so save finds it on rereading under the lock.
    writeConfig(c.disk);

    std::string shown;
    // The step records the name as it stands when beforeWrite runs.
    ASSERT_FALSE(cfg->save([&]() -> base::Status {
      shown = p.name;
      return base::ok();
    }));
    // The record commands hold is the one renamed, and it was final when shown.
    EXPECT_EQ(p.name, c.name);
    EXPECT_EQ(shown, c.name);
    // Same address: the renamed record is the very node commands hold, not a copy.
    EXPECT_EQ(&cfg->profiles.at(c.name), &p);
    EXPECT_EQ(cfg->current, c.current);

    auto back = loadConfig(home());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->current, c.current);
    std::vector<std::string> names;
    for (const auto& entry : back->profiles) names.push_back(entry.first);
    EXPECT_EQ(names, c.names);
    const Profile& saved = back->profiles.at(c.name);
    EXPECT_EQ(saved.server, c.mine.server);
    EXPECT_EQ(saved.title, c.mine.title);
    ASSERT_FALSE(saved.recent.empty());
    EXPECT_EQ(saved.recent.front(), c.mine.recent.front());
    // Saved again, nothing moves.
    ASSERT_FALSE(cfg->save());
    EXPECT_EQ(readConfig(), back->serialize());
  }
}

// The added profile is renamed to c12@x before beforeWrite fails, so the message shows that name,
// but adopt never runs. The base still lacks c12@x, so the next save treats it as added again,
// finds no clash on disk and files it beside the other run's c12.
TEST_F(StoreTest, AnErrorBeforeTheWriteLeavesTheFileAsTheOtherRunLeftIt) {
  writeConfig(R"({"current":"","profiles":{}})");
  auto cfg = loadConfig(home());
  ASSERT_TRUE(cfg);
  Profile& p = cfg->profileFor("https://x", "m", 12, "contest");
  cfg->current = p.name;
  const std::string theirs =
      R"({"current":"c12","profiles":{"c12":{"server":"https://y","cid":12,"kind":"contest"}}})";
  writeConfig(theirs);

  auto err = cfg->save([&]() -> base::Status { return base::Error("cannot bind " + p.name); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "cannot bind c12@x");
  EXPECT_EQ(readConfig(), theirs);
  // The profile is still this run's own: a later save files it.
  ASSERT_FALSE(cfg->save());
  auto back = loadConfig(home());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->current, "c12@x");
  EXPECT_EQ(back->profiles.at("c12").server, "https://y");
  EXPECT_EQ(back->profiles.at("c12@x").server, "https://x");

  // Nothing to write: the step still runs.
  bool ran = false;
  ASSERT_FALSE(cfg->save([&]() -> base::Status {
    ran = true;
    return base::ok();
  }));
  EXPECT_TRUE(ran);
}

TEST(MergeConfigs, MergesThisRunsChangesIntoTheFile) {
  using Runs = std::vector<std::int64_t>;
  using Langs = std::map<std::string, std::int64_t>;
  // Every profile shares server, module and kind, so only name, runs, languages, title and cid
  // vary.
  auto profile = [](const std::string& name, Runs recent = {}, Langs lang = {},
                    const std::string& title = "", std::int64_t cid = 12) {
    return Profile{
        name, "http://h", "m", cid, "contest", title, std::move(lang), std::move(recent)};
  };
  auto config = [](const std::string& current, std::vector<Profile> list) {
    Config c;
    c.current = current;
    for (auto& p : list) c.profiles[p.name] = std::move(p);
    return c;
  };
  // twenty is 20 down to 1; newestTwenty is 22, 21, then 20 down to 3, twenty entries. In the last
  // case 22, 21 and 20 are all new against an empty base, the disk's 20 is a repeat, and the cut
  // drops 2 and 1.
  Runs twenty;
  for (std::int64_t run = 20; run >= 1; --run) twenty.push_back(run);
  Runs newestTwenty = {22, 21};
  newestTwenty.insert(newestTwenty.end(), twenty.begin(), twenty.end() - 2);

  struct Case {
    const char* what;
    Config loaded, mine, disk, want;
  };
  const Case cases[] = {
      {"both submitted: this run's new runs first, languages of both",
       config("p", {profile("p", {1}, {{".cpp", 1}})}),
       config("p", {profile("p", {3, 1}, {{".cpp", 2}})}),
       config("p", {profile("p", {2, 1}, {{".cpp", 1}, {".py", 7}})}),
       config("p", {profile("p", {3, 2, 1}, {{".cpp", 2}, {".py", 7}})})},
      {"a language this run did not change keeps the disk's choice",
       config("", {profile("p", {}, {{".cpp", 1}, {".py", 1}})}),
       config("", {profile("p", {4}, {{".cpp", 2}, {".py", 1}})}),
       config("", {profile("p", {}, {{".cpp", 5}, {".py", 9}})}),
       config("", {profile("p", {4}, {{".cpp", 2}, {".py", 9}})})},
      {"a profile this run left alone is the disk's", config("", {profile("p", {}, {}, "old")}),
       config("", {profile("p", {}, {}, "old")}), config("", {profile("p", {5}, {}, "new")}),
       config("", {profile("p", {5}, {}, "new")})},
      {"fields this run did not change are the disk's",
       config("", {profile("p", {}, {}, "old", 12)}),
       config("", {profile("p", {}, {}, "mine", 12)}),
       config("", {profile("p", {}, {}, "old", 13)}),
       config("", {profile("p", {}, {}, "mine", 13)})},
      {"profiles added on either side are both kept", config("", {}),
       config("", {profile("mine", {1})}), config("", {profile("theirs", {2})}),
       config("", {profile("mine", {1}), profile("theirs", {2})})},
      {"the same profile added by both: fields of this run, runs of both", config("", {}),
       config("", {profile("p", {5}, {}, "mine")}), config("", {profile("p", {4}, {}, "theirs")}),
       config("", {profile("p", {5, 4}, {}, "mine")})},
      {"removed by this run: gone", config("", {profile("p", {1})}), config("", {}),
       config("", {profile("p", {2, 1})}), config("", {})},
      {"removed on disk and left alone here: gone", config("", {profile("p", {1})}),
       config("", {profile("p", {1})}), config("", {}), config("", {})},
      {"removed on disk but changed here: this run's version whole",
       config("", {profile("p", {1})}), config("", {profile("p", {2, 1})}), config("", {}),
       config("", {profile("p", {2, 1})})},
      {"current changed here wins", config("a", {}), config("b", {}), config("c", {}),
       config("b", {})},
      {"current left alone here is the disk's", config("a", {}), config("a", {}), config("c", {}),
       config("c", {})},
      {"no duplicates, at most twenty", config("", {profile("p", {})}),
       config("", {profile("p", {22, 21, 20})}), config("", {profile("p", twenty)}),
       config("", {profile("p", newestTwenty)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Config got = mergeConfigs(c.loaded, c.mine, c.disk);
    // Compared as file text so that a mismatch prints both configurations readably.
    EXPECT_EQ(got.serialize(), c.want.serialize());
  }
}

// 21 runs go into a list capped at 20: run 1 falls off the end, and ".Py" is stored lower-case.
TEST_F(StoreTest, RememberKeepsTwentyNewestRuns) {
  Profile p;
  for (int run = 1; run <= 21; ++run) p.remember(".Py", 7, run);
  ASSERT_EQ(p.recent.size(), 20u);
  EXPECT_EQ(p.recent.front(), 21);
  EXPECT_EQ(p.recent.back(), 2);
  EXPECT_EQ(p.lang, (std::map<std::string, std::int64_t>{{".py", 7}}));
}

// A stale, world-readable ".tmp" must stay untouched, the target must get mode 0600 on POSIX even
// under a zero umask, and no "f.json.tmp." file may remain.
TEST_F(StoreTest, AtomicWriteUsesAFreshPrivateFileAndCleansUp) {
  fs::create_directories(home());
  const std::string target = home() + "/f.json";
  // A stale, world-readable ".tmp" left by an old run must not be reused.
  std::ofstream(target + ".tmp") << "old secret";
#ifdef _WIN32
  auto err = base::writeFileAtomic(target, "new", 0600);
#else
  ::chmod((target + ".tmp").c_str(), 0666);
  // With a zero umask, the 0600 result can only come from the writer's own mode.
  mode_t old = ::umask(0);
  auto err = base::writeFileAtomic(target, "new", 0600);
  ::umask(old);
#endif
  ASSERT_FALSE(err);
  EXPECT_EQ(*base::readFile(target), "new");
  EXPECT_EQ(*base::readFile(target + ".tmp"), "old secret");
#ifndef _WIN32
  EXPECT_EQ(modeOf(target), 0600u);
#endif
  std::size_t leftovers = 0;
  for (const auto& entry : fs::directory_iterator(home())) {
    if (entry.path().filename().string().rfind("f.json.tmp.", 0) == 0) ++leftovers;
  }
  EXPECT_EQ(leftovers, 0u);

  // A failed write leaves the old file intact.
#ifdef _WIN32
  const std::string folder = target + ".d";
  fs::create_directory(folder);
  EXPECT_TRUE(base::writeFileAtomic(folder, "newer", 0600));  // a folder is never replaced
  EXPECT_TRUE(fs::is_directory(folder));
#else
  ::chmod(home().c_str(), 0500);
  if (::access(home().c_str(), W_OK) != 0) {  // not when running as root
    EXPECT_TRUE(base::writeFileAtomic(target, "newer", 0600));
    EXPECT_EQ(*base::readFile(target), "new");
  }
  ::chmod(home().c_str(), 0700);
#endif
}

// The one place that reads the environment for the home folder.
TEST(HomeDir, ComesFromTheEnvironment) {
#ifdef _WIN32
  // The value is set with the wide call so the non-ASCII name reaches environmentHome intact; an
  // empty value is expected to count as unset and give the roaming folder plus tarnwick.
  support::ScopedEnv tarnwickHome("TARNWICK_HOME");
  // Set the wide way, as Explorer or a console would: a name outside ASCII arrives whole.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TARNWICK_HOME", L"C:\\Users\\J\u00f6rg\\t"));
  EXPECT_EQ(*homeDir(), "C:\\Users\\J\u00f6rg\\t");
  // Unset or empty: the roaming application data folder.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TARNWICK_HOME", L""));
  auto platform = homeDir();
  ASSERT_TRUE(platform) << platform.error().message;
  EXPECT_TRUE(platform->ends_with("\\AppData\\Roaming\\tarnwick")) << *platform;
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TARNWICK_HOME", nullptr));
  EXPECT_EQ(*homeDir(), *platform);
#else
  // Order checked: TARNWICK_HOME first, then XDG_CONFIG_HOME with tarnwick appended only when it
  // is absolute, then $HOME/.config/tarnwick, and with $HOME unset too, an error.
  support::ScopedEnv tarnwickHome("TARNWICK_HOME", "/t/home");
  support::ScopedEnv xdg("XDG_CONFIG_HOME", "/x/cfg");
  support::ScopedEnv home("HOME", "/home/u");
  EXPECT_EQ(*homeDir(), "/t/home");
  tarnwickHome.set("");
  EXPECT_EQ(*homeDir(), "/x/cfg/tarnwick");
  tarnwickHome.unset();
  EXPECT_EQ(*homeDir(), "/x/cfg/tarnwick");
  xdg.set("relative");
  EXPECT_EQ(*homeDir(), "/home/u/.config/tarnwick");
  xdg.unset();
  EXPECT_EQ(*homeDir(), "/home/u/.config/tarnwick");
  home.unset();
  EXPECT_FALSE(homeDir());
#endif
}

// The port and the host's case are kept and user info is dropped; "judge.example" gives an empty
// tag, and an address that does not parse gives "server".
TEST(HostTag, TakesTheHostAsWritten) {
  struct Case {
    const char* server;
    const char* want;
  };
  const Case cases[] = {
      {"https://Judge.Example:8443", "Judge.Example:8443"},
      {"http://10.0.0.5:81", "10.0.0.5:81"},
      {"https://u:p@h", "h"},
      {"judge.example", ""},
      {"https://bad host", "server"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    EXPECT_EQ(hostTag(c.server), c.want);
  }
}

}  // namespace
}  // namespace config
