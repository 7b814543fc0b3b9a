#pragma once
// A substitute judge for tests: an in-process HTTP(S) server on 127.0.0.1 that
// answers the judge's JSON endpoints, records every request and counts
// connections. Default routes answer like a judge with a running contest; a test
// scripts only what differs with on().
//
// Default routes, for any module M and controller C (paths /M/C/<action>):
//   GET  cli_info_ajax       defaultInfo(cid, pid, M) from the "cid" and "pid" query
//   GET  cli_solution_ajax   defaultSolution(sid) from the "sid" query
//   POST submit_ajax         {"solution_id":1001}, then 1002, ...
//   POST resdetail_ajax      {"data":""}
//   POST contest_auth_ajax, contest_auth_passwordless_ajax, and /morvane/user/login_ajax only:
//                            accepted, with "Set-Cookie: session=<random>; Path=/; HttpOnly"
//   POST print_code_ajax     accepted with msg "sent to the printer"
// Anything else: 404 with an HTML body. Accepted replies carry data null where none is given.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace support {

struct Request {
  std::string method;
  std::string path;   // as received, without the query
  std::string query;  // raw query text; empty when none
  // As received, except that cpp-httplib keeps headers sorted by name (without regard to case):
  // several headers of one name stay in the order received, but the order across names is lost.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string peer;  // "<address>:<port>" of the client's end of the connection

  // First value of a header, compared without regard to case; empty when absent.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
  // The body (or the query) decoded as application/x-www-form-urlencoded.
  std::multimap<std::string, std::string> form() const;
  std::multimap<std::string, std::string> queryValues() const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. {"Set-Cookie", "..."}
};

using Handler = std::function<Reply(const Request&)>;

// {"code":1,"msg":"","data":<data>} and a refusal {"code":0,"msg":<msg>}.
std::string envelope(const std::string& dataJson);
std::string envelope(const std::string& dataJson, const std::string& msg);
std::string refusal(const std::string& msg);

// The time offsetSeconds from now in UTC, as "YYYY-MM-DD HH:MM:SS".
std::string nowStamp(int offsetSeconds = 0);

// The records that the default routes answer with, as JSON objects (members in the judge's
// order), so that a test can change one member and serve the rest unchanged:
//   auto info = defaultInfo(12);
//   info["status"] = 2;
//   judge.on("GET", "/morvane/contest/cli_info_ajax",
//            [info](const Request&) { return Reply{200, envelope(info.dump())}; });
// defaultInfo: a contest running since an hour ago and for four more hours, or the problem set
// when cid is 0; "problem" only when pid is greater than 0.
nlohmann::ordered_json defaultInfo(long long cid, long long pid = 0,
                                   const std::string& module = "morvane");
std::string defaultInfoJson(long long cid, long long pid = 0,
                            const std::string& module = "morvane");
// The user "alice" (Alice), joined, not staff, not on hold.
nlohmann::ordered_json defaultIdentity();
// Run sid: problem A, final, accepted, 15 ms, 1024 KB, C++17, submitted now.
nlohmann::ordered_json defaultSolution(long long sid);

class Judge {
 public:
  enum class Scheme { Http, Https };
  // The certificate served over HTTPS: one for 127.0.0.1 and localhost from the test authority
  // (caFile), one from the same authority for "wrong.example" only, or one for 127.0.0.1 and
  // localhost from an authority that no test trusts.
  enum class Certificate { Good, WrongHost, UnknownAuthority };
  // port 0 takes any free port; another one takes over the port of a judge that has stopped,
  // so that one address can be served over HTTPS first and plain HTTP afterwards.
  explicit Judge(Scheme scheme = Scheme::Http, Certificate certificate = Certificate::Good,
                 int port = 0);
  ~Judge();  // stops the server and joins its thread
  Judge(const Judge&) = delete;
  Judge& operator=(const Judge&) = delete;

  // "http://127.0.0.1:<port>" or "https://localhost:<port>" (the judge listens on 127.0.0.1).
  std::string server() const;
  int port() const;

  // Replaces the handler of one method and path (exact path match, query not included). Handlers
  // run on the server's threads, one per connection.
  void on(const std::string& method, const std::string& path, Handler handler);

  std::vector<Request> requests() const;
  // Requests whose path ends with the given text (e.g. "cli_info_ajax").
  std::vector<Request> requestsTo(const std::string& pathSuffix) const;
  // Distinct client connections that carried at least one request.
  int connections() const;
  // TLS handshakes completed (HTTPS only), resumed sessions included.
  int handshakes() const;
  // The value of the last "session" cookie handed out by a default login route; empty when none.
  std::string session() const;

  // PEM file of the test certificate authority, for SSL_CERT_FILE. Debian's libcurl does not read
  // that variable by itself (it always uses its built-in bundle unless CURLOPT_CAINFO is set).
  static std::string caFile();
  // A file of the test certificate folder, e.g. "unknown-ca-server.pem".
  static std::string certFile(const std::string& name);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace support
