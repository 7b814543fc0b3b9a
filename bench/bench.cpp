// `make bench`: tarnwick against the floors it is held to, printed as one table.
//
//   start-up   version, help, list (20 profiles) and use, against a plain C++ program
//   submission `tarnwick A.cpp -y` in a bound folder, against one curl process making
//              the same exchanges, over HTTP and over HTTPS
//   wire       connections and TLS handshakes per run, counted by the judge
//   demo judge `status` with 10 runs against `info` (one exchange), and its connections
//   memory     peak resident set of the submission and of an info with a 4 MiB reply
//
// The two sides of a comparison run in turn, run by run, and the ratio is the median
// of the pairwise ratios, so a machine that slows down for a while slows both sides.
// The judges run inside this process; everything the bench makes lives in one
// temporary folder that goes with the process, also after a failed step. A failed
// step ends the bench with status 1.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "judge.hpp"
#include "server.hpp"
#include "support/judge.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using support::Judge;

constexpr int kDefaultRuns = 30;
constexpr int kWarmUp = 3;
constexpr int kMemoryRuns = 7;
constexpr int kLoginRuns = 5;
constexpr std::chrono::milliseconds kSettle{20};
constexpr long long kBigContest = 4242;
// Just under the 4 MiB that the client accepts from a judge.
constexpr std::size_t kBigReply = 4 * 1024 * 1024 - 4096;

volatile sig_atomic_t gStop = 0;
extern "C" void onStop(int) { gStop = 1; }

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw Failure("cannot write " + path);
}

// The bench's one temporary folder, removed with everything in it when the bench ends.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "tarnwick-bench.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw Failure("cannot make a temporary folder");
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  std::string dir(const std::string& name) const {
    fs::create_directories(path_ + "/" + name);
    return path_ + "/" + name;
  }

 private:
  std::string path_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Command {
  std::string label;  // for messages
  std::vector<std::string> argv;
  std::vector<std::string> env;  // NAME=value, the whole environment
  std::string cwd;
};

// One run, its output thrown away and its error output kept for a failure message;
// the wall-clock seconds from start to reaped.
double runOnce(const Command& c, const std::string& errFile) {
  if (gStop) throw Failure("interrupted");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  if (!c.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, c.cwd.c_str());
  std::vector<char*> argv;
  for (const auto& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : c.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    throw Failure(c.label + ": cannot start " + c.argv[0] + ": " + std::strerror(spawned));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw Failure(c.label + ": wait: " + std::strerror(errno));
  }
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string why = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                        : "signal " + std::to_string(WTERMSIG(status));
    throw Failure(c.label + " failed (" + why + "): " + readText(errFile));
  }
  return std::chrono::duration<double>(end - start).count();
}

// The peak resident set of one run in KiB, as GNU time reports it. Not taken from
// this process's own wait: a child's peak starts from its parent's size before it
// runs the program, and the parent here holds the judges.
double peakKiB(const Command& c, const std::string& errFile, const std::string& timeFile) {
  Command timed = c;
  timed.argv = {"/usr/bin/time", "-f", "%M", "-o", timeFile};
  timed.argv.insert(timed.argv.end(), c.argv.begin(), c.argv.end());
  runOnce(timed, errFile);
  std::stringstream lines(readText(timeFile));
  std::string line, last;
  while (std::getline(lines, line)) {
    if (!line.empty()) last = line;
  }
  char* end = nullptr;
  const double kib = std::strtod(last.c_str(), &end);
  if (last.empty() || *end != '\0' || kib <= 0)
    throw Failure("unreadable figure from time: " + last);
  return kib;
}

// The median peak of a few runs.
double medianPeakKiB(const Command& c, const std::string& errFile, const std::string& timeFile) {
  std::vector<double> kib;
  for (int i = 0; i < kMemoryRuns; ++i) kib.push_back(peakKiB(c, errFile, timeFile));
  return median(kib);
}

struct Comparison {
  double ours = 0;   // median seconds
  double floor = 0;  // median seconds
  double ratio = 0;  // median of the pairwise ratios
};

