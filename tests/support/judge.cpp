#include "support/judge.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

namespace support {
namespace {

using Json = nlohmann::ordered_json;

// ASCII-only folding, so header comparisons do not depend on the locale; bytes outside A-Z,
// non-ASCII included, pass unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The size check comes first, so std::equal never reads past the end of b.
bool equalFold(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// -1 marks a non-hex character, which makes formDecode keep a broken escape as written.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded; a broken escape is kept as written.
std::string formDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
               hexDigit(text[i + 2]) >= 0) {
      // Two hex digits give one byte, e.g. "%2B" is 2*16+11 = 43, '+', kept literally rather than
      // read as a space; i then skips both digits. The i + 2 < size test means "%4" at the end or
      // "%zz" stay unchanged.
      out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Empty pieces, as in "a=1&&b=2" or a trailing '&', are skipped; a piece without '=' gives its key
// an empty value. Only the first '=' splits, and key and value are decoded separately, so an
// encoded "%3D" never splits a pair. The multimap keeps repeated keys.
std::multimap<std::string, std::string> formValues(const std::string& text) {
  std::multimap<std::string, std::string> values;
  std::size_t start = 0;
  // After the last piece start becomes size + 1, which ends the loop; empty text makes one pass
  // with an empty piece that is skipped.
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(start, end - start);
    if (!pair.empty()) {
      std::size_t eq = pair.find('=');
      if (eq == std::string::npos) {
        values.emplace(formDecode(pair), "");
      } else {
        values.emplace(formDecode(pair.substr(0, eq)), formDecode(pair.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return values;
}

// Gives 0 when the key is missing or its value is not wholly a decimal integer ("12x", "", or out
// of range); the default routes read 0 as no contest or no problem.
long long integerValue(const std::multimap<std::string, std::string>& values,
                       const std::string& key) {
  auto it = values.find(key);
  if (it == values.end()) return 0;
  long long n = 0;
  const std::string& text = it->second;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), n);
  return (err == std::errc() && end == text.data() + text.size()) ? n : 0;
}

// The path must start with '/', else the result is empty. Empty segments are kept: "/a//b" gives
// {"a","","b"}, "/a/b/" gives {"a","b",""}, and "/" gives {""}.
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 1;
  if (path.empty() || path[0] != '/') return parts;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// 32 hex digits drawn from std::random_device, used as the session cookie value.
std::string randomToken() {
  std::random_device device;
  std::uniform_int_distribution<int> digit(0, 15);
  std::string token;
  for (int i = 0; i < 32; ++i) token += "0123456789abcdef"[digit(device)];
  return token;
}

// UTC through gmtime_r; the 19-character stamp fits the 32-byte buffer.
std::string stamp(std::time_t t) {
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

Reply json(const std::string& body) { return Reply{200, body, "application/json", {}}; }

Reply notFound() {
  return Reply{404, "<html><body><h1>404 Not Found</h1></body></html>\n", "text/html", {}};
}

// cpp-httplib adds these to the received headers itself.
bool addedByLibrary(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// cpp-httplib lets an idle keep-alive connection run out its timeout before stop() returns.
// Shutting down our ends of the accepted connections (sockets bound to the judge's port that
// have a peer) lets the destructor return at once.
void shutDownConnections(int port) {
  // Scans the process's own descriptors through /proc; where that cannot be opened nothing is shut
  // down and the destructor waits out the keep-alive timeout.
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which strtol cannot parse, and the directory's own descriptor.
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // Only IPv4 sockets whose local port is the judge's pass. A test's own client sockets in this
    // process have the judge's port as peer, not as local port, so they are left alone.
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port) {
      continue;
    }
    sockaddr_in peer{};
    length = sizeof peer;
    // The listening socket has no peer, so it is skipped here and left to stop().
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
      continue;
    }
    ::shutdown(static_cast<int>(fd), SHUT_RDWR);
  }
  closedir(dir);
}

std::string certFileFor(Judge::Certificate certificate, bool key) {
  switch (certificate) {
    case Judge::Certificate::Good:
      return Judge::certFile(key ? "server-key.pem" : "server.pem");
    case Judge::Certificate::WrongHost:
      return Judge::certFile(key ? "wrong-host-key.pem" : "wrong-host.pem");
    case Judge::Certificate::UnknownAuthority:
      return Judge::certFile(key ? "unknown-ca-server-key.pem" : "unknown-ca-server.pem");
  }
  // Reached only for a value outside the enum; gives an empty path.
  return {};
}

}  // namespace

// Returns the first match in stored order; an empty result cannot tell absence from an empty
// value, which hasHeader can.
std::string Request::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (equalFold(key, name)) return value;
  }
  return {};
}

bool Request::hasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return equalFold(h.first, name); });
}

