// Faults on the user's side: runs that overlap, saves killed half-way, a full
// disk, a folder that refuses writes, odd umasks, files that are FIFOs, devices
// or far too big, and Ctrl-C at the password prompt. Whatever happens, the files
// stay whole and private, no copy of a session outlives a logout, and no run hangs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "client/cookies.hpp"
#include "config/store.hpp"
#include "e2e/judge_sandbox.hpp"
#include "faults/contents.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using cmdtest::Gate;
using cmdtest::Json;
using cmdtest::JudgeSandbox;
using support::Input;
using support::Request;
using support::RunOptions;
using support::RunResult;

constexpr int kKills = 500;
// The user that a run drops to when the tests run as root, for whom folder
// permissions are no obstacle.
constexpr uid_t kUnprivileged = 65534;

const std::string kSource = "int main() { return 0; }\n";

// The profile "cup" on the sandbox's judge, current.
void writeCup(const JudgeSandbox& j) { j.writeConfig("cup", {j.profile("cup", "contest", 12)}); }

std::vector<std::int64_t> recentOf(const JudgeSandbox& j) {
  return j.config()["profiles"]["cup"].value("recent", std::vector<std::int64_t>{});
}

TEST(Faults, OverlappingSubmissionsKeepBothRuns) {
  // Run A is held at one reply while run B submits and ends; then A goes on.
  // Held at its submission, A has loaded the configuration but not saved yet;
  // held at its verdict, A has saved and saves again when it ends.
  for (const std::string held : {"submit_ajax", "cli_solution_ajax"}) {
    SCOPED_TRACE(held);
    JudgeSandbox j;
    writeCup(j);
    j.serveInfo("/morvane/contest/cli_info_ajax",
                [](const std::string&) { return cmdtest::contestInfo(12); });
    j.box.writeFile("work/A.cpp", kSource);
    j.box.writeFile("work/B.cpp", kSource);
    Gate gate;
    std::mutex m;
    long long nextRun = 1001;
    bool first = true;
    auto holdFirst = [&] {
      bool isFirst;
      {
        std::lock_guard<std::mutex> lock(m);
        isFirst = first;
        first = false;
      }
      if (isFirst) gate.arriveAndWait();
    };
    j.judge.on("POST", "/morvane/contest/submit_ajax", [&](const Request&) {
      long long run;
      {
        std::lock_guard<std::mutex> lock(m);
        run = nextRun++;
      }
      if (held == "submit_ajax") holdFirst();
      return cmdtest::json(support::envelope(Json{{"solution_id", run}}.dump()));
    });
    j.judge.on("GET", "/morvane/contest/cli_solution_ajax", [&](const Request& r) {
      if (held == "cli_solution_ajax") holdFirst();
      const long long sid = std::stoll(r.queryValues().find("sid")->second);
      return cmdtest::json(support::envelope(support::defaultSolution(sid).dump()));
    });

    RunResult a;
    std::thread runA([&] { a = j.box.run({"A.cpp", "-y"}); });
    const bool arrived = gate.waitForArrival();
    RunResult b;
    if (arrived) b = j.box.run({"B.cpp", "-y"});
    gate.open();
    runA.join();
    ASSERT_TRUE(arrived);

    EXPECT_EQ(a.exitCode, 0) << a.err;
    EXPECT_EQ(b.exitCode, 0) << b.err;
    // A got 1001 and B 1002 from the judge; B saved first when A was held at its submission.
    const auto recent = recentOf(j);
    EXPECT_EQ(recent.size(), 2u);
    EXPECT_NE(std::find(recent.begin(), recent.end(), 1001), recent.end());
    EXPECT_NE(std::find(recent.begin(), recent.end(), 1002), recent.end());
  }
}