// `ours` and `floor` in turn (which goes first alternates), `runs` pairs after a warm-up.
// `before` and `after` are told of each run, outside its time.
Comparison compare(const Command& ours, const Command& floor, int runs, const std::string& errFile,
                   const std::function<void(bool ours)>& before = {},
                   const std::function<void(bool ours)>& after = {}) {
  auto one = [&](bool isOurs) {
    if (before) before(isOurs);
    // Every run starts with nothing left for the disk to do, so that no run pays for
    // the writes of the one before it (syncing returns before all of that is done).
    ::sync();
    std::this_thread::sleep_for(kSettle);
    const double seconds = runOnce(isOurs ? ours : floor, errFile);
    if (after) after(isOurs);
    return seconds;
  };
  for (int i = 0; i < kWarmUp; ++i) {
    one(true);
    one(false);
  }
  std::vector<double> a, b, ratios;
  for (int i = 0; i < runs; ++i) {
    double x = 0, y = 0;
    if (i % 2 == 0) {
      x = one(true);
      y = one(false);
    } else {
      y = one(false);
      x = one(true);
    }
    a.push_back(x);
    b.push_back(y);
    ratios.push_back(x / y);
  }
  return {median(a), median(b), median(ratios)};
}

// The team-contest judge: the contest info names the team only to a client that
// sends the session cookie, which the passwordless login hands out. Contest
// kBigContest answers with a reply just under 4 MiB.
void scriptJudge(Judge& judge, const std::string& bigReply) {
  judge.on("GET", "/cpcsys/contest/cli_info_ajax", [bigReply](const support::Request& req) {
    const auto query = req.queryValues();
    auto cid = query.find("cid");
    if (cid != query.end() && cid->second == std::to_string(kBigContest)) {
      return support::Reply{200, bigReply, "application/json", {}};
    }
    Json info = support::defaultInfo(cid == query.end() ? 0 : std::stoll(cid->second), 0, "cpcsys");
    if (req.header("Cookie").find("session=") == std::string::npos) info["identity"] = nullptr;
    return support::Reply{200, support::envelope(info.dump()), "application/json", {}};
  });
}

// A contest with a thousand problems whose titles make up the bulk of the reply.
std::string makeBigReply() {
  Json info = support::defaultInfo(kBigContest, 0, "cpcsys");
  Json problems = Json::array();
  const int count = 1000;
  const std::size_t base = support::envelope(info.dump()).size();
  const std::size_t each = (kBigReply - base) / count - 32;
  for (int i = 0; i < count; ++i) {
    // Appended, not "P" + ...: GCC 12 at -O3 warns wrongly about a literal + temporary.
    const std::string number = std::to_string(i);
    std::string label = "P";
    label += number;
    std::string title = "Problem ";
    title += number;
    title += ' ';
    title.resize(each, static_cast<char>('a' + i % 26));
    problems.push_back(Json{{"label", label}, {"title", title}});
  }
  info["problems"] = problems;
  std::string reply = support::envelope(info.dump());
  if (reply.size() > kBigReply) throw Failure("the large reply came out too large");
  // Pad with spaces after the value to land exactly on the size.
  reply.append(kBigReply - reply.size(), ' ');
  return reply;
}

const char* const kSource =
    "#include <bits/stdc++.h>\n"
    "using namespace std;\n"
    "\n"
    "int main() {\n"
    "  ios::sync_with_stdio(false);\n"
    "  cin.tie(nullptr);\n"
    "  long long a, b;\n"
    "  while (cin >> a >> b) cout << a + b << '\\n';\n"
    "  return 0;\n"
    "}\n";

struct Wire {
  std::set<int> connections;
  std::set<int> handshakes;
  std::set<int> exchanges;
  std::string text(bool tls) const {
    auto span = [](const std::set<int>& s) {
      if (s.empty()) return std::string("-");
      if (s.size() == 1) return std::to_string(*s.begin());
      return std::to_string(*s.begin()) + "-" + std::to_string(*s.rbegin());
    };
    return span(connections) + (tls ? " / " + span(handshakes) : "");
  }
  bool exactlyOne(bool tls) const {
    return connections == std::set<int>{1} && (!tls || handshakes == std::set<int>{1});
  }
};

