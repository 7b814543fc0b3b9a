#pragma once
// For the command tests: a sandbox whose profiles point at a substitute judge,
// and a judge whose idea of who is logged in follows the session cookie.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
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

inline support::Reply jsonReply(const std::string& body) {
  support::Reply r;
  r.body = body;
  return r;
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

// The judge's default contest reply with the fixed times.
inline Json contestInfo(long long cid, const std::string& module = "morvane") {
  Json info = support::defaultInfo(cid, 0, module);
  info["start_time"] = kStart;
  info["end_time"] = kEnd;
  info["server_time"] = kNow;
  return info;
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
    Json p{{"name", name}, {"server", server()}, {"module", module}};
    if (cid > 0) p["cid"] = cid;
    p["kind"] = kind;
    if (!title.empty()) p["title"] = title;
    return p;
  }
  void writeConfig(const std::string& current, const std::vector<Json>& profiles) const {
    Json config{{"current", current}, {"profiles", Json::object()}};
    for (const Json& p : profiles) config["profiles"][p["name"].get<std::string>()] = p;
    box.writeFile("home/config.json", config.dump());
  }
  Json config() const { return Json::parse(box.readFile("home/config.json")); }

  // Answers cli_info_ajax at `path` with what `infoFor` makes of the request's session cookie.
  void serveInfo(const std::string& path, std::function<Json(const std::string& session)> infoFor) {
    judge.on("GET", path, [infoFor](const support::Request& r) {
      return jsonReply(support::envelope(infoFor(sessionOf(r)).dump()));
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
