#pragma once
// The demo judge: a stand-in for a real judge server, so that the client can be tried on a fresh
// machine. It answers the judge's JSON endpoints from a small, editable data file (users,
// teams, passwords, a problem set and contests whose times count from the judge's start) and
// keeps sessions, contest entries and runs in memory.
//
// This part is the judge's logic without the network: one request in, one reply out, so that
// tests can drive it with a clock of their own. demo/server.hpp puts it behind cpp-httplib.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace demo {

using Clock = std::chrono::system_clock;
using Time = Clock::time_point;

struct Request {
  std::string method;
  std::string path;    // without the query, as received (not decoded)
  std::string query;   // raw query text
  std::string body;    // raw body; read as a form
  std::string cookie;  // the Cookie header, raw
  std::string peer;    // the client's address, without port
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::string> setCookies;  // values of Set-Cookie headers
};

struct Problem {
  std::string label;  // contest letter, or the problem-set number in decimal
  std::string title;
};

struct Language {
  long long id = 0;
  std::string name;
};

struct Account {
  std::string id;
  std::string password;
  std::string name;
};

struct Contest {
  long long id = 0;
  std::string module;
  std::string title;
  long long starts = 0;  // seconds from the judge's start; negative: before it
  long long ends = 0;
  std::string password;        // empty: any logged-in user may enter
  std::vector<Account> teams;  // not empty: a team contest, entered by team login only
  bool print = false;
  bool passwordless = false;
  std::map<std::string, std::string> addresses;  // client address -> team id
  std::vector<Problem> problems;
};

struct Data {
  std::string mainModule;  // module of the problem set and of the user login
  std::string problemsetTitle;
  std::vector<Problem> problemset;
  std::vector<Language> languages;
  std::vector<Account> users;
  std::vector<Contest> contests;
  double judgingSeconds = 4;  // how long a run takes from submission to verdict
};

// The longest source or printed file the judge takes, in bytes.
constexpr std::size_t kMaxSource = 65536;

// The judge's refusal: {"code":0,"msg":msg,"data":null}, with status 200 as the judge sends it.
Reply refusal(const std::string& msg);

// Reads the data file. Throws std::runtime_error with a message naming the file and the fault.
Data loadData(const std::string& path);

class Judge {
 public:
  struct Options {
    std::function<Time()> now = [] { return Clock::now(); };
    std::string printDir;  // where printed files are written
    std::function<void(const std::string&)> log = [](const std::string&) {};
  };

  Judge(Data data, Options options);
  ~Judge();
  Judge(const Judge&) = delete;
  Judge& operator=(const Judge&) = delete;

  // Never throws for any request; a fault of the judge itself becomes a refusal.
  Reply handle(const Request& request);

  const Data& data() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace demo