// Counts what one run did at the judge.
class Counter {
 public:
  explicit Counter(const Judge& judge) : judge_(judge) {}
  void start() {
    requests_ = judge_.requests().size();
    handshakes_ = judge_.handshakes();
  }
  void stop(Wire& into) {
    auto all = judge_.requests();
    std::set<std::string> peers;
    for (std::size_t i = requests_; i < all.size(); ++i) peers.insert(all[i].peer);
    into.connections.insert(static_cast<int>(peers.size()));
    into.handshakes.insert(judge_.handshakes() - handshakes_);
    into.exchanges.insert(static_cast<int>(all.size() - requests_));
  }
  std::vector<support::Request> since() const {
    auto all = judge_.requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(requests_), all.end()};
  }

 private:
  const Judge& judge_;
  std::size_t requests_ = 0;
  int handshakes_ = 0;
};

bool equalFold(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// One curl process making the exchanges that `seen` recorded, one after the other on
// a kept connection.
Command curlFor(const std::string& curl, const std::vector<support::Request>& seen,
                const std::string& server, const std::string& caFile, const Scratch& scratch,
                const std::string& tag) {
  Command c;
  c.label = "curl (" + tag + ")";
  c.argv = {curl, "-q", "-s", "-S"};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const auto& r = seen[i];
    if (i > 0) c.argv.push_back("--next");
    if (!caFile.empty()) c.argv.insert(c.argv.end(), {"--cacert", caFile});
    for (const auto& [name, value] : r.headers) {
      if (equalFold(name, "Host") || equalFold(name, "Content-Length")) continue;
      c.argv.insert(c.argv.end(), {"-H", name + ": " + value});
    }
    // libcurl is told not to send it; say the same to curl.
    c.argv.insert(c.argv.end(), {"-H", "Expect:"});
    if (r.method == "POST") {
      const std::string file = scratch / (tag + "-body-" + std::to_string(i));
      writeText(file, r.body);
      c.argv.insert(c.argv.end(), {"--data-binary", "@" + file});
    } else if (r.method != "GET") {
      throw Failure("unexpected method " + r.method);
    }
    c.argv.push_back(server + r.path + (r.query.empty() ? "" : "?" + r.query));
  }
  c.env = {"PATH=/usr/bin:/bin", "HOME=" + scratch.dir("user")};
  return c;
}

// The same methods, targets, bodies and headers.
void checkSameExchanges(const std::vector<support::Request>& ours,
                        const std::vector<support::Request>& theirs) {
  auto headers = [](const support::Request& r) {
    std::multiset<std::string> lines;
    for (const auto& [name, value] : r.headers) {
      std::string lower;
      for (char ch : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      lines.insert(lower + ": " + value);
    }
    return lines;
  };
  bool same = ours.size() == theirs.size();
  for (std::size_t i = 0; same && i < ours.size(); ++i) {
    same = ours[i].method == theirs[i].method && ours[i].path == theirs[i].path &&
           ours[i].query == theirs[i].query && ours[i].body == theirs[i].body &&
           headers(ours[i]) == headers(theirs[i]);
  }
  if (!same) throw Failure("curl did not make the same exchanges as tarnwick");
}

std::string findCurl() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/curl";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw Failure("curl not found; tools/setup bench installs it");
}

std::string ms(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f ms", seconds * 1000);
  return text;
}

std::string mib(double kib) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", kib / 1024);
  return text;
}

std::string times(double ratio) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f\u00d7", ratio);
  return text;
}

std::string verdict(bool met, const std::string& target) {
  return target + (met ? " \u2714" : " \u2718 missed");
}

// The processor and the number of cores, as the system names them.
std::string machine() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, model = "unknown processor";
  while (std::getline(cpuinfo, line)) {
    if (line.starts_with("model name")) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  return model + ", " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " cores";
}

struct Row {
  std::string what, ours, floor, ratio, target;
};

void printTable(const std::vector<Row>& rows) {
  std::cout << "| measure | tarnwick | floor | ratio | target |\n"
            << "|---|---:|---:|---:|---|\n";
  for (const auto& r : rows) {
    std::cout << "| " << r.what << " | " << r.ours << " | " << r.floor << " | " << r.ratio << " | "
              << r.target << " |\n";
  }
}

