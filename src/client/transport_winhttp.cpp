#include "client/transport.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.hpp"
#include "base/text.hpp"
#include "base/wide.hpp"

namespace client::transport {
namespace {

using Clock = std::chrono::steady_clock;

// Far above anything a judge sends; only a hostile or broken server gets near it.
constexpr DWORD kMaxHeaderBytes = 256 * 1024;
// How often a wait looks at the request's cancel flag.
constexpr DWORD kCancelPollMs = 50;
// How long a request may take to let go of its buffers once closed: at once after a
// complete exchange; one given up on mid-way (Wine finishes a blocked read first)
// is left its buffers for good rather than hold up the caller.
constexpr DWORD kCloseWaitMs = 1000;
constexpr DWORD kAbandonWaitMs = 100;
constexpr DWORD kReadChunk = 64 * 1024;

// The texts below are libcurl's, word for word, for the failures both libraries
// know: a user (and a script) sees the same message on every platform.
const char* const kCancelled = "Callback aborted";
const char* const kOutOfMemory = "Out of memory";
const char* const kHeadersTooLarge = "reply headers larger than 256 KiB";
const char* const kMalformed = "Malformed input to a URL function";

// Codes that Wine returns where Windows has its own.
constexpr DWORD kWsaTimedOut = 10060;
constexpr DWORD kWsaConnRefused = 10061;
constexpr DWORD kWsaConnReset = 10054;

// --- addresses --------------------------------------------------------------

// What an http(s) address is made of, as libcurl splits it.
struct Address {
  bool secure = false;
  std::string host;    // as written; brackets of an IPv6 literal removed
  unsigned port = 0;   // the scheme's own when the address names none
  std::string target;  // path and query, without the fragment; "/" at least
};

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The schemes libcurl knows; any other is "Unsupported URL scheme" rather than
// "Unsupported protocol".
bool knownScheme(std::string_view s) {
  static constexpr std::string_view kKnown[] = {
      "dict",   "file",  "ftp",  "ftps", "gopher", "gophers", "http",  "https", "imap",   "imaps",
      "ldap",   "ldaps", "mqtt", "pop3", "pop3s",  "rtmp",    "rtmpe", "rtmps", "rtmpt",  "rtmpte",
      "rtmpts", "rtsp",  "scp",  "sftp", "smb",    "smbs",    "smtp",  "smtps", "telnet", "tftp"};
  return std::find(std::begin(kKnown), std::end(kKnown), s) != std::end(kKnown);
}

bool badHostByte(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  return std::string_view("<>\\\"`^{}|").find(static_cast<char>(c)) != std::string_view::npos;
}

// The address split as libcurl would split it, or libcurl's words for why not.
base::Result<Address> parseAddress(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return base::Error(kMalformed);
  std::size_t i = 0;
  while (i < url.size() &&
         (isAlpha(url[i]) || isDigit(url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.')) {
    ++i;
  }
  if (i == 0 || i >= url.size() || url[i] != ':') return base::Error("Bad scheme");
  const std::string scheme = base::asciiLower(url.substr(0, i));
  if (!isAlpha(scheme[0]) || !knownScheme(scheme)) return base::Error("Unsupported URL scheme");
  std::string_view rest = url.substr(i + 1);
  std::size_t slashes = 0;
  while (slashes < rest.size() && rest[slashes] == '/') ++slashes;
  if (slashes == 0 || slashes > 3) {
    return base::Error("Unsupported number of slashes following scheme");
  }
  rest.remove_prefix(slashes);
  const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = rest.substr(end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  Address a;
  std::string_view portText;
  bool hasPort = false;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return base::Error("Bad IPv6 address");
    a.host = authority.substr(1, close - 1);
    for (char c : a.host) {
      if (!isDigit(c) && !isAlpha(c) && c != ':' && c != '.' && c != '%') {
        return base::Error("Bad IPv6 address");
      }
    }
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return base::Error("Bad IPv6 address");
      hasPort = true;
      portText = after.substr(1);
    }
  } else {
    const std::size_t colon = authority.rfind(':');
    a.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      hasPort = true;
      portText = authority.substr(colon + 1);
    }
    for (char c : a.host) {
      if (badHostByte(static_cast<unsigned char>(c))) return base::Error("Bad hostname");
    }
  }
  if (a.host.empty()) return base::Error("No host part in the URL");
  if (hasPort && !portText.empty()) {
    unsigned long port = 0;
    for (char c : portText) {
      if (!isDigit(c))
        return base::Error("Port number was not a decimal number between 0 and 65535");
      port = port * 10 + static_cast<unsigned long>(c - '0');
      if (port > 65535)
        return base::Error("Port number was not a decimal number between 0 and 65535");
    }
    a.port = static_cast<unsigned>(port);
  }
  for (char c : tail) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return base::Error("Bad path");
  }
  if (scheme != "http" && scheme != "https") return base::Error("Unsupported protocol");
  a.secure = scheme == "https";
  if (!hasPort || portText.empty()) a.port = a.secure ? 443 : 80;
  tail = tail.substr(0, tail.find('#'));
  a.target = tail.empty() || tail.front() != '/' ? "/" + std::string(tail) : std::string(tail);
  return a;
}

// --- proxies ----------------------------------------------------------------

// An environment variable as libcurl reads it: unset and empty are the same.
// Windows compares names without regard to case, so "HTTPS_PROXY" counts too.
std::wstring envValue(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  return value && *value ? std::wstring(value) : std::wstring();
}

// True when no_proxy names host: "*", or an entry equal to the host or to one
// of its parent domains (a leading dot of the entry does not matter).
bool bypassesProxy(std::string_view host, std::string_view noProxy) {
  const std::string h = base::asciiLower(host);
  std::size_t start = 0;
  while (start <= noProxy.size()) {
    std::size_t comma = noProxy.find(',', start);
    if (comma == std::string_view::npos) comma = noProxy.size();
    std::string entry = base::asciiLower(noProxy.substr(start, comma - start));
    start = comma + 1;
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.erase(0, 1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.pop_back();
    if (entry == "*") return true;
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (h == entry) return true;
    if (h.size() > entry.size() && h.ends_with(entry) && h[h.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// How an exchange reaches its server.
struct Route {
  enum Kind { System, Direct, Named };
  Kind kind = System;
  std::wstring proxy;  // Named: "host:port"
  bool operator==(const Route&) const = default;
};

// The environment's proxy for this address, as libcurl reads it: the scheme's
// variable, then all_proxy, unless no_proxy names the host; libcurl's default port
// 1080 when the proxy names none. Without any of them, the system's settings.
base::Result<Route> routeFor(const Address& a) {
  std::wstring proxy = envValue(a.secure ? L"https_proxy" : L"http_proxy");
  if (proxy.empty()) proxy = envValue(L"all_proxy");
  if (proxy.empty()) return Route{};
  if (bypassesProxy(a.host, base::narrow(envValue(L"no_proxy")))) return Route{Route::Direct, {}};
  std::string text = base::narrow(proxy);
  if (const std::size_t sep = text.find("://"); sep != std::string::npos) {
    const std::string scheme = base::asciiLower(text.substr(0, sep));
    // Only the scheme: the rest may hold the proxy's password.
    if (scheme != "http") return base::Error("Unsupported proxy scheme: " + scheme);
    text.erase(0, sep + 3);
  }
  text = text.substr(0, text.find('/'));
  if (const std::size_t at = text.rfind('@'); at != std::string::npos) text.erase(0, at + 1);
  const std::size_t bracket = text.rfind(']');
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
    text += ":1080";
  }
  return Route{Route::Named, base::widen(text)};
}

// --- the process's session ----------------------------------------------------

// What the status callback tells the waiting thread about one request.
// It lives on the heap: a request given up on may still call back while it closes,
// and if it does not finish closing in time the record is left to it.
struct Pending {
  HANDLE done = nullptr;    // one operation completed (auto-reset)
  HANDLE closed = nullptr;  // the request handle is gone (manual reset)
  DWORD callbackStatus = 0;
  DWORD error = 0;        // of WINHTTP_CALLBACK_STATUS_REQUEST_ERROR
  DWORD bytes = 0;        // of WINHTTP_CALLBACK_STATUS_READ_COMPLETE
  DWORD secureFlags = 0;  // of WINHTTP_CALLBACK_STATUS_SECURE_FAILURE
  std::vector<char> buffer = std::vector<char>(kReadChunk);
  // The request's body, which WinHTTP reads while it sends: a copy, so that a
  // request given up on never reads the caller's memory after the exchange.
  std::string body;

  Pending()
      : done(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        closed(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Pending() {
    base::wipe(body);
    if (done) ::CloseHandle(done);
    if (closed) ::CloseHandle(closed);
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* p = reinterpret_cast<Pending*>(context);
  if (!p) return;  // the session's and the connection's own notices
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info && length >= sizeof(DWORD)) p->secureFlags |= *static_cast<DWORD*>(info);
      return;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      ::SetEvent(p->closed);
      return;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      p->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      p->bytes = length;
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      break;
    default:
      return;
  }
  p->callbackStatus = status;
  ::SetEvent(p->done);
}

// The process's session and its connection handle for the last server, kept for
// the whole run: WinHTTP keeps the TCP connection (and its TLS session) alive in
// the session, so consecutive exchanges with one judge share them. The program
// has one flow of control, so they are never used by two exchanges at once.
class Session {
 public:
  // The session for this way to the server; a different way (the environment's
  // proxy settings differ between hosts) starts a session of its own.
  static Session& get(const Route& route) {
    static Session session;
    if (!session.session_ || session.route_ != route) session.open(route);
    return session;
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  HINTERNET handle() const { return session_; }
  DWORD openError() const { return openError_; }

  // The connection handle for host and port, made anew when the server changes.
  HINTERNET connect(const std::wstring& host, INTERNET_PORT port) {
    if (connect_ && host == host_ && port == port_) return connect_;
    if (connect_) ::WinHttpCloseHandle(connect_);
    connect_ = ::WinHttpConnect(session_, host.c_str(), port, 0);
    host_ = host;
    port_ = port;
    return connect_;
  }

 private:
  Session() = default;
  ~Session() { close(); }

  void close() {
    if (connect_) ::WinHttpCloseHandle(connect_);
    if (session_) ::WinHttpCloseHandle(session_);
    connect_ = nullptr;
    session_ = nullptr;
  }

  void open(const Route& route) {
    close();
    route_ = route;
    openError_ = 0;
    // No agent: the request carries its own User-Agent line, and WinHTTP adds none.
    // The proxy is the session's: WinHTTP (Wine's at least) ignores one set on a
    // request.
    if (route.kind == Route::Named) {
      session_ = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, route.proxy.c_str(),
                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    } else if (route.kind == Route::Direct) {
      session_ = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    } else {
      // The system's proxy settings, with their automatic detection where WinHTTP
      // has it (Windows 8.1 on); the configured proxy alone where it has not.
      session_ = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
      if (!session_) {
        session_ = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
      }
    }
    if (!session_) {
      openError_ = ::GetLastError();
      return;
    }
    const DWORD notices = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                          WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_HANDLES;
    if (::WinHttpSetStatusCallback(session_, onStatus, notices, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK) {
      openError_ = ::GetLastError();
      close();
    }
  }

  HINTERNET session_ = nullptr;
  HINTERNET connect_ = nullptr;
  Route route_;
  DWORD openError_ = 0;
  std::wstring host_;
  INTERNET_PORT port_ = 0;
};

// --- one exchange ---------------------------------------------------------------

enum class Waited { Done, TimedOut, Cancelled };

class Exchange {
 public:
  Exchange(const Request& request, const Address& address, std::size_t maxBody)
      : request_(request),
        address_(address),
        maxBody_(maxBody),
        start_(Clock::now()),
        deadline_(start_ + request.limit),
        pending_(new Pending) {}
  ~Exchange() { close(); }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  base::Result<Reply> run();

 private:
  Waited wait();
  base::Error failure(DWORD code) const;
  base::Error lastFailure() const { return failure(::GetLastError()); }
  base::Error waitFailure(Waited waited) const;
  base::Status setUp(HINTERNET connect);
  base::Status readHeaders();
  void readBody();
  long elapsedMs() const {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count());
  }
  void close();

  const Request& request_;
  const Address& address_;
  const std::size_t maxBody_;
  const Clock::time_point start_;
  const Clock::time_point deadline_;
  Pending* pending_;  // owned unless left to a request that would not close
  HINTERNET request_handle_ = nullptr;
  Reply reply_;
  std::size_t received_ = 0;
  bool busy_ = false;  // an operation was started and has not completed
};

// Until the operation started last completes, the deadline passes, or the caller
// gives up. The deadline is kept here: WinHTTP's own time-outs do not bound every
// wait (Wine's receive time-out, for one, does not cover the wait for headers).
Waited Exchange::wait() {
  busy_ = true;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) return Waited::TimedOut;
    DWORD slice = static_cast<DWORD>(std::min<long long>(left.count(), 0x7FFFFFFF));
    if (request_.cancelled) slice = std::min(slice, kCancelPollMs);
    if (::WaitForSingleObject(pending_->done, slice) == WAIT_OBJECT_0) {
      busy_ = false;
      return Waited::Done;
    }
    if (request_.cancelled && request_.cancelled()) return Waited::Cancelled;
  }
}

base::Error Exchange::waitFailure(Waited waited) const {
  if (waited == Waited::Cancelled) return base::Error(kCancelled);
  return failure(ERROR_WINHTTP_TIMEOUT);
}

// libcurl's words for the same failure where there is one; WinHTTP's number otherwise.
base::Error Exchange::failure(DWORD code) const {
  const std::string port = std::to_string(address_.port);
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return base::Error("Could not resolve host: " + address_.host);
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case kWsaConnRefused:
      return base::Error("Failed to connect to " + address_.host + " port " + port + " after " +
                         std::to_string(elapsedMs()) + " ms: Couldn't connect to server");
    case ERROR_WINHTTP_TIMEOUT:
    case kWsaTimedOut:
      return base::Error("Operation timed out after " + std::to_string(elapsedMs()) +
                         " milliseconds with " + std::to_string(received_) + " bytes received");
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case kWsaConnReset:
      return base::Error("Recv failure: Connection reset by peer");
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      // Wine also reports a connection closed or reset before any reply this way.
      return base::Error("Empty reply from server");
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
      return base::Error(kHeadersTooLarge);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return base::Error(kOutOfMemory);
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return base::Error(kCancelled);
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return base::Error("SSL: no alternative certificate subject name matches target host name '" +
                         address_.host + "'");
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return base::Error("SSL certificate problem: unable to get local issuer certificate");
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return base::Error("SSL certificate problem: certificate has expired");
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return base::Error("SSL certificate problem: certificate revoked");
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE: {
      // The callback's flags say which check failed, when WinHTTP gives them.
      const DWORD flags = pending_->secureFlags;
      if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) {
        return failure(ERROR_WINHTTP_SECURE_CERT_CN_INVALID);
      }
      if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) {
        return failure(ERROR_WINHTTP_SECURE_INVALID_CA);
      }
      if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) {
        return failure(ERROR_WINHTTP_SECURE_CERT_DATE_INVALID);
      }
      if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) {
        return failure(ERROR_WINHTTP_SECURE_CERT_REVOKED);
      }
      return base::Error("SSL certificate problem: the server's certificate could not be verified");
    }
    default:
      return base::Error("WinHTTP error " + std::to_string(code));
  }
}

