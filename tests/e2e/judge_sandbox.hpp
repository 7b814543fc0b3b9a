#pragma once
// For the command tests: a sandbox whose profiles point at a substitute judge,
// and a judge whose idea of who is logged in follows the session cookie.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/judge.hpp"
#include "support/runner.hpp"

namespace cmdtest {

using Json = nlohmann::ordered_json;

inline const std::string kCheck = "\xE2\x9C\x94 ";
inline const std::string kCross = "\xE2\x9C\x98 ";

// Times fixed so that the status text is known: running, 01:02:03 left.
inline const char* const kStart = "2026-03-01 09:00:00";
inline const char* const kEnd = "2026-03-01 11:02:03";
inline const char* const kNow = "2026-03-01 10:00:00";
inline const std::string kRunning =
    std::string("running  01:02:03 left  (") + kStart + " ~ " + kEnd + ")";

// A contest's clocks as the judge states them.
struct Clocks {
  const char* start;
  const char* end;
  const char* now;
};

// A reply of the judge's: 200 and the body unless told otherwise.
inline support::Reply json(std::string body, int status = 200) {
  support::Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Every request as "METHOD path?query", in the order received.
inline std::vector<std::string> sent(const support::Judge& judge) {
  std::vector<std::string> lines;
  for (const auto& r : judge.requests()) {
    lines.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
  }
  return lines;
}

// The value of the "session" cookie a request carries; empty when none.
inline std::string sessionOf(const support::Request& r) {
  const std::string header = "; " + r.header("Cookie");
  const std::size_t at = header.find("; session=");
  if (at == std::string::npos) return "";
  const std::size_t from = at + 10;
  return header.substr(from, header.find(';', from) - from);
}

inline Json identity(const std::string& id, const std::string& type, bool joined,
                     const std::string& name = "") {
  return Json{{"id", id}, {"type", type}, {"name", name}, {"joined", joined}};
}

// The judge's default contest reply with fixed clocks.
inline Json contestInfo(long long cid, const std::string& module = "morvane",
                        const Clocks& clocks = {kStart, kEnd, kNow}) {
  Json info = support::defaultInfo(cid, 0, module);
  info["start_time"] = clocks.start;
  info["end_time"] = clocks.end;
  info["server_time"] = clocks.now;
  return info;
}

// A profile record as config.json holds it; no cid for a cid of 0, no title when empty.
inline Json place(const std::string& name, const std::string& server, const std::string& module,
                  long long cid, const std::string& kind, const std::string& title = "") {
  Json p{{"name", name}, {"server", server}, {"module", module}};
  if (cid > 0) p["cid"] = cid;
  p["kind"] = kind;
  if (!title.empty()) p["title"] = title;
  return p;
}

// A configuration holding `profiles`, compact rather than in the saved form, so that a save
// shows.
inline std::string configText(const std::string& current, const std::vector<Json>& profiles) {
  Json config{{"current", current}, {"profiles", Json::object()}};
  for (const Json& p : profiles) config["profiles"][p["name"].get<std::string>()] = p;
  return config.dump();
}

// Where each file age ("02:03:04", or with days "3d 02:03:04") of a "modified <age> ago"
// stands in `text`, as (offset, length).
inline std::vector<std::pair<std::size_t, std::size_t>> fileAges(std::string_view text) {
  const std::string_view before = "modified ", after = " ago";
  auto digit = [text](std::size_t at) {
    return at < text.size() && text[at] >= '0' && text[at] <= '9';
  };
  // The end of a clock "dd:dd:dd" at `at`; npos when there is none.
  auto clockEnd = [&](std::size_t at) -> std::size_t {
    for (int part = 0; part < 3; ++part, at += 3) {
      if (!digit(at) || !digit(at + 1)) return std::string_view::npos;
      if (part < 2 && (at + 2 >= text.size() || text[at + 2] != ':')) return std::string_view::npos;
    }
    return at - 1;
  };
  std::vector<std::pair<std::size_t, std::size_t>> ages;
  for (std::size_t at = text.find(before); at != std::string_view::npos;
       at = text.find(before, at)) {
    const std::size_t from = at + before.size();
    std::size_t clock = from;
    while (digit(clock)) ++clock;
    const bool days = clock > from && text.substr(clock, 2) == "d ";
    std::size_t end = clockEnd(days ? clock + 2 : from);
    if (end == std::string_view::npos && days) end = clockEnd(from);
    if (end != std::string_view::npos && text.substr(end, after.size()) == after) {
      ages.emplace_back(from, end - from);
      at = end + after.size();
    } else {
      at = from;
    }
  }
  return ages;
}

// The age of a file depends on the clock, so it is compared as a placeholder.
inline std::string maskAges(std::string text) {
  const auto ages = fileAges(text);
  for (auto it = ages.rbegin(); it != ages.rend(); ++it)
    text.replace(it->first, it->second, "<age>");
  return text;
}

// Standard input at end of file, as from /dev/null.
inline support::RunOptions null() {
  support::RunOptions o;
  o.input = support::Input::Null;
  return o;
}

// Holds replies of the judge until the test opens it: a judge that stalls. Declared
// after the judge, so that it opens as the test ends and the judge can stop.
class Gate {
 public:
  ~Gate() { open(); }
  // Called in a handler, on a server thread: tells the test a request is here, then waits
  // (a minute at most).
  void arriveAndWait() {
    std::unique_lock<std::mutex> lock(m_);
    arrived_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
  }
  bool waitForArrival() {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [this] { return arrived_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool arrived_ = false, open_ = false;
};

class JudgeSandbox {
 public:
  support::Sandbox box;
  support::Judge judge;

  std::string server() const { return judge.server(); }
  std::string port() const { return std::to_string(judge.port()); }

  // Cookie files, relative to the sandbox root.
  std::string sysJar() const { return "home/sessions/127.0.0.1_" + port() + "_sys.json"; }
  std::string cpcJar(long long cid) const {
    return "home/sessions/127.0.0.1_" + port() + "_cpc" + std::to_string(cid) + ".json";
  }
  void plantSession(const std::string& jar, const std::string& value) const {
    box.writeFile(jar, R"({"session":")" + value + R"("})");
  }

  // A profile record on this judge, as config.json holds it.
  Json profile(const std::string& name, const std::string& kind, long long cid,
               const std::string& module = "morvane", const std::string& title = "") const {
    return place(name, server(), module, cid, kind, title);
  }
  void writeConfig(const std::string& current, const std::vector<Json>& profiles) const {
    box.writeFile("home/config.json", configText(current, profiles));
  }
  Json config() const { return Json::parse(box.readFile("home/config.json")); }

  // Answers cli_info_ajax at `path` with what `infoFor` makes of the request's session cookie.
  void serveInfo(const std::string& path, std::function<Json(const std::string& session)> infoFor) {
    judge.on("GET", path, [infoFor](const support::Request& r) {
      return json(support::envelope(infoFor(sessionOf(r)).dump()));
    });
  }
  // The session the judge's login routes handed out last; empty before any login.
  bool isNewSession(const std::string& session) const {
    return !session.empty() && session == judge.session();
  }

  // Every request of the run in one text, to look for what must never be sent outside a form.
  std::string requestHeads() const {
    std::string all;
    for (const auto& r : judge.requests()) {
      all += r.method + " " + r.path + "?" + r.query + "\n";
      for (const auto& [name, value] : r.headers) all += name + ": " + value + "\n";
    }
    return all;
  }
};

}  // namespace cmdtest