int bench(int runs) {
  const std::string tarnwick = TARNWICK_BINARY;
  const std::string plain = BENCH_PLAIN;
  const std::string curl = findCurl();
  Scratch scratch;
  const std::string errFile = scratch / "stderr";

  std::cerr << "bench: starting the judges\n";
  const std::string bigReply = makeBigReply();
  Judge http;
  Judge https(Judge::Scheme::Https);
  scriptJudge(http, bigReply);
  scriptJudge(https, bigReply);

  auto tarnwickIn = [&](const std::string& home, const std::string& cwd,
                        std::vector<std::string> args, const std::string& label) {
    Command c;
    c.label = "tarnwick " + label;
    c.argv = {tarnwick};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    c.env = {"PATH=/usr/bin:/bin", "HOME=" + scratch.dir("user"), "TARNWICK_HOME=" + home,
             "NO_COLOR=1", "SSL_CERT_FILE=" + Judge::caFile()};
    c.cwd = cwd;
    return c;
  };
  auto pageOf = [](const Judge& judge, long long cid) {
    return judge.server() + "/cpcsys/contest/problem?cid=" + std::to_string(cid) + "&pid=1";
  };

  // Homes, made by tarnwick itself: 20 profiles for the offline commands, and a bound
  // folder with a logged-in team for each judge.
  std::cerr << "bench: setting up homes\n";
  const std::string offlineHome = scratch / "offline-home";
  const std::string elsewhere = scratch.dir("elsewhere");
  for (int k = 1; k <= 20; ++k) {
    runOnce(tarnwickIn(offlineHome, elsewhere, {"--init", pageOf(http, 100 + k)}, "--init"),
            errFile);
  }
  struct Bound {
    std::string home, work;
  };
  auto bind = [&](const std::string& name, const Judge& judge, long long cid) {
    Bound b{scratch / (name + "-home"), scratch.dir(name + "-work")};
    writeText(b.work + "/A.cpp", kSource);
    runOnce(tarnwickIn(b.home, b.work, {"--init", pageOf(judge, cid), "--here"}, "--init --here"),
            errFile);
    return b;
  };
  const Bound overHttp = bind("http", http, 1);
  const Bound overHttps = bind("https", https, 1);
  const Bound big = bind("big", https, kBigContest);

  const Command plainRun{"plain C++ program", {plain}, {"PATH=/usr/bin:/bin"}, elsewhere};
  std::vector<Row> rows;
  bool met = true;

  std::cerr << "bench: start-up\n";
  struct Offline {
    std::string what;
    std::vector<std::string> args;
  };
  const Offline offline[] = {{"`version`", {"version"}},
                             {"`help`", {"help"}},
                             {"`list` (20 profiles)", {"list"}},
                             {"`use c107`", {"use", "c107"}}};
  // Another profile is made current before each `use`, so that every one switches and
  // writes the configuration.
  const Command switchAway = tarnwickIn(offlineHome, elsewhere, {"use", "c108"}, "use c108");
  for (const auto& o : offline) {
    const bool use = o.args.front() == "use";
    auto r = compare(tarnwickIn(offlineHome, elsewhere, o.args, o.what), plainRun, runs, errFile,
                     [&](bool isOurs) {
                       if (use && isOurs) runOnce(switchAway, errFile);
                     });
    met &= r.ratio <= 1.5;
    rows.push_back({o.what + " vs a plain C++ program", ms(r.ours), ms(r.floor), times(r.ratio),
                    verdict(r.ratio <= 1.5, "\u2264 1.5\u00d7")});
    if (use) {
      // What replacing a file costs on this machine, beside the command that does it.
      const Command plainSave{
          "plain C++ program replacing a file", {plain, scratch / "saved.json"}, {}, elsewhere};
      auto w = compare(tarnwickIn(offlineHome, elsewhere, o.args, o.what), plainSave, runs, errFile,
                       [&](bool isOurs) {
                         if (isOurs) runOnce(switchAway, errFile);
                       });
      rows.push_back({o.what + " vs a plain C++ program that replaces a file as `use` does",
                      ms(w.ours), ms(w.floor), times(w.ratio), "(no target)"});
    }
  }

  // A submission: its exchanges are recorded once and replayed by curl.
  struct Side {
    const char* name;
    const Bound& bound;
    Judge& judge;
    bool tls;
  };
  const Side sides[] = {{"HTTP", overHttp, http, false}, {"HTTPS", overHttps, https, true}};
  Wire oursWire[2], curlWire[2];
  std::vector<Command> submits, replays;
  for (int s = 0; s < 2; ++s) {
    const Side& side = sides[s];
    std::cerr << "bench: submission over " << side.name << "\n";
    const Command submit =
        tarnwickIn(side.bound.home, side.bound.work, {"A.cpp", "-y"}, "A.cpp -y");
    Counter counter(side.judge);
    counter.start();
    runOnce(submit, errFile);
    const auto exchanges = counter.since();
    const Command replay = curlFor(curl, exchanges, side.judge.server(),
                                   side.tls ? Judge::caFile() : "", scratch, side.name);
    counter.start();
    runOnce(replay, errFile);
    checkSameExchanges(exchanges, counter.since());

    submits.push_back(submit);
    replays.push_back(replay);
    const Comparison r = compare(
        submit, replay, runs, errFile, [&](bool) { counter.start(); },
        [&](bool isOurs) { counter.stop(isOurs ? oursWire[s] : curlWire[s]); });
    met &= r.ratio <= 1.2;
    rows.push_back({std::string("submission `A.cpp -y` over ") + side.name + " (" +
                        std::to_string(exchanges.size()) + " exchanges) vs one curl",
                    ms(r.ours), ms(r.floor), times(r.ratio),
                    verdict(r.ratio <= 1.2, "\u2264 1.2\u00d7")});
  }

  // The login flow: the session is dropped before each run, so the run logs in again.
  std::cerr << "bench: submission with login\n";
  Wire loginWire;
  {
    Counter counter(https);
    const Command submit =
        tarnwickIn(overHttps.home, overHttps.work, {"A.cpp", "-y"}, "A.cpp -y (login)");
    for (int i = 0; i < kLoginRuns; ++i) {
      fs::remove_all(overHttps.home + "/sessions");
      counter.start();
      runOnce(submit, errFile);
      counter.stop(loginWire);
    }
    if (*loginWire.exchanges.begin() <= 3) throw Failure("the login flow did not run");
  }
  for (int s = 0; s < 2; ++s) {
    const bool tls = sides[s].tls;
    const bool one = oursWire[s].exactlyOne(tls);
    met &= one;
    rows.push_back({std::string(tls ? "connections / TLS handshakes" : "connections") +
                        " per submission, " + sides[s].name,
                    oursWire[s].text(tls), curlWire[s].text(tls) + " (curl)", "",
                    verdict(one, tls ? "exactly 1 / 1" : "exactly 1")});
  }
  {
    const bool one = loginWire.exactlyOne(true);
    met &= one;
    rows.push_back({"connections / TLS handshakes per submission with login (" +
                        std::to_string(*loginWire.exchanges.begin()) + " exchanges), HTTPS",
                    loginWire.text(true), "", "", verdict(one, "exactly 1 / 1")});
  }

  // The demo judge as a new user meets it: ten runs in `status`, each an exchange more
  // than `info` makes. The difference is ten round trips on this machine; a reply that
  // waited for the client's delayed acknowledgement would add some 40 ms to it.
  std::cerr << "bench: status against the demo judge\n";
  {
    demo::Data data = demo::loadData(DEMO_JUDGE_DATA);
    // The ten runs that the setup submits get their verdicts at once.
    data.judgingSeconds = 0;
    demo::Judge judge(std::move(data), {.printDir = scratch.dir("printouts")});
    std::atomic<int> connections{0};
    demo::Server server(judge, {0, [&connections](int) { ++connections; }});
    const int port = server.bind();
    if (port < 0) throw Failure("cannot start the demo judge");
    server.start();
    const Bound bound{scratch / "demo-home", scratch.dir("demo-work")};
    writeText(bound.work + "/A.cpp", kSource);
    runOnce(tarnwickIn(bound.home, bound.work,
                       {"--init",
                        "http://127.0.0.1:" + std::to_string(port) +
                            "/cpcsys/contest/problem?cid=2001&pid=A",
                        "--here"},
                       "--init --here (demo judge)"),
            errFile);
    for (int i = 0; i < 10; ++i) {
      runOnce(tarnwickIn(bound.home, bound.work, {"A.cpp", "-y"}, "A.cpp -y (demo judge)"),
              errFile);
    }
    Wire wire;
    int before = 0;
    const Comparison r = compare(
        tarnwickIn(bound.home, bound.work, {"status"}, "status (demo judge)"),
        tarnwickIn(bound.home, bound.work, {"info"}, "info (demo judge)"), runs, errFile,
        [&](bool) { before = connections; },
        [&](bool isOurs) {
          if (isOurs) wire.connections.insert(connections - before);
        });
    const double difference = r.ours - r.floor;
    const bool quick = difference < 0.040;
    met &= quick;
    rows.push_back({"`status` (10 runs, 10 exchanges) vs `info` (1 exchange), demo judge",
                    ms(r.ours), ms(r.floor), times(r.ratio),
                    verdict(quick, "difference " + ms(difference) + " < 40 ms")});
    const bool one = wire.exactlyOne(false);
    met &= one;
    rows.push_back({"connections per `status` (10 runs), demo judge", wire.text(false), "", "",
                    verdict(one, "exactly 1")});
  }

  std::cerr << "bench: peak memory\n";
  const std::string timeFile = scratch / "time";
  // The 10 MiB limit is for the submission against the judge as it stands (HTTP);
  // over HTTPS the TLS library's own pages come on top, so that row is for comparison.
  for (int s = 0; s < 2; ++s) {
    const double ours = medianPeakKiB(submits[s], errFile, timeFile);
    const double theirs = medianPeakKiB(replays[s], errFile, timeFile);
    std::string target = "(no target)";
    if (!sides[s].tls) {
      const bool ok = ours <= 10 * 1024;
      met &= ok;
      target = verdict(ok, "\u2264 10 MiB");
    }
    rows.push_back({std::string("peak memory, submission over ") + sides[s].name, mib(ours),
                    mib(theirs) + " (curl)", "", target});
  }
  {
    const Command info = tarnwickIn(big.home, big.work, {"info"}, "info (4 MiB reply)");
    Counter counter(https);
    counter.start();
    runOnce(info, errFile);
    const auto exchanges = counter.since();
    const Command fetch =
        curlFor(curl, exchanges, https.server(), Judge::caFile(), scratch, "info");
    counter.start();
    runOnce(fetch, errFile);
    checkSameExchanges(exchanges, counter.since());
    const double peak = medianPeakKiB(info, errFile, timeFile);
    const double theirs = medianPeakKiB(fetch, errFile, timeFile);
    const bool ok = peak <= 16 * 1024;
    met &= ok;
    rows.push_back({"peak memory, `info` with a 4 MiB reply, HTTPS", mib(peak),
                    mib(theirs) + " (curl)", "", verdict(ok, "\u2264 16 MiB")});
  }
  rows.push_back({"peak memory, plain C++ program", mib(medianPeakKiB(plainRun, errFile, timeFile)),
                  "", "", ""});

  std::cout << "tarnwick " << TARNWICK_VERSION << " on " << machine() << "; " << runs
            << " interleaved runs a side; times are medians, a ratio is the median of the "
               "pairwise ratios\n\n";
  printTable(rows);
  std::cout << "\n" << (met ? "all targets met" : "some targets missed") << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = kDefaultRuns;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else {
      std::cerr << "usage: tarnwick_bench [--runs N]   (N at least 20)\n";
      return 2;
    }
  }
  if (runs < 20) {
    std::cerr << "tarnwick_bench: --runs must be at least 20\n";
    return 2;
  }
  struct sigaction stop {};
  stop.sa_handler = onStop;
  sigemptyset(&stop.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &stop, nullptr);
  try {
    return bench(runs);
  } catch (const std::exception& e) {
    std::cerr << "bench: " << e.what() << "\n";
    return 1;
  }
}