// Runs `slow` on the sandbox's judge, held at its first request to `heldPath`
// (answered then as the judge's default route would), and `fast` in full
// meanwhile; returns both results in that order.
std::pair<RunResult, RunResult> runOverlapping(JudgeSandbox& j, const std::string& heldPath,
                                               std::vector<std::string> slow,
                                               std::vector<std::string> fast) {
  // Shared with the handler, which the judge keeps after this returns.
  struct Held {
    Gate gate;
    std::mutex m;
    bool first = true;
  };
  auto held = std::make_shared<Held>();
  j.judge.on("GET", heldPath, [held](const Request& r) {
    bool isFirst;
    {
      std::lock_guard<std::mutex> lock(held->m);
      isFirst = held->first;
      held->first = false;
    }
    if (isFirst) held->gate.arriveAndWait();
    const auto query = r.queryValues();
    auto number = [&query](const char* key) {
      auto it = query.find(key);
      return it == query.end() ? 0LL : std::stoll(it->second);
    };
    return cmdtest::json(support::envelope(support::defaultInfoJson(number("cid"), number("pid"))));
  });
  RunResult a;
  std::thread runA([&] { a = j.box.run(slow); });
  const bool arrived = held->gate.waitForArrival();
  RunResult b;
  if (arrived) b = j.box.run(fast);
  held->gate.open();
  runA.join();
  EXPECT_TRUE(arrived);
  return {a, b};
}

TEST(Faults, ContestFiledByOverlappingRunsForTwoJudgesKeepsBoth) {
  // The slow run on this judge and the fast one on another both add contest 12
  // as c12. Whichever files it second takes the next name, and prints, binds and
  // makes current that name; a profile a binding brings in is filed before the
  // command shows it. "@" in a name stands for "@" and the host of its judge.
  struct Case {
    const char* what;
    std::vector<std::string> slow;  // "<url>" stands for this judge's contest page
    bool bound;                     // the folder is bound to this judge's contest 12
    std::string slowName, fastName;
    std::string slowLine;  // in the slow run's output; "<name>" stands for slowName
    bool slowIsCurrent;
  };
  const Case cases[] = {
      {"two inits, the first judge slow",
       {"--here", "--init", "<url>"},
       false,
       "c12@",
       "c12",
       cmdtest::kCheck + "profile <name> is now current\n",
       true},
      {"info in a bound folder, the judge slow",
       {"info"},
       true,
       "c12",
       "c12@",
       "  profile   <name>  (<binding>)\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JudgeSandbox j;
    support::Judge other;
    auto named = [](std::string name, const support::Judge& judge) {
      if (name.back() == '@') name += "127.0.0.1:" + std::to_string(judge.port());
      return name;
    };
    const std::string slowName = named(c.slowName, j.judge);
    const std::string fastName = named(c.fastName, other);
    const std::string page = "/morvane/contest/problem?cid=12";
    if (c.bound) j.box.writeFile("work/.tarnwick", j.profile("mine", "contest", 12).dump());
    std::vector<std::string> slow = c.slow;
    for (auto& word : slow) {
      if (word == "<url>") word = j.server() + page;
    }

    auto [a, b] = runOverlapping(j, "/morvane/contest/cli_info_ajax", slow,
                                 {"--init", other.server() + page});
    EXPECT_EQ(a.exitCode, 0) << a.err;
    EXPECT_EQ(b.exitCode, 0) << b.err;
    EXPECT_EQ(b.out.substr(0, b.out.find('\n') + 1),
              cmdtest::kCheck + "profile " + fastName + " is now current\n");
    std::string line = c.slowLine;
    line.replace(line.find("<name>"), 6, slowName);
    if (const std::size_t at = line.find("<binding>"); at != std::string::npos) {
      line.replace(at, 9, support::programsPath(j.box.work() + "/.tarnwick"));
    }
    EXPECT_NE(a.out.find(line), std::string::npos) << a.out;

    const Json config = j.config();
    EXPECT_EQ(config["current"], c.slowIsCurrent ? slowName : fastName);
    EXPECT_EQ(config["profiles"].size(), 2u);
    EXPECT_EQ(config["profiles"][slowName]["server"], j.server());
    EXPECT_EQ(config["profiles"][fastName]["server"], other.server());
    const Json binding = Json::parse(j.box.readFile("work/.tarnwick"));
    EXPECT_EQ(binding["name"], c.bound ? "mine" : slowName);
  }
}

TEST(Faults, ProblemSetAddedBySubmitAndByInitOnTwoJudgesKeepsBoth) {
  // A numeric submission from contest "cup" adds the judge's problem set as
  // "problemset" and is held at the judge; meanwhile another judge's problem set
  // is set up under that name. The submission's run stays with its own judge.
  JudgeSandbox j;
  support::Judge other;
  writeCup(j);
  j.box.writeFile("work/1000.cpp", kSource);
  const std::string tag = "127.0.0.1:" + j.port();
  auto [a, b] = runOverlapping(j, "/morvane/problemset/cli_info_ajax", {"1000.cpp", "-y"},
                               {"--init", other.server() + "/morvane/problemset/problem?pid=1"});
  EXPECT_EQ(a.exitCode, 0) << a.err;
  EXPECT_EQ(b.exitCode, 0) << b.err;

  const Json config = j.config();
  EXPECT_EQ(config["current"], "problemset");
  EXPECT_EQ(config["profiles"].size(), 3u);
  EXPECT_EQ(config["profiles"]["problemset"]["server"], other.server());
  EXPECT_FALSE(config["profiles"]["problemset"].contains("recent"));
  EXPECT_EQ(config["profiles"]["problemset@" + tag]["server"], j.server());
  EXPECT_EQ(config["profiles"]["problemset@" + tag]["recent"], Json::array({1001}));
}

// Holds the exclusive lock of a file, as another run saving would.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_GE(fd_, 0) << path;
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0) << path;
    // Wine keeps a Windows program's LockFileEx as a POSIX record lock, which flock
    // does not meet: the whole file is held that way too.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    EXPECT_EQ(::fcntl(fd_, F_SETLK, &whole), 0) << path;
  }
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