std::multimap<std::string, std::string> Request::form() const { return formValues(body); }

std::multimap<std::string, std::string> Request::queryValues() const { return formValues(query); }

std::string envelope(const std::string& dataJson) { return envelope(dataJson, ""); }

// msg is escaped by dump(), e.g. a quote becomes \", while dataJson is inserted as is and must
// already be JSON text such as "null".
std::string envelope(const std::string& dataJson, const std::string& msg) {
  return R"({"code":1,"msg":)" + Json(msg).dump() + R"(,"data":)" + dataJson + "}";
}

// A refusal has code 0 and no data member.
std::string refusal(const std::string& msg) {
  return R"({"code":0,"msg":)" + Json(msg).dump() + "}";
}

// The offset may be negative: nowStamp(-60) is one minute ago.
std::string nowStamp(int offsetSeconds) { return stamp(std::time(nullptr) + offsetSeconds); }

nlohmann::ordered_json defaultIdentity() {
  return Json{{"id", "alice"},  {"type", "user"}, {"name", "Alice"},
              {"joined", true}, {"staff", false}, {"hold", ""}};
}

nlohmann::ordered_json defaultInfo(long long cid, long long pid, const std::string& module) {
  Json info;
  std::time_t now = std::time(nullptr);
  // A positive cid gives a contest that started an hour ago and ends in four hours, so it is
  // running; zero or a negative cid gives the problem set with contest_id 0.
  if (cid > 0) {
    info = Json{{"kind", "contest"},
                {"module", module},
                {"contest_id", cid},
                {"title", "Demo Contest"},
                {"start_time", stamp(now - 3600)},
                {"end_time", stamp(now + 4 * 3600)},
                {"server_time", stamp(now)},
                {"status", 1},
                {"print", false},
                {"need_password", false},
                {"identity", defaultIdentity()},
                {"problems", Json::array({Json{{"label", "A"}, {"title", "Apples"}},
                                          Json{{"label", "B"}, {"title", "Bananas"}},
                                          Json{{"label", "C"}, {"title", "Cherries"}}})}};
  } else {
    info = Json{{"kind", "problemset"},
                {"module", module},
                {"contest_id", 0},
                {"title", "Problem Set"},
                {"identity", defaultIdentity()}};
  }
  info["languages"] =
      Json::array({Json{{"id", 1}, {"name", "C"}}, Json{{"id", 2}, {"name", "C++17"}},
                   Json{{"id", 3}, {"name", "Python3"}}, Json{{"id", 4}, {"name", "Java 17"}}});
  // Zero or a negative pid leaves out "problem"; the language list comes with every record.
  if (pid > 0) {
    info["problem"] = Json{{"problem_id", pid}, {"title", "Problem " + std::to_string(pid)}};
  }
  return info;
}

std::string defaultInfoJson(long long cid, long long pid, const std::string& module) {
  return defaultInfo(cid, pid, module).dump();
}

nlohmann::ordered_json defaultSolution(long long sid) {
  // in_date is the time of this call, so each default solution reads as just submitted.
  return Json{{"solution_id", sid},
              {"problem", "A"},
              {"result", 4},
              {"result_short", "AC"},
              {"result_name", "Accepted"},
              {"final", true},
              {"time", 15},
              {"memory", 1024},
              {"pass_rate", 1},
              {"language", "C++17"},
              {"in_date", nowStamp()}};
}

struct Judge::Impl {
  Scheme scheme;
  std::unique_ptr<httplib::Server> server;
  // Stays -1 until a bind succeeds.
  int port = -1;
  std::thread thread;
  // Set when the listen thread returns, so the constructor's wait loop also ends when listening
  // fails.
  std::atomic<bool> finished{false};
  // Atomic, so concurrent submits on different connections get distinct ids.
  std::atomic<long long> nextSolution{1001};
  // Incremented from the TLS callback on server threads without taking the mutex.
  std::atomic<int> handshakes{0};

  // Guards handlers, requests, peers and session; mutable so the const accessors can lock it.
  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Handler> handlers;
  std::vector<Request> requests;
  // "address:port" strings, so several requests on one kept-alive connection count once.
  std::set<std::string> peers;
  std::string session;

  void serve(const httplib::Request& in, httplib::Response& out, std::string body);
  Reply defaultRoute(const Request& req);
  Reply login();
  static void onTlsEvent(const SSL* ssl, int where, int ret);
};

