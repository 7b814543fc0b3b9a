/*
 * Simulates an online judge: loadData reads a JSON file into Data, and Judge::handle answers each
 * request with a JSON envelope, a refusal or a 404 page. handle merges the body and query into one
 * form, looks up the session from the cookie and hands a Call to route, which splits the path into
 * module, controller and action and dispatches to login, the problem set or a contest. Sessions,
 * entered contests, runs, run numbering and the print counter all live in Judge::State and are
 * touched only while handle holds its mutex. No code is ever compiled or run: verdictFor reads the
 * verdict off the source text, and progress derives the state shown from the time since
 * submission.
 */
#include "judge.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

namespace demo {
namespace {

using Json = nlohmann::ordered_json;
using Form = std::multimap<std::string, std::string>;

// Name of the session cookie; handle reads it from the request and openSession hands it out.
constexpr const char* kCookie = "morvane_session";

// ---- reading the data file ----

std::string text(const Json& object, const char* key, bool required = true) {
  // A missing optional key reads as an empty string, but a present key of another JSON type throws
  // even when the key is optional.
  if (!object.contains(key)) {
    if (required) throw std::runtime_error(std::string("missing \"") + key + "\"");
    return {};
  }
  if (!object[key].is_string())
    throw std::runtime_error(std::string("\"") + key + "\" must be text");
  return object[key].get<std::string>();
}

// Only JSON integers pass, so 3.0 or "3" throws with the key named in the message.
long long integer(const Json& object, const char* key) {
  if (!object.contains(key)) throw std::runtime_error(std::string("missing \"") + key + "\"");
  if (!object[key].is_number_integer()) {
    throw std::runtime_error(std::string("\"") + key + "\" must be a whole number");
  }
  return object[key].get<long long>();
}

const Json& list(const Json& object, const char* key) {
  // Static, so the reference returned for a missing key stays valid after the call; a missing list
  // reads as empty, while a present non-array throws.
  static const Json empty = Json::array();
  if (!object.contains(key)) return empty;
  if (!object[key].is_array())
    throw std::runtime_error(std::string("\"") + key + "\" must be a list");
  return object[key];
}

// Each entry needs id and password as text; the name may be left out and then becomes empty.
std::vector<Account> accounts(const Json& object, const char* key) {
  std::vector<Account> out;
  for (const Json& a : list(object, key)) {
    if (!a.is_object()) throw std::runtime_error(std::string("\"") + key + "\" holds a non-object");
    out.push_back({text(a, "id"), text(a, "password"), text(a, "name", false)});
  }
  return out;
}

std::vector<Problem> contestProblems(const Json& object) {
  std::vector<Problem> out;
  for (const Json& p : list(object, "problems")) {
    if (!p.is_object()) throw std::runtime_error("\"problems\" holds a non-object");
    out.push_back({text(p, "label"), text(p, "title")});
  }
  return out;
}

// Checks as it reads, so the first bad field throws, and loadData puts the file path in front of
// that message.
Data readData(const Json& root) {
  if (!root.is_object()) throw std::runtime_error("the top level must be an object");
  Data data;
  if (root.contains("judging_seconds")) {
    if (!root["judging_seconds"].is_number()) {
      throw std::runtime_error("\"judging_seconds\" must be a number");
    }
    // Out-of-range values are pulled into 0.5–600 seconds rather than refused: 0.1 becomes 0.5 and
    // 1000 becomes 600.
    data.judgingSeconds = std::clamp(root["judging_seconds"].get<double>(), 0.5, 600.0);
  }
  for (const Json& l : list(root, "languages")) {
    if (!l.is_object()) throw std::runtime_error("\"languages\" holds a non-object");
    data.languages.push_back({integer(l, "id"), text(l, "name")});
  }
  data.users = accounts(root, "users");

  // The only required object; its module becomes mainModule, which route matches for the login,
  // problem-set and status paths.
  if (!root.contains("problemset") || !root["problemset"].is_object()) {
    throw std::runtime_error("missing the object \"problemset\"");
  }
  const Json& set = root["problemset"];
  data.mainModule = text(set, "module");
  data.problemsetTitle = text(set, "title", false);
  for (const Json& p : list(set, "problems")) {
    if (!p.is_object()) throw std::runtime_error("\"problems\" holds a non-object");
    // Problem-set ids are read as integers and kept as their decimal text, so number() always
    // parses a label back, which the pid lookup in problemset depends on.
    data.problemset.push_back({std::to_string(integer(p, "id")), text(p, "title")});
  }

  for (const Json& c : list(root, "contests")) {
    if (!c.is_object()) throw std::runtime_error("\"contests\" holds a non-object");
    Contest contest;
    contest.id = integer(c, "id");
    contest.module = text(c, "module");
    contest.title = text(c, "title");
    contest.starts = integer(c, "starts");
    contest.ends = integer(c, "ends");
    contest.password = text(c, "password", false);
    contest.teams = accounts(c, "teams");
    contest.problems = contestProblems(c);
    // When print or passwordless is absent, the Contest keeps its default value.
    if (c.contains("print")) {
      if (!c["print"].is_boolean()) throw std::runtime_error("\"print\" must be true or false");
      contest.print = c["print"].get<bool>();
    }
    if (c.contains("passwordless")) {
      const Json& p = c["passwordless"];
      if (!p.is_object()) throw std::runtime_error("\"passwordless\" must be an object");
      if (p.contains("enabled")) {
        if (!p["enabled"].is_boolean())
          throw std::runtime_error("\"enabled\" must be true or false");
        contest.passwordless = p["enabled"].get<bool>();
      }
      if (p.contains("addresses")) {
        if (!p["addresses"].is_object())
          throw std::runtime_error("\"addresses\" must be an object");
        // Each address maps to a team id; the id is not checked against teams here, because
        // passwordless checks it on every request.
        for (const auto& [address, team] : p["addresses"].items()) {
          if (!team.is_string()) throw std::runtime_error("\"addresses\" must map to team ids");
          contest.addresses[address] = team.get<std::string>();
        }
      }
    }
    if (contest.id <= 0) throw std::runtime_error("a contest id must be greater than 0");
    // starts and ends are offsets in seconds from the moment the Judge was made; equal values are
    // refused too, so a contest lasts at least a second.
    if (contest.ends <= contest.starts) {
      throw std::runtime_error("contest " + std::to_string(contest.id) + " ends before it starts");
    }
    data.contests.push_back(std::move(contest));
  }
  return data;
}

// ---- requests ----

int hexDigit(char c) {
  // Gives the value of one hex digit, or -1 for anything else, which makes formDecode leave the
  // escape as written.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded; a broken escape is kept as written.
std::string formDecode(std::string_view in) {
  std::string out;
  // Worked: "a+b%2Cc%zz" decodes to "a b,c%zz", because '+' becomes a space, "%2C" a comma, and
  // "%zz" is not a valid escape.
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '+') {
      out += ' ';
    } else if (in[i] == '%' && i + 2 < in.size() && hexDigit(in[i + 1]) >= 0 &&
               hexDigit(in[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(in[i + 1]) * 16 + hexDigit(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// Splits on '&', then each pair on its first '='. A pair without '=' gets an empty value and empty
// pairs are skipped, so "a=1&&b" yields a→"1" and b→"". Repeated keys are all kept.
Form formValues(std::string_view in) {
  Form values;
  while (!in.empty()) {
    std::size_t end = std::min(in.find('&'), in.size());
    std::string_view pair = in.substr(0, end);
    // Drops the pair and its '&'; the min stops the last pair, which has no '&', from stepping
    // past the end.
    in.remove_prefix(std::min(end + 1, in.size()));
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      values.emplace(formDecode(pair), "");
    } else {
      values.emplace(formDecode(pair.substr(0, eq)), formDecode(pair.substr(eq + 1)));
    }
  }
  return values;
}

std::optional<long long> number(const std::string& in) {
  long long n = 0;
  // from_chars accepts only an optional minus sign and digits, so "+5", " 5", "5x", "" and values
  // beyond long long all give nullopt.
  auto [end, err] = std::from_chars(in.data(), in.data() + in.size(), n);
  if (err != std::errc() || end != in.data() + in.size()) return std::nullopt;
  return n;
}

// Splits the Cookie header on ';', trims leading spaces and returns the value of the first pair
// named `name`. A missing cookie gives an empty string, which matches no entry in sessions because
// tokens come only from randomToken.
std::string cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    std::size_t end = std::min(header.find(';'), header.size());
    std::string_view pair = header.substr(0, end);
    header.remove_prefix(std::min(end + 1, header.size()));
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      return std::string(pair.substr(eq + 1));
    }
  }
  return {};
}

// "/m/c/a" gives m, c and a. A trailing slash adds an empty last part, so "/m/c/a/" has four parts
// and route answers 404. A path without a leading '/' gives no parts.
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> parts;
  if (path.empty() || path[0] != '/') return parts;
  std::size_t start = 1;
  // The `<=` lets the text after the last slash, even when it is empty, be pushed once; start then
  // moves past size and the loop ends.
  while (start <= path.size()) {
    std::size_t end = std::min(path.find('/', start), path.size());
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// ---- replies ----

Reply envelope(const Json& data, const std::string& msg = "") {
  // Success carries code 1. Because refusals also go out as HTTP 200 with code 0, a client must
  // read code to tell them apart.
  return {200, Json{{"code", 1}, {"msg", msg}, {"data", data}}.dump(), "application/json", {}};
}

Reply notFound() {
  return {404, "<html><body><h1>404 Not Found</h1></body></html>\n", "text/html", {}};
}

// Formats in UTC as "YYYY-MM-DD HH:MM:SS". Used for server_time, the contest start and end times,
// and in_date.
std::string stamp(Time t) {
  std::time_t seconds = Clock::to_time_t(t);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &parts);
  return out;
}

// HTML-escapes what the judge echoes back inside its messages.
std::string html(const std::string& in) {
  // Escapes only '<', '>' and '&'. It is applied to request text and data-file titles before they
  // go into messages whose own markup must stay live.
  std::string out;
  for (char c : in) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string randomToken() {
  // The engine is seeded from random_device on the first call and reused after that; a token is 32
  // hex digits, one draw per digit.
  static std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<int> digit(0, 15);
  std::string token;
  for (int i = 0; i < 32; ++i) token += "0123456789abcdef"[digit(engine)];
  return token;
}

// ---- runs ----

enum Verdict { kAccepted = 4, kWrongAnswer = 6, kCompileError = 11 };

// One submission as the judge stores it; its shown state is not stored but recomputed by progress
// from submitted on every query.
struct Run {
  long long id = 0;
  long long cid = 0;  // 0: the problem set
  std::string problem;
  std::string language;
  std::string owner;  // user id, or "team:" + team id
  Verdict verdict = kAccepted;
  Time submitted;
  int timeMs = 0;
  int memoryKb = 0;
  std::string compilerOutput;
  bool reported = false;  // the final state has been shown to a client
};

// Compiler-like messages for each "#error" line of the source.
std::string compilerMessages(const std::string& source, const std::string& file) {
  std::ostringstream out;
  std::istringstream lines(source);
  std::string line;
  for (int n = 1; std::getline(lines, line); ++n) {
    // Drops a trailing CR so that CRLF sources give the same messages and caret position.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t hash = line.find("#error");
    if (hash == std::string::npos) continue;
    std::size_t word = hash + 1;
    std::string message = line.substr(hash);
    std::string number = std::to_string(n);
    // The margin is at least five wide and grows with longer line numbers, so the '|' columns line
    // up.
    std::string margin(std::max<std::size_t>(number.size(), 5), ' ');
    out << file << ":" << n << ":" << word + 1 << ": error: " << message << "\n"
        << margin.substr(number.size()) << number << " | " << line << "\n"
        << margin << " | " << std::string(word, ' ') << "^~~~~\n";
  }
  return out.str();
}

// Any "#error" means compile error, otherwise any "WRONG" means wrong answer, otherwise accepted;
// a source holding both is a compile error.
Verdict verdictFor(const std::string& source) {
  if (source.find("#error") != std::string::npos) return kCompileError;
  if (source.find("WRONG") != std::string::npos) return kWrongAnswer;
  return kAccepted;
}

struct ResultNames {
  int result;
  const char* name;
  const char* shortName;
};

// Result codes and names sent to clients. Codes 0, 2 and 3 are the in-between states that progress
// yields; the others are the Verdict values.
constexpr ResultNames kResults[] = {{0, "Pending", "PD"},
                                    {2, "Compiling", "CI"},
                                    {3, "Running", "RJ"},
                                    {kAccepted, "Accepted", "AC"},
                                    {kWrongAnswer, "Wrong Answer", "WA"},
                                    {kCompileError, "Compile Error", "CE"}};

// An unknown code gets empty names rather than an error.
ResultNames namesOf(int result) {
  for (const ResultNames& r : kResults) {
    if (r.result == result) return r;
  }
  return {result, "", ""};
}

// Share of the judging time spent waiting in the queue and compiling; the rest is running tests.
constexpr double kQueued = 0.15;
// The shares are cumulative: queueing ends at 15% of the judging time, compiling at 35%, and tests
// fill the remaining 65%.
constexpr double kCompiled = 0.35;
// A wrong answer shows up after this share of the tests.
constexpr double kWrongAt = 0.6;

// The state shown for a run: a result code from kResults, whether it is final, and the share of
// tests passed.
struct Progress {
  int result = 0;
  bool final = false;
  double passRate = 0;
};

// Worked with total 10 s: at 1 s the share is 0.1, so the run is pending; at 2 s it is compiling;
// at 5 s it is running with rate (0.5−0.35)/0.65 ≈ 0.23; at 10 s it is accepted. A total of 0 or
// less sets share to 1, so the run is final at once.
Progress progress(const Run& run, double elapsed, double total) {
  double share = total > 0 ? elapsed / total : 1;
  if (share < kQueued) return {0, false, 0};
  if (share < kCompiled) return {2, false, 0};
  if (run.verdict == kCompileError) return {kCompileError, true, 0};
  double rate = std::min(1.0, (share - kCompiled) / (1 - kCompiled));
  // A wrong answer appears once rate reaches 0.6, that is at share 0.35+0.6×0.65 = 0.74, which is
  // 7.4 s of 10, and reports a pass rate of 0.6.
  if (run.verdict == kWrongAnswer && rate >= kWrongAt) return {kWrongAnswer, true, kWrongAt};
  if (rate >= 1) return {kAccepted, true, 1};
  return {3, false, rate};
}

}  // namespace

// The judge words its refusals for its web pages, HTML and all.
Reply refusal(const std::string& msg) {
  // Refusals carry code 0 and null data; callers pass request text through html before putting it
  // into msg.
  return {200, Json{{"code", 0}, {"msg", msg}, {"data", nullptr}}.dump(), "application/json", {}};
}

// Reads the whole file, then parses and checks it. Any failure is thrown again with the path in
// front, for example "path: missing \"module\"".
Data loadData(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot read the file");
  std::stringstream content;
  content << in.rdbuf();
  try {
    return readData(Json::parse(content.str()));
  } catch (const std::exception& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

// ---- the judge ----

struct Session {
  std::string user;                        // empty: no user logged in
  std::map<long long, std::string> teams;  // contest id -> team id
};

// All mutable judge state sits here, behind mutex, which handle holds for the whole of each
// request.
struct Judge::State {
  Data data;
  Options options;
  Time started;

  std::mutex mutex;
  std::map<std::string, Session> sessions;
  std::set<std::pair<std::string, long long>> entered;  // (user, contest) past the password
  std::vector<Run> runs;
  // Run ids start at 1001 and only grow. The problem set and every contest share them, so an id is
  // unique across all of them.
  long long nextRun = 1001;
  // Numbers printouts across all contests. It is incremented before the file is written, so a
  // failed print still uses up a number.
  int printed = 0;

  // One request's context, filled while routing.
  struct Call {
    // Refers to the request passed to handle, so a Call is valid only during that call.
    const Request& request;
    Form params;  // body form, then query
    std::string token;
    // Points into sessions. std::map keeps element addresses stable when other sessions are
    // inserted, so this pointer survives openSession.
    Session* session = nullptr;
    // Collected while routing; handle appends them to the reply as Set-Cookie values.
    std::vector<std::string> setCookies;

    // A missing key reads as an empty string; only has() tells missing apart from empty.
    std::string param(const std::string& key) const {
      auto it = params.find(key);
      return it == params.end() ? std::string() : it->second;
    }
    bool has(const std::string& key) const { return params.count(key) > 0; }
  };

  Reply route(Call& call);
  Reply login(Call& call);
  Reply problemset(Call& call, const std::string& action);
  Reply contest(Call& call, Contest& contest, const std::string& action);
  Reply contestAuth(Call& call, Contest& contest);
  Reply passwordless(Call& call, Contest& contest);
  Reply print(Call& call, Contest& contest, const std::string& team);
  Reply submit(Call& call, long long cid, const std::string& problem, const std::string& owner);
  Reply solution(Call& call, long long cid, const std::string& owner);
  Reply details(Call& call, long long cid, const std::string& owner);

  Session& openSession(Call& call);
  const Account* user(const std::string& id) const;
  Json identity(const Call& call, const Contest* contest) const;
  std::string owner(const Call& call, const Contest* contest) const;
  int status(const Contest& contest) const;
  Json languages() const;
  Run* findRun(const Call& call, long long cid, const std::string& owner, Reply& refused);
  Json runJson(Run& run);
  void log(const std::string& line) const { options.log(line); }
};

// started is the zero point for every contest's starts and ends offsets.
Judge::Judge(Data data, Options options) : state_(std::make_unique<State>()) {
  state_->data = std::move(data);
  state_->options = std::move(options);
  state_->started = state_->options.now();
}

Judge::~Judge() = default;

const Data& Judge::data() const { return state_->data; }

Reply Judge::handle(const Request& request) {
  try {
    std::lock_guard lock(state_->mutex);
    // The body form goes in first and the query pairs are added after it; duplicate keys from
    // either source are kept.
    State::Call call{request, formValues(request.body), {}, nullptr, {}};
    for (auto& [key, value] : formValues(request.query)) call.params.emplace(key, value);
    // An unknown or missing token leaves call.session null; nothing is created until a handler
    // calls openSession.
    std::string token = cookieValue(request.cookie, kCookie);
    auto it = state_->sessions.find(token);
    if (it != state_->sessions.end()) {
      call.token = token;
      call.session = &it->second;
    }
    Reply reply = state_->route(call);
    for (auto& c : call.setCookies) reply.setCookies.push_back(std::move(c));
    return reply;
  } catch (const std::exception& e) {
    return refusal(std::string("the judge had a <b>problem</b>: ") + html(e.what()));
  }
}

Reply Judge::State::route(Call& call) {
  std::vector<std::string> parts = segments(call.request.path);
  // Only module/controller/action paths are served; every other shape gets the 404 page.
  if (parts.size() != 3) return notFound();
  const std::string& module = parts[0];
  const std::string& controller = parts[1];
  const std::string& action = parts[2];

  if (module == data.mainModule && controller == "user" && action == "login_ajax") {
    return login(call);
  }
  if (module == data.mainModule && controller == "problemset") return problemset(call, action);
  if (module == data.mainModule && controller == "status" && action == "resdetail_ajax") {
    // Problem-set run details use contest id 0, the cid every problem-set run is stored with.
    return details(call, 0, owner(call, nullptr));
  }
  // Contest paths are accepted under any module; the lookup below requires the contest's own
  // module to match.
  if (controller != "contest") return notFound();

  static const std::set<std::string> actions = {
      "cli_info_ajax",  "cli_solution_ajax", "submit_ajax",
      "resdetail_ajax", "contest_auth_ajax", "contest_auth_passwordless_ajax",
      "print_code_ajax"};
  if (!actions.count(action)) return notFound();
  // An absent or non-numeric cid gives nullopt, so no contest matches and the refusal echoes the
  // raw cid text.
  std::optional<long long> cid = number(call.param("cid"));
  auto it = std::find_if(data.contests.begin(), data.contests.end(), [&](const Contest& c) {
    return cid && c.id == *cid && c.module == module;
  });
  if (it == data.contests.end()) {
    return refusal("no such contest: <b>" + html(call.param("cid")) + "</b>");
  }
  return contest(call, *it, action);
}

// Returns the current session if there is one; otherwise it makes one with a new token and queues
// its cookie. Callers that need a fresh session clear call.session first.
Session& Judge::State::openSession(Call& call) {
  if (call.session) return *call.session;
  call.token = randomToken();
  // operator[] inserts a Session with no user and no teams.
  call.session = &sessions[call.token];
  call.setCookies.push_back(std::string(kCookie) + "=" + call.token + "; Path=/; HttpOnly");
  return *call.session;
}

const Account* Judge::State::user(const std::string& id) const {
  for (const Account& a : data.users) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

Reply Judge::State::login(Call& call) {
  const Account* account = user(call.param("user_id"));
  // An unknown user and a wrong password get the same refusal.
  if (!account || account->password != call.param("password")) {
    log("login refused for user " + call.param("user_id"));
    return refusal("wrong password<br/>try <b>again</b>");
  }
  // A login always starts a fresh session, as a real judge does.
  call.session = nullptr;
  // Because call.session was cleared, a logged-in client gets a new token too. The old session
  // stays in the map, and the new one starts without team logins.
  Session& s = openSession(call);
  s.user = account->id;
  log("user " + account->id + " logged in");
  return envelope(nullptr);
}

// Worked with starts 60 and ends 3600: 30 s after started gives -1 (not begun), 60 s gives 1
// (running), and 3600 s or later gives 2 (closed).
int Judge::State::status(const Contest& contest) const {
  Time now = options.now();
  if (now < started + std::chrono::seconds(contest.starts)) return -1;
  if (now >= started + std::chrono::seconds(contest.ends)) return 2;
  return 1;
}

Json Judge::State::languages() const {
  Json out = Json::array();
  for (const Language& l : data.languages) out.push_back({{"id", l.id}, {"name", l.name}});
  return out;
}

// Who the session is, as far as this place is concerned; null when nobody.
Json Judge::State::identity(const Call& call, const Contest* contest) const {
  // In a team contest, a team login stored in the session takes precedence over the user login.
  if (!call.session) return nullptr;
  if (contest && !contest->teams.empty()) {
    auto team = call.session->teams.find(contest->id);
    if (team != call.session->teams.end()) {
      std::string name;
      for (const Account& t : contest->teams) {
        // If the stored team id is no longer listed, the name stays empty.
        if (t.id == team->second) name = t.name;
      }
      return {{"id", team->second}, {"type", "team"}, {"name", name},
              {"joined", true},     {"staff", false}, {"hold", ""}};
    }
  }
  if (call.session->user.empty()) return nullptr;
  const Account* account = user(call.session->user);
  // joined is always true in the problem set. In a user contest it is true when there is no
  // password or the user has entered. In a team contest it is always false for a user, so owner is
  // empty.
  bool joined = !contest ||
                (contest->teams.empty() && (contest->password.empty() ||
                                            entered.count({call.session->user, contest->id}) > 0));
  return {{"id", call.session->user}, {"type", "user"}, {"name", account ? account->name : ""},
          {"joined", joined},         {"staff", false}, {"hold", ""}};
}

// Who may submit here: the team in a team contest, the user elsewhere; empty when nobody may.
std::string Judge::State::owner(const Call& call, const Contest* contest) const {
  Json who = identity(call, contest);
  if (who.is_null() || !who["joined"].get<bool>()) return {};
  // The "team:" prefix keeps a team's runs apart from a user whose id is the same text.
  if (who["type"] == "team") return "team:" + who["id"].get<std::string>();
  return who["id"].get<std::string>();
}

Reply Judge::State::problemset(Call& call, const std::string& action) {
  if (action == "cli_info_ajax") {
    Json problems = Json::array();
    for (const Problem& p : data.problemset)
      problems.push_back({{"label", p.label}, {"title", p.title}});
    Json info = {{"kind", "problemset"},
                 {"module", data.mainModule},
                 {"contest_id", 0},
                 {"title", data.problemsetTitle},
                 {"server_time", stamp(options.now())},
                 {"status", 1},
                 {"print", false},
                 {"need_password", false},
                 {"identity", identity(call, nullptr)},
                 {"problems", problems},
                 {"languages", languages()}};
    std::string pid = call.param("pid");
    for (const Problem& p : data.problemset) {
      if (!pid.empty() && p.label == pid) {
        // number() always parses these labels, because readData built them from integers.
        info["problem"] = {{"problem_id", *number(p.label)}, {"title", p.title}};
      }
    }
    return envelope(info);
  }
  // The owner may be empty here; findRun then refuses, since submitting always needs a non-empty
  // owner.
  if (action == "cli_solution_ajax") return solution(call, 0, owner(call, nullptr));
  if (action == "submit_ajax") {
    std::string who = owner(call, nullptr);
    if (who.empty()) return refusal("please <b>log in</b> first");
    std::string pid = call.param("pid");
    bool known = std::any_of(data.problemset.begin(), data.problemset.end(),
                             [&](const Problem& p) { return p.label == pid; });
    if (!known) return refusal("no such problem: <b>" + html(pid) + "</b>");
    return submit(call, 0, pid, who);
  }
  return notFound();
}

Reply Judge::State::contest(Call& call, Contest& c, const std::string& action) {
  if (action == "cli_info_ajax") {
    Json problems = Json::array();
    for (const Problem& p : c.problems)
      problems.push_back({{"label", p.label}, {"title", p.title}});
    // Team contests are announced as "cpc" and always report need_password, because a team must
    // log in separately.
    return envelope({{"kind", c.teams.empty() ? "contest" : "cpc"},
                     {"module", c.module},
                     {"contest_id", c.id},
                     {"title", c.title},
                     {"start_time", stamp(started + std::chrono::seconds(c.starts))},
                     {"end_time", stamp(started + std::chrono::seconds(c.ends))},
                     {"server_time", stamp(options.now())},
                     {"status", status(c)},
                     {"print", c.print},
                     {"need_password", !c.password.empty() || !c.teams.empty()},
                     {"identity", identity(call, &c)},
                     {"problems", problems},
                     {"languages", languages()}});
  }
  // Both auth actions are answered before the owner check, since they are how a client becomes an
  // owner.
  if (action == "contest_auth_ajax") return contestAuth(call, c);
  if (action == "contest_auth_passwordless_ajax") return passwordless(call, c);

  std::string who = owner(call, &c);
  // Results and details are not gated by contest time, so runs stay readable after the contest
  // closes.
  if (action == "cli_solution_ajax") return solution(call, c.id, who);
  if (action == "resdetail_ajax") return details(call, c.id, who);
  // A non-null identity without an owner means the client is logged in but has not entered, which
  // gets its own message.
  if (who.empty()) {
    if (!identity(call, &c).is_null()) {
      return refusal("you have not entered this contest<br/>enter its <b>password</b> first");
    }
    return refusal("please <b>log in</b> first");
  }
  int state = status(c);
  if (state == -1) return refusal("contest <b>" + html(c.title) + "</b> has not started yet");
  if (state == 2) {
    return refusal("contest <b>" + html(c.title) +
                   "</b> is closed<br/>nothing is accepted any more");
  }
  // The only other action left is submit_ajax, because route admits just seven actions.
  if (action == "print_code_ajax") return print(call, c, who);
  // submit_ajax
  std::string label = call.param("pid");
  bool known = std::any_of(c.problems.begin(), c.problems.end(),
                           [&](const Problem& p) { return p.label == label; });
  if (!known) return refusal("no such problem: <b>" + html(label) + "</b>");
  return submit(call, c.id, label, who);
}

Reply Judge::State::contestAuth(Call& call, Contest& c) {
  if (!c.teams.empty()) {
    if (!call.has("team_id")) return refusal("this contest needs a <b>team</b> login");
    std::string id = call.param("team_id");
    auto team =
        std::find_if(c.teams.begin(), c.teams.end(), [&](const Account& t) { return t.id == id; });
    if (team == c.teams.end() || team->password != call.param("password")) {
      log("team login refused for " + id + " in contest " + std::to_string(c.id));
      return refusal("wrong password<br/>try <b>again</b>");
    }
    // The team login is added to the existing session when there is one, so the same cookie also
    // keeps the user login.
    openSession(call).teams[c.id] = team->id;
    log("team " + team->id + " logged in to contest " + std::to_string(c.id));
    return envelope(nullptr);
  }
  if (!call.session || call.session->user.empty()) return refusal("please <b>log in</b> first");
  // An empty contest password skips the check. Entry is recorded per user and contest, not per
  // session, so a later login by the same user stays entered.
  if (!c.password.empty() && call.param("contest_pass") != c.password) {
    log("contest password refused for " + call.session->user + " in contest " +
        std::to_string(c.id));
    return refusal("wrong password<br/>try <b>again</b>");
  }
  entered.insert({call.session->user, c.id});
  log("user " + call.session->user + " entered contest " + std::to_string(c.id));
  return envelope(nullptr);
}

Reply Judge::State::passwordless(Call& call, Contest& c) {
  if (c.teams.empty() || !c.passwordless) {
    return refusal("passwordless login is <b>off</b> for this contest");
  }
  // The key is the peer address of the connection, not anything the client sends.
  auto entry = c.addresses.find(call.request.peer);
  // The address must map to a team id, and that id must also appear in the contest's team list.
  bool known = entry != c.addresses.end() &&
               std::any_of(c.teams.begin(), c.teams.end(),
                           [&](const Account& t) { return t.id == entry->second; });
  if (!known) {
    return refusal("this computer (<b>" + html(call.request.peer) +
                   "</b>) is not registered<br/>log in with your team id");
  }
  openSession(call).teams[c.id] = entry->second;
  log("team " + entry->second + " entered contest " + std::to_string(c.id) + " from " +
      call.request.peer + " without password");
  return envelope(nullptr);
}

Reply Judge::State::print(Call& call, Contest& c, const std::string& who) {
  if (!c.print) return refusal("this contest has no <b>print</b> service");
  std::string source = call.param("source");
  if (source.empty()) return refusal("nothing to print");
  if (source.size() > kMaxSource) return refusal("the file is too long to print");
  // For "team:t1" this takes "t1". For an owner without ':' the position is npos, npos+1 wraps to
  // 0, and the whole id is kept.
  std::string team = who.substr(who.find(':') + 1);
  // Team ids come from the data file; keep the file name tame whatever they hold.
  std::string safe;
  // Anything but letters and digits becomes '_', so "a b/c" is written as "a_b_c".
  for (char ch : team) safe += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  char number[16];
  // "%04d" pads to four digits: 7 becomes "0007", while 12345 keeps all five.
  std::snprintf(number, sizeof number, "%04d", ++printed);
  std::filesystem::path dir(options.printDir);
  std::error_code error;
  // A failure here is not reported directly; it shows up when the stream below cannot open the
  // file.
  std::filesystem::create_directories(dir, error);
  std::filesystem::path file = dir / (std::to_string(c.id) + "-" + safe + "-" + number + ".txt");
  std::ofstream out(file, std::ios::binary);
  out << source;
  out.close();
  // Checked after close, so a failed open, write or close all lead to the same refusal.
  if (!out) return refusal("the printer is <b>out of order</b><br/>ask the staff");
  log("printed for team " + team + ": " + file.string());
  return envelope(nullptr, "printout <b>" + std::string(number) +
                               "</b> is queued;<br/>a runner brings it to team " + html(team));
}

Reply Judge::State::submit(Call& call, long long cid, const std::string& problem,
                           const std::string& who) {
  // The language must parse as a number and equal a configured id, so "abc" and unknown ids are
  // refused alike.
  std::optional<long long> languageId = number(call.param("language"));
  auto language =
      std::find_if(data.languages.begin(), data.languages.end(),
                   [&](const Language& l) { return languageId && l.id == *languageId; });
  if (language == data.languages.end()) {
    return refusal("language <b>" + html(call.param("language")) + "</b> is not allowed here");
  }
  std::string source = call.param("source");
  if (source.empty()) return refusal("the source is <b>empty</b>");
  if (source.size() > kMaxSource) return refusal("the source is too long");

  Run run;
  run.id = nextRun++;
  run.cid = cid;
  run.problem = problem;
  run.language = language->name;
  run.owner = who;
  run.verdict = verdictFor(source);
  run.submitted = options.now();
  // The figures are derived from the source's hash: timeMs is 10–99 and memoryKb is 1024–5119, and
  // the same source gets the same figures within one process. Compile-error runs keep 0 for both.
  std::size_t hash = std::hash<std::string>{}(source);
  if (run.verdict == kCompileError) {
    run.compilerOutput = compilerMessages(source, "Main.cpp");
  } else {
    run.timeMs = 10 + static_cast<int>(hash % 90);
    run.memoryKb = 1024 + static_cast<int>((hash / 90) % 4096);
  }
  runs.push_back(run);
  log("run " + std::to_string(run.id) + " submitted by " + who + ": " +
      (cid ? "contest " + std::to_string(cid) : std::string("problem set")) + ", problem " +
      problem + ", " + run.language);
  // Only the id goes back; the client polls solution for the run's state.
  return envelope({{"solution_id", run.id}});
}

// sid is used when present, otherwise solution_id. The run must also belong to the same cid, so an
// id from another contest reads as "no such run".
Run* Judge::State::findRun(const Call& call, long long cid, const std::string& who,
                           Reply& refused) {
  std::string sid = call.has("sid") ? call.param("sid") : call.param("solution_id");
  std::optional<long long> id = number(sid);
  for (Run& run : runs) {
    if (id && run.id == *id && run.cid == cid) {
      if (run.owner == who) return &run;
      refused = refusal("run <b>" + html(sid) + "</b> is not yours");
      return nullptr;
    }
  }
  refused = refusal("no such run: <b>" + html(sid) + "</b>");
  return nullptr;
}

Json Judge::State::runJson(Run& run) {
  double elapsed = std::chrono::duration<double>(options.now() - run.submitted).count();
  Progress p = progress(run, elapsed, data.judgingSeconds);
  // Logs the verdict once, at the first query that sees the final state, not when the judging time
  // runs out.
  if (p.final && !run.reported) {
    run.reported = true;
    log("run " + std::to_string(run.id) + " judged: " + namesOf(p.result).name);
  }
  // Time and memory read 0 until the run is final. pass_rate is rounded to two places: 0.2307
  // becomes 0.23.
  return {{"solution_id", run.id},
          {"problem", run.problem},
          {"result", p.result},
          {"result_short", namesOf(p.result).shortName},
          {"result_name", namesOf(p.result).name},
          {"final", p.final},
          {"time", p.final ? run.timeMs : 0},
          {"memory", p.final ? run.memoryKb : 0},
          {"pass_rate", std::round(p.passRate * 100) / 100},
          {"language", run.language},
          {"in_date", stamp(run.submitted)}};
}

Reply Judge::State::solution(Call& call, long long cid, const std::string& who) {
  Reply refused;
  Run* run = findRun(call, cid, who, refused);
  if (!run) return refused;
  return envelope(runJson(*run));
}

Reply Judge::State::details(Call& call, long long cid, const std::string& who) {
  Reply refused;
  Run* run = findRun(call, cid, who, refused);
  if (!run) return refused;
  Json state = runJson(*run);
  // Compiler output is returned only once the shown result has reached compile error; before 35%
  // of the judging time it is empty even for a failing source.
  bool failed = state["result"] == kCompileError;
  return envelope({{"data", failed ? run->compilerOutput : ""}});
}

}  // namespace demo