TEST(Faults, SaveWaitsForAnotherRunsLockButNotForever) {
  const std::string waiting = "  another tarnwick run is saving; waiting for it to finish\n";
  struct Case {
    const char* what;
    bool release;  // once the run says it waits
    int exitCode;
    std::string out;
    std::string err;  // "<home>" stands for the home folder
  };
  const Case cases[] = {
      {"released meanwhile", true, 0, waiting + cmdtest::kCheck + "current profile: c13  Cup\n",
       ""},
      {"held throughout", false, 1, waiting,
       cmdtest::kCross + "gave up after 10 s waiting for another tarnwick run to release "
                         "<home>/config.lock; nothing was saved\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JudgeSandbox j;
    // Not in the written form, so any save would change the bytes.
    const std::string before =
        R"({"current":"c12","profiles":{"c12":{"server":"http://h","cid":12,"kind":"contest"},)"
        R"("c13":{"server":"http://h","cid":13,"kind":"contest","title":"Cup"}}})";
    j.box.writeFile("home/config.json", before);
    HeldLock lock(j.box.home() + "/config.lock");
    RunOptions o;
    o.waitForOutput = waiting;
    o.whileRunning = [&](pid_t) {
      if (c.release) lock.release();
    };

    auto r = j.box.run({"use", "c13"}, o);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out);
    std::string err = c.err;
    if (const std::size_t at = err.find("<home>"); at != std::string::npos) {
      err.replace(at, 6, j.box.home());
    }
    EXPECT_EQ(r.err, err);
    if (c.release) {
      EXPECT_EQ(j.config()["current"], "c13");
    } else {
      EXPECT_EQ(j.box.readFile("home/config.json"), before);
      for (const auto& entry : fs::directory_iterator(j.box.home())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
      }
    }
  }
}

// Spawns fault_helper with TARNWICK_HOME set; its stdout is the returned pipe.
pid_t spawnHelper(const std::vector<std::string>& args, const std::string& home, int& out) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> strings{FAULT_HELPER};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings{"TARNWICK_HOME=" + home};
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("TARNWICK_", 0) != 0) envStrings.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // The signals a test sends act as they would on a user's run, whatever the test runner set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  if (::posix_spawn(&pid, FAULT_HELPER, &actions, &attr, argv.data(), envp.data()) != 0) {
    pid = -1;
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  out = fds[0];
  return pid;
}

// The two kinds of file that saves replace whole, and the fault_helper loop that saves each.
struct SavedFile {
  const char* what;
  std::vector<std::string> helperArgs;  // the target path is appended for cookies
  std::string file;                     // relative to the home folder
  std::string small, large;             // the two contents saved in turn
  std::function<bool(const std::string&)> parses;
};

std::vector<SavedFile> savedFiles() {
  return {
      {"config.json",
       {"save-config"},
       "config.json",
       faults::smallConfig().serialize(),
       faults::largeConfig().serialize(),
       [](const std::string& text) { return config::parseConfig(text).ok(); }},
      {"cookie file",
       {"save-cookies"},
       "sessions/judge.example_sys.json",
       client::cookieFileText(faults::smallJar()),
       client::cookieFileText(faults::largeJar()),
       [](const std::string& text) {
         auto value = base::json::parse(text);
         return value.ok() && value->is_object();
       }},
  };
}