void Judge::Impl::onTlsEvent(const SSL* ssl, int where, int ret) {
  // The info callback fires for many TLS events; only a completed handshake with a nonzero ret is
  // counted.
  if (!(where & SSL_CB_HANDSHAKE_DONE) || ret == 0) return;
  // The Impl pointer was stored as the context's app data in the constructor.
  auto* impl = static_cast<Impl*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  ++impl->handshakes;
}

void Judge::Impl::serve(const httplib::Request& in, httplib::Response& out, std::string body) {
  Request req;
  req.method = in.method;
  // Splits the target at the first '?'; a later '?' stays in the query.
  std::size_t mark = in.target.find('?');
  req.path = in.target.substr(0, mark);
  if (mark != std::string::npos) req.query = in.target.substr(mark + 1);
  for (const auto& [name, value] : in.headers) {
    // Only the client's own headers reach tests.
    if (!addedByLibrary(name)) req.headers.emplace_back(name, value);
  }
  req.body = std::move(body);
  req.peer = in.remote_addr + ":" + std::to_string(in.remote_port);

  Handler handler;
  {
    // The request is recorded before its handler runs, so a request whose handler throws still
    // shows in requests().
    std::lock_guard lock(mutex);
    requests.push_back(req);
    peers.insert(req.peer);
    auto it = handlers.find({req.method, req.path});
    if (it != handlers.end()) handler = it->second;
  }
  // The handler is copied under the lock and run outside it, so a handler may call on() or
  // requests() without deadlocking, and a slow handler does not hold up other connections.
  Reply reply = handler ? handler(req) : defaultRoute(req);

  out.status = reply.status;
  for (const auto& [name, value] : reply.headers) out.headers.emplace(name, value);
  // An empty contentType sends the body with no Content-Type, letting a test serve a reply without
  // one.
  if (reply.contentType.empty()) {
    out.body = reply.body;
  } else {
    out.set_content(reply.body, reply.contentType);
  }
}

Reply Judge::Impl::login() {
  // Each login replaces the stored token, so session() reports the most recent one.
  std::string token = randomToken();
  {
    std::lock_guard lock(mutex);
    session = token;
  }
  Reply reply = json(envelope("null"));
  reply.headers.emplace_back("Set-Cookie", "session=" + token + "; Path=/; HttpOnly");
  return reply;
}

Reply Judge::Impl::defaultRoute(const Request& req) {
  // HEAD is answered like GET.
  bool get = req.method == "GET" || req.method == "HEAD";
  bool post = req.method == "POST";
  if (post && req.path == "/morvane/user/login_ajax") return login();

  // Everything else lives at /<module>/<controller>/<action>, whatever the module and controller.
  std::vector<std::string> parts = segments(req.path);
  // Needs exactly /module/controller/action with non-empty module and controller, e.g.
  // "/morvane/contest/cli_info_ajax"; an empty action falls through to 404.
  if (parts.size() != 3 || parts[0].empty() || parts[1].empty()) return notFound();
  const std::string& module = parts[0];
  const std::string& action = parts[2];
  auto query = req.queryValues();

  if (get && action == "cli_info_ajax") {
    return json(
        envelope(defaultInfoJson(integerValue(query, "cid"), integerValue(query, "pid"), module)));
  }
  if (get && action == "cli_solution_ajax") {
    return json(envelope(defaultSolution(integerValue(query, "sid")).dump()));
  }
  if (post && action == "submit_ajax") {
    // Post-increment hands out the old value: the first submit gets 1001, the next 1002.
    return json(envelope(Json{{"solution_id", nextSolution++}}.dump()));
  }
  if (post && action == "resdetail_ajax") return json(envelope(R"({"data":""})"));
  if (post && (action == "contest_auth_ajax" || action == "contest_auth_passwordless_ajax")) {
    return login();
  }
  if (post && action == "print_code_ajax") return json(envelope("null", "sent to the printer"));
  return notFound();
}