base::Status Exchange::setUp(HINTERNET connect) {
  const std::wstring method = base::widen(request_.method);
  const std::wstring target = base::widen(address_.target);
  // The address arrives escaped: WinHTTP must send it as it is.
  const DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                      (address_.secure ? WINHTTP_FLAG_SECURE : 0);
  request_handle_ = ::WinHttpOpenRequest(connect, method.c_str(), target.c_str(), nullptr,
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (!request_handle_) return lastFailure();

  // The program keeps its own cookies, never follows a redirect (the 3xx reply is
  // the answer) and answers no authentication challenge.
  DWORD off = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
  if (!::WinHttpSetOption(request_handle_, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off)) {
    return lastFailure();
  }
  DWORD headerCap = kMaxHeaderBytes;
  // Not every WinHTTP knows this option; the cap then is WinHTTP's own.
  ::WinHttpSetOption(request_handle_, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &headerCap,
                     sizeof headerCap);
  const int limit = static_cast<int>(std::min<long long>(request_.limit.count(), 0x7FFFFFFF));
  ::WinHttpSetTimeouts(request_handle_, limit, limit, limit, limit);

  std::string lines;
  for (const std::string& line : request_.headers) {
    // A line break inside a value would start a header of its own.
    if (line.find_first_of("\r\n") != std::string::npos) return base::Error(kMalformed);
    lines += line;
    lines += "\r\n";
  }
  if (!lines.empty()) {
    const std::wstring wide = base::widen(lines);
    if (!::WinHttpAddRequestHeaders(request_handle_, wide.c_str(), static_cast<DWORD>(wide.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return lastFailure();
    }
  }
  return base::ok();
}

base::Status Exchange::readHeaders() {
  if (request_.body && request_.body->size() > 0xFFFFFFFFu) return base::Error(kOutOfMemory);
  if (request_.body) pending_->body = *request_.body;
  const DWORD size = static_cast<DWORD>(pending_->body.size());
  if (!::WinHttpSendRequest(request_handle_, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            request_.body ? pending_->body.data() : WINHTTP_NO_REQUEST_DATA, size,
                            size, reinterpret_cast<DWORD_PTR>(pending_))) {
    return lastFailure();
  }
  Waited waited = wait();
  if (waited != Waited::Done) return waitFailure(waited);
  if (pending_->callbackStatus == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
    return failure(pending_->error);
  }
  if (!::WinHttpReceiveResponse(request_handle_, nullptr)) return lastFailure();
  waited = wait();
  if (waited != Waited::Done) return waitFailure(waited);
  if (pending_->callbackStatus == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
    return failure(pending_->error);
  }

  DWORD status = 0;
  DWORD statusSize = sizeof status;
  if (!::WinHttpQueryHeaders(request_handle_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize,
                             WINHTTP_NO_HEADER_INDEX)) {
    return lastFailure();
  }
  reply_.status = static_cast<long>(status);

  // Where WinHTTP has no cap of its own on a reply's headers (Wine's has none), the
  // cap is checked once they are in.
  DWORD rawBytes = 0;
  ::WinHttpQueryHeaders(request_handle_, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                        WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &rawBytes,
                        WINHTTP_NO_HEADER_INDEX);
  if (rawBytes / sizeof(wchar_t) > kMaxHeaderBytes) return base::Error(kHeadersTooLarge);

  // Only the final reply's headers are kept: a 1xx reply never reaches here.
  for (DWORD index = 0;;) {
    DWORD bytes = 0;
    DWORD at = index;
    ::WinHttpQueryHeaders(request_handle_, WINHTTP_QUERY_SET_COOKIE, WINHTTP_HEADER_NAME_BY_INDEX,
                          WINHTTP_NO_OUTPUT_BUFFER, &bytes, &at);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    at = index;
    if (!::WinHttpQueryHeaders(request_handle_, WINHTTP_QUERY_SET_COOKIE,
                               WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes, &at)) {
      break;
    }
    value.resize(bytes / sizeof(wchar_t));
    reply_.setCookies.push_back(base::narrow(value));
    index = at;
  }
  return base::ok();
}

// Reads the body up to the cap. Every failure here keeps what has arrived: the
// reply is then judged on it, as on every platform.
void Exchange::readBody() {
  // Room for the whole body at once: growing by doubling would hold up to one and a
  // half times a large body while it is copied.
  wchar_t lengthText[32] = {};
  DWORD lengthSize = sizeof lengthText;
  if (::WinHttpQueryHeaders(request_handle_, WINHTTP_QUERY_CONTENT_LENGTH,
                            WINHTTP_HEADER_NAME_BY_INDEX, lengthText, &lengthSize,
                            WINHTTP_NO_HEADER_INDEX)) {
    const unsigned long long announced = std::wcstoull(lengthText, nullptr, 10);
    if (announced > 0) {
      reply_.body.reserve(static_cast<std::size_t>(
          std::min<unsigned long long>(announced, static_cast<unsigned long long>(maxBody_))));
    }
  }
  for (;;) {
    pending_->bytes = 0;
    if (!::WinHttpReadData(request_handle_, pending_->buffer.data(), kReadChunk, nullptr)) return;
    if (wait() != Waited::Done) return;
    if (pending_->callbackStatus != WINHTTP_CALLBACK_STATUS_READ_COMPLETE) return;
    const DWORD got = pending_->bytes;
    // Zero bytes: the body is complete, and the connection goes back to the session
    // for the next exchange.
    if (got == 0) return;
    received_ += got;
    const std::size_t room = maxBody_ - reply_.body.size();
    const bool cut = got > room;
    if (!reply_.body.append(std::string_view(pending_->buffer.data(), cut ? room : got))) return;
    // The rest is never read. Closing the request with the body half read makes
    // WinHTTP drop that connection rather than reuse it.
    if (cut) return;
  }
}

// Hands the request handle back and waits for WinHTTP to let go of the buffers it
// was given; a request that does not finish closing keeps them for good.
void Exchange::close() {
  if (request_handle_) {
    ::WinHttpCloseHandle(request_handle_);
    request_handle_ = nullptr;
    const DWORD patience = busy_ ? kAbandonWaitMs : kCloseWaitMs;
    if (::WaitForSingleObject(pending_->closed, patience) != WAIT_OBJECT_0) {
      // Left to the request, with nothing of the caller's in it.
      base::wipe(pending_->body.data(), pending_->body.size());
      pending_ = nullptr;
      return;
    }
  }
  delete pending_;
  pending_ = nullptr;
}

base::Result<Reply> Exchange::run() {
  if (!pending_->done || !pending_->closed) return base::Error(kOutOfMemory);
  auto route = routeFor(address_);
  if (!route) return route.error();
  Session& session = Session::get(*route);
  if (!session.handle()) return failure(session.openError());
  const std::wstring host = base::widen(address_.host);
  HINTERNET connect = session.connect(host, static_cast<INTERNET_PORT>(address_.port));
  if (!connect) return lastFailure();
  if (auto err = setUp(connect)) return *err;
  if (auto err = readHeaders()) return *err;
  readBody();
  close();
  return std::move(reply_);
}

}  // namespace

base::Status checkUrl(const std::string& url) {
  auto address = parseAddress(url);
  if (!address) return address.error();
  return base::ok();
}

base::Result<Reply> exchange(const Request& request, std::size_t maxBody) {
  auto address = parseAddress(request.url);
  if (!address) return address.error();
  Exchange exchange(request, *address, maxBody);
  return exchange.run();
}

}  // namespace client::transport