struct KillCounts {
  int notStarted = 0;  // the helper ended before its first save
  int otherEnd = 0;    // the helper did not end by the signal sent
  int unparsable = 0;  // the file afterwards
  int other = 0;       // the file afterwards neither content
  int leftovers = 0;   // temporary files beside the file at the end
};

// Starts the helper's save loop `kills` times and ends it at a random moment
// with the next of `signals`, looking at the file after each.
KillCounts killSavesAtRandom(const support::Sandbox& box, const SavedFile& c,
                             const std::vector<int>& signals, int kills) {
  KillCounts counts;
  std::mt19937 random(20260301);  // fixed: a failure can be run again as it was
  std::uniform_int_distribution<int> delayMicros(0, 4000);
  const std::string path = box.home() + "/" + c.file;
  EXPECT_FALSE(base::makeDirs(base::parentDir(path), 0700));
  EXPECT_FALSE(base::writeFileAtomic(path, c.small, 0600));
  std::vector<std::string> args = c.helperArgs;
  if (c.file != "config.json") args.push_back(path);

  for (int i = 0; i < kills; ++i) {
    const int sig = signals[static_cast<std::size_t>(i) % signals.size()];
    int out = -1;
    const pid_t pid = spawnHelper(args, box.home(), out);
    EXPECT_GT(pid, 0);
    if (pid <= 0) return counts;
    char started = 0;
    if (::read(out, &started, 1) != 1) ++counts.notStarted;
    std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(random)));
    ::kill(pid, sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out);
    if (!WIFSIGNALED(status) || WTERMSIG(status) != sig) ++counts.otherEnd;
    support::figure(sig == SIGKILL ? "kills" : "signal_kills", 1);

    const std::string text = box.readFile(path);
    if (!c.parses(text)) {
      ++counts.unparsable;
      support::figure("unparsable_after_kill", 1);
    } else if (text != c.small && text != c.large) {
      ++counts.other;
    }
  }

  // What the kills left beside the file is private.
  for (const auto& entry : fs::directory_iterator(base::parentDir(path))) {
    counts.leftovers += entry.path().filename().string().find(".tmp.") != std::string::npos;
    struct stat st {};
    EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << entry.path();
    EXPECT_EQ(st.st_mode & 0177, 0u)
        << entry.path() << " has mode " << std::oct << (st.st_mode & 07777);
  }
  return counts;
}

TEST(Faults, SavesKilledAtRandomLeaveTheOldOrTheNewFile) {
  for (const auto& c : savedFiles()) {
    SCOPED_TRACE(c.what);
    support::Sandbox box;
    const KillCounts counts = killSavesAtRandom(box, c, {SIGKILL}, kKills);
    EXPECT_EQ(counts.notStarted, 0) << "the helper ended before its first save";
    EXPECT_EQ(counts.unparsable, 0);
    EXPECT_EQ(counts.other, 0);
    // Temporary files of saves killed outright stay behind (logout and the next
    // save of config.json remove them); how many is worth knowing.
    RecordProperty(std::string(c.what) + " temporary files left", counts.leftovers);
  }
}

TEST(Faults, SavesEndedByASignalLeaveNoTemporaryFile) {
  // Ctrl-C, a closed terminal or a plain kill: the save finishes or removes its
  // temporary file, which may hold a session, before the signal ends the run.
  constexpr int kSignalled = 150;
  for (const auto& c : savedFiles()) {
    SCOPED_TRACE(c.what);
    support::Sandbox box;
    const KillCounts counts = killSavesAtRandom(box, c, {SIGINT, SIGTERM, SIGHUP}, kSignalled);
    EXPECT_EQ(counts.notStarted, 0) << "the helper ended before its first save";
    EXPECT_EQ(counts.otherEnd, 0) << "the signal must still end the run";
    EXPECT_EQ(counts.unparsable, 0);
    EXPECT_EQ(counts.other, 0);
    EXPECT_EQ(counts.leftovers, 0);
    support::figure("temporary_files_after_signal", counts.leftovers);
  }
}