Judge::Judge(Scheme scheme, Certificate certificate, int port) : impl_(std::make_unique<Impl>()) {
  impl_->scheme = scheme;
  if (scheme == Scheme::Https) {
    std::string cert = certFileFor(certificate, false);
    std::string key = certFileFor(certificate, true);
    auto tls = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    // The context pointer may be null when the certificate or key failed to load; is_valid() below
    // reports that.
    if (SSL_CTX* context = tls->ssl_context()) {
      SSL_CTX_set_app_data(context, impl_.get());
      SSL_CTX_set_info_callback(context, &Impl::onTlsEvent);
    }
    impl_->server = std::move(tls);
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  httplib::Server& server = *impl_->server;
  if (!server.is_valid()) {
    throw std::runtime_error("substitute judge: cannot load " + certFileFor(certificate, false));
  }

  // A client that keeps its connection open must never be made to reconnect.
  server.set_keep_alive_max_count(1000);
  server.set_keep_alive_timeout(10);
  // As a judge behind a usual web server: a reply written in two parts must not wait
  // for the client's delayed acknowledgement of the first.
  server.set_tcp_nodelay(true);
  // Programs that tests start must not inherit the listening socket and keep it open.
  server.set_socket_options([](socket_t sock) {
    // The library's default socket options still apply; the lines below only add to them.
    httplib::default_socket_options(sock);
    // A judge that takes over a stopped one's port must not wait for its old connections.
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    fcntl(sock, F_SETFD, FD_CLOEXEC);
  });
  auto serve = [impl = impl_.get()](const httplib::Request& in, httplib::Response& out) {
    impl->serve(in, out, in.body);
  };
  // POST bodies are read through a content reader: the library's own reading
  // refuses form bodies over 8 KiB, and sources may be up to 64 KiB.
  auto servePost = [impl = impl_.get()](const httplib::Request& in, httplib::Response& out,
                                        const httplib::ContentReader& read) {
    std::string body;
    read([&body](const char* data, std::size_t length) {
      body.append(data, length);
      // Returning true asks the reader for the rest of the body.
      return true;
    });
    impl->serve(in, out, std::move(body));
  };
  // ".*" sends every path through serve, which is why on() matches a path exactly rather than as a
  // pattern.
  server.Get(".*", serve);
  server.Post(".*", servePost);
  // An exception from a handler becomes a 500 that names it, so the test sees the failure in the
  // reply.
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& out, std::exception_ptr error) {
        std::string what = "unknown exception";
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        out.status = 500;
        out.set_content("substitute judge handler failed: " + what, "text/plain");
      });

  if (port > 0) {
    // bind_to_port only reports success, so the requested port is kept or -1 is stored;
    // bind_to_any_port returns the chosen port or -1.
    impl_->port = server.bind_to_port("127.0.0.1", port) ? port : -1;
  } else {
    impl_->port = server.bind_to_any_port("127.0.0.1");
  }
  if (impl_->port < 0) throw std::runtime_error("substitute judge: cannot bind 127.0.0.1");
  impl_->thread = std::thread([impl = impl_.get()] {
    // A peer that goes away mid-reply must not end the test process; the worker threads that
    // cpp-httplib starts from here inherit this mask.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // Blocked before listen_after_bind, so every worker thread started from here inherits the
    // mask.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    impl->server->listen_after_bind();
    impl->finished = true;
  });
  // stop() does nothing until listening has begun; the socket already accepts connections.
  while (!server.is_running() && !impl_->finished) {
    // Polls every millisecond.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Judge::~Judge() {
  // Stops accepting first; then the keep-alive connections are shut down so the worker threads
  // return and the join below does not wait for their timeout.
  impl_->server->stop();
  shutDownConnections(impl_->port);
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string Judge::server() const {
  // Over HTTPS by name: Wine's certificate check (the Windows build's tests) ignores the IP
  // addresses a certificate names. The certificates name both.
  if (impl_->scheme == Scheme::Https) return "https://localhost:" + std::to_string(impl_->port);
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

int Judge::port() const { return impl_->port; }

void Judge::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  // Replaces any earlier handler for the pair; serve looks handlers up per request, so the change
  // applies from the next request on.
  impl_->handlers[{method, path}] = std::move(handler);
}

std::vector<Request> Judge::requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy, a snapshot that later requests do not change.
  return impl_->requests;
}

// Matches the path only, query excluded; "cli_info_ajax" matches it under any module and
// controller.
std::vector<Request> Judge::requestsTo(const std::string& pathSuffix) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Request> matching;
  for (const auto& req : impl_->requests) {
    if (endsWith(req.path, pathSuffix)) matching.push_back(req);
  }
  return matching;
}

int Judge::connections() const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<int>(impl_->peers.size());
}

// An atomic read, so no lock is taken.
int Judge::handshakes() const { return impl_->handshakes; }

std::string Judge::session() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->session;
}

std::string Judge::caFile() { return certFile("ca.pem"); }

std::string Judge::certFile(const std::string& name) {
  // The folder comes from the TARNWICK_TEST_CERTS string macro; the name is joined to it with '/'.
  return std::string(TARNWICK_TEST_CERTS) + "/" + name;
}

}  // namespace support