TEST(Faults, CopiesThatKilledSavesLeftGoAtLogoutAndAtTheNextSave) {
  JudgeSandbox j;
  j.writeConfig("cup", {j.profile("cup", "contest", 12), j.profile("other", "contest", 13)});
  // In the file form already, so that a run that changes nothing writes nothing.
  auto canonical = config::parseConfig(j.box.readFile("home/config.json"));
  ASSERT_TRUE(canonical);
  j.box.writeFile("home/config.json", canonical->serialize());
  j.plantSession(j.sysJar(), "live");
  // What saves killed outright leave: each a whole copy of the file it was to replace.
  const std::string jarCopy = j.sysJar() + ".tmp.Ab12Cd";
  const std::string otherHostsCopy = "home/sessions/judge.example_sys.json.tmp.Ab12Cd";
  const std::string configCopy = "home/config.json.tmp.Zz98Yx";
  const std::string notACopy = "home/config.json.tmp.mine";
  for (const auto& path : {jarCopy, otherHostsCopy}) j.plantSession(path, "old");
  for (const auto& path : {configCopy, notACopy}) j.box.writeFile(path, "{}");

  auto r = j.box.run({"logout"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(j.box.exists(j.sysJar()));
  EXPECT_FALSE(j.box.exists(jarCopy));
  EXPECT_TRUE(j.box.exists(otherHostsCopy));  // another host's session is not this logout's
  EXPECT_TRUE(j.box.exists(configCopy));      // nothing was saved

  r = j.box.run({"use", "other"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(j.config()["current"], "other");
  EXPECT_FALSE(j.box.exists(configCopy));
  EXPECT_TRUE(j.box.exists(notACopy));
}

TEST(Faults, ConfigurationThatIsNoFileOfOursIsRefusedAtOnce) {
  const std::string valid = R"({"current":"","profiles":{}})";
  struct Case {
    const char* what;
    std::function<void(const support::Sandbox&, const std::string& path)> plant;
    std::string err;  // after "read <path>: ", or the whole text when it begins with config.json
  };
  const Case cases[] = {
      // Opened for reading, a FIFO would wait for a writer for ever.
      {"a FIFO",
       [](const support::Sandbox&, const std::string& path) {
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
       },
       "not a regular file"},
      // Read whole, it would take memory until there is none.
      {"a link to /dev/zero",
       [](const support::Sandbox&, const std::string& path) {
         ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
       },
       "not a regular file"},
      {"a file of 9 MiB",
       [](const support::Sandbox& box, const std::string&) {
         box.writeFile("home/config.json",
                       R"({"current":")" + std::string(9 << 20, 'x') + R"(","profiles":{}})");
       },
       "file too large"},
      // The JSON reader would stop at the NUL, and the next save would drop the rest.
      {"a NUL byte after the value",
       [&valid](const support::Sandbox& box, const std::string&) {
         box.writeFile("home/config.json", valid + std::string(1, '\0') + R"({"profiles":{}})");
       },
       "config.json: NUL byte at offset 28"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    support::Sandbox box;
    box.writeFile("home/keep", "");
    const std::string path = box.home() + "/config.json";
    c.plant(box, path);
    RunOptions o;
    o.timeoutSeconds = 20;
    auto r = box.run({"version"}, o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    const std::string err =
        c.err.rfind("config.json", 0) == 0 ? c.err : "read " + path + ": " + c.err;
    EXPECT_EQ(r.err, cmdtest::kCross + err + "\n");
  }
}

TEST(Faults, CookieFileThatIsNoFileOfOursMeansNoSession) {
  SKIP_ON_WINDOWS("symbolic links, FIFOs and files of other users");
  struct Case {
    const char* what;
    std::function<void(const JudgeSandbox&, const std::string& path)> plant;
  };
  const Case cases[] = {
      // Opened for reading, a FIFO would wait for a writer for ever.
      {"a FIFO", [](const JudgeSandbox&,
                    const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      // Read whole, it would take memory until there is none.
      {"a link to /dev/zero",
       [](const JudgeSandbox&, const std::string& path) {
         ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
       }},
      {"a file over 64 KiB",
       [](const JudgeSandbox& j, const std::string&) {
         j.plantSession(j.sysJar(), std::string(64 * 1024, 'x'));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JudgeSandbox j;
    writeCup(j);
    j.serveInfo("/morvane/contest/cli_info_ajax",
                [](const std::string&) { return cmdtest::contestInfo(12); });
    j.box.writeFile("home/sessions/keep", "");
    c.plant(j, j.box.root() + "/" + j.sysJar());
    RunOptions o;
    o.timeoutSeconds = 20;
    auto r = j.box.run({"info"}, o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(j.judge.requests().size(), 1u);
    EXPECT_EQ(j.judge.requests()[0].header("Cookie"), "");
  }
}

// Runs the binary through fault_helper exec with the given options before "--".
RunResult runVia(const support::Sandbox& box, std::vector<std::string> helperOptions,
                 const std::vector<std::string>& args,
                 const std::string& program = TARNWICK_BINARY) {
  RunOptions o;
  o.argv0 = FAULT_HELPER;
  helperOptions.insert(helperOptions.begin(), "exec");
  helperOptions.push_back("--");
  helperOptions.push_back(program);
  helperOptions.insert(helperOptions.end(), args.begin(), args.end());
  return box.run(helperOptions, o);
}

// As root, hands the sandbox to the unprivileged user and returns the options
// that make the run that user; otherwise nothing is needed. That user may not be
// able to reach the build tree (a checkout in a private folder), so the program
// runs from a copy in the sandbox, named in `program`.
std::vector<std::string> asUnprivilegedUser(const support::Sandbox& box, std::string& program) {
  program = TARNWICK_BINARY;
  if (::geteuid() != 0) return {};
  program = box.root() + "/tarnwick";
  fs::copy_file(TARNWICK_BINARY, program, fs::copy_options::overwrite_existing);
  fs::permissions(program, fs::perms(0755));
  for (const auto& entry : fs::recursive_directory_iterator(box.root())) {
    EXPECT_EQ(::lchown(entry.path().c_str(), kUnprivileged, kUnprivileged), 0) << entry.path();
  }
  EXPECT_EQ(::chown(box.root().c_str(), kUnprivileged, kUnprivileged), 0);
  return {"--uid", std::to_string(kUnprivileged)};
}

TEST(Faults, FailedSaveKeepsTheOldFileAndReportsThePlatformsMessage) {
  SKIP_ON_WINDOWS("a file size limit and a folder another user may not write");
  struct Case {
    const char* what;
    std::string readOnly;  // the folder that refuses writes, relative to the root; empty: full disk
    std::vector<std::string> args;
    int exitCode;
    std::string err;  // after "✘ ", with <home> for the home folder's path
  };
  const Case cases[] = {
      {"config.json on a full disk",
       "",
       {"use", "other"},
       1,
       "write <home>/config.json.tmp: file too large"},
      {"config.json in a read-only home folder",
       "home",
       {"use", "other"},
       1,
       "open <home>/config.json.tmp: permission denied"},
      // A session that cannot be stored is not an error: the run goes on with it in memory.
      {"cookie file on a full disk", "", {"info"}, 0, ""},
      {"cookie file in a read-only sessions folder", "home/sessions", {"info"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JudgeSandbox j;
    j.writeConfig("cup", {j.profile("cup", "contest", 12), j.profile("other", "contest", 13)});
    j.plantSession(j.sysJar(), "old");
    j.judge.on("GET", "/morvane/contest/cli_info_ajax", [](const Request&) {
      support::Reply reply = cmdtest::json(support::envelope(cmdtest::contestInfo(12).dump()));
      reply.headers.emplace_back("Set-Cookie", "session=new; Path=/");
      return reply;
    });
    // In the file form already, so that a run that changes nothing writes nothing.
    auto canonical = config::parseConfig(j.box.readFile("home/config.json"));
    ASSERT_TRUE(canonical);
    j.box.writeFile("home/config.json", canonical->serialize());
    const std::string configBefore = j.box.readFile("home/config.json");
    const std::string jarBefore = j.box.readFile(j.sysJar());

    std::vector<std::string> options = {"--fsize", "0"};
    std::string program = TARNWICK_BINARY;
    const std::string readOnly = j.box.root() + "/" + c.readOnly;
    if (!c.readOnly.empty()) {
      options = asUnprivilegedUser(j.box, program);
      ASSERT_EQ(::chmod(readOnly.c_str(), 0500), 0);
    }
    auto r = runVia(j.box, options, c.args, program);
    if (!c.readOnly.empty()) ::chmod(readOnly.c_str(), 0700);

    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    std::string err = c.err;
    if (const std::size_t at = err.find("<home>"); at != std::string::npos) {
      err.replace(at, 6, j.box.home());
    }
    EXPECT_EQ(r.err, err.empty() ? "" : cmdtest::kCross + err + "\n");
    EXPECT_EQ(j.box.readFile("home/config.json"), configBefore);
    EXPECT_EQ(j.box.readFile(j.sysJar()), jarBefore);
    // The failed write took its temporary file with it.
    for (const auto& folder : {j.box.home(), j.box.home() + "/sessions"}) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
      }
    }
  }
}

TEST(Faults, FilesArePrivateWhateverTheUmask) {
  SKIP_ON_WINDOWS("permission bits and the umask");
  struct Case {
    const char* what;
    std::string umask;
    bool existing;  // home folder, config.json and cookie file there before, readable by all
  };
  const Case cases[] = {
      {"umask 000, fresh home", "000", false},
      {"umask 022, fresh home", "022", false},
      {"umask 000, existing files", "000", true},
      {"umask 022, existing files", "022", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JudgeSandbox j;
    // Bound by the folder, so a fresh home needs no configuration at all.
    j.box.writeFile("work/.tarnwick", j.profile("cup", "contest", 12).dump());
    j.judge.on("GET", "/morvane/contest/cli_info_ajax", [](const Request&) {
      support::Reply reply = cmdtest::json(support::envelope(cmdtest::contestInfo(12).dump()));
      reply.headers.emplace_back("Set-Cookie", "session=new; Path=/");
      return reply;
    });
    if (c.existing) {
      j.writeConfig("", {});
      j.plantSession(j.sysJar(), "old");
      for (const auto& path : {j.box.home(), j.box.home() + "/sessions"}) {
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
      }
      for (const auto& path : {std::string("home/config.json"), j.sysJar()}) {
        ASSERT_EQ(::chmod((j.box.root() + "/" + path).c_str(), 0644), 0);
      }
    }

    auto r = runVia(j.box, {"--umask", c.umask}, {"info"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(j.box.readFile(j.sysJar()), R"({"session":"new"})");
    // The profile the binding brought in was saved.
    EXPECT_NE(j.box.readFile("home/config.json").find(j.server()), std::string::npos);
    EXPECT_EQ(j.box.mode("home/config.json"), 0600u);
    EXPECT_EQ(j.box.mode(j.sysJar()), 0600u);
    EXPECT_EQ(j.box.mode("home/config.lock"), 0600u);
    // Folders it made are private; folders it found keep their mode.
    EXPECT_EQ(j.box.mode("home"), c.existing ? 0755u : 0700u);
    EXPECT_EQ(j.box.mode("home/sessions"), c.existing ? 0755u : 0700u);
  }
}

// The words of `stty -a` output, split at white space and ";".
std::vector<std::string> sttyWords(const std::string& text) {
  std::string spaced = text;
  for (char& ch : spaced) {
    if (ch == ';') ch = ' ';
  }
  std::istringstream in(spaced);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

TEST(Faults, InterruptAtThePasswordPromptLeavesEchoOn) {
  // The console's echo is checked by Login.PasswordIsNotEchoedOnATerminal.
  SKIP_ON_WINDOWS("the terminal's mode as stty reports it; Wine keeps the terminal raw");
  JudgeSandbox j;
  writeCup(j);
  j.serveInfo("/morvane/contest/cli_info_ajax", [](const std::string&) {
    Json info = cmdtest::contestInfo(12);
    info["identity"] = nullptr;
    return info;
  });
  // The shell survives the Ctrl-C (its trap) and reports the terminal's mode
  // after the program has gone.
  RunOptions o;
  o.argv0 = "/bin/sh";
  o.input = Input::Pty;
  o.pty = {{"  user id: ", "bob\n"}, {"  password: ", "hunt\x03"}};
  auto r = j.box.run(
      {"-c", "trap : INT; \"$0\" \"$@\"; echo; echo MODE; stty -a", TARNWICK_BINARY, "login"}, o);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  const std::size_t mode = r.out.find("MODE");
  ASSERT_NE(mode, std::string::npos) << r.out;
  const auto words = sttyWords(r.out.substr(mode));
  EXPECT_NE(std::find(words.begin(), words.end(), "echo"), words.end()) << r.out;
  EXPECT_EQ(std::find(words.begin(), words.end(), "-echo"), words.end()) << r.out;
  EXPECT_EQ(r.out.find("hunt"), std::string::npos) << r.out;
  EXPECT_TRUE(j.judge.requestsTo("login_ajax").empty());
}

}  // namespace
