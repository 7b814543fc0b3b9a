#include "client/transport.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "base/text.hpp"

namespace client::transport {
namespace {

// Far above anything a judge sends; only a hostile or broken server gets near it.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

// The process's one easy handle. Reusing it (after curl_easy_reset, which keeps
// the connection, DNS and TLS session caches) lets a run talk to the judge over one
// connection, also across several clients. The program has one flow of control,
// so the handle is never used by two exchanges at once.
class Session {
 public:
  static CURL* handle() {
    static Session session;
    return session.easy_;
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

 private:
  Session() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return;
    initialised_ = true;
    easy_ = curl_easy_init();
  }
  ~Session() {
    if (easy_) curl_easy_cleanup(easy_);
    if (initialised_) curl_global_cleanup();
  }

  CURL* easy_ = nullptr;
  bool initialised_ = false;
};

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct Transfer {
  std::size_t maxBody = 0;
  Reply reply;
  std::size_t headerBytes = 0;
  int blockStatus = 0;        // status of the header block being read
  bool finalHeaders = false;  // a final (non-1xx) reply's headers are complete
  bool headersTooLarge = false;
  bool bodyCut = false;
};

int statusOf(std::string_view statusLine) {
  const std::size_t space = statusLine.find(' ');
  if (space == std::string_view::npos || statusLine.size() < space + 4) return 0;
  int code = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    const char c = statusLine[i];
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * count;
  t->headerBytes += len;
  if (t->headerBytes > kMaxHeaderBytes) {
    t->headersTooLarge = true;
    return 0;
  }
  const std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // A new reply (after a 1xx one): only the last reply's cookies count.
    t->reply.setCookies.clear();
    t->blockStatus = statusOf(line);
    t->finalHeaders = false;
    return len;
  }
  if (line == "\r\n" || line == "\n") {
    t->finalHeaders = t->blockStatus >= 200;
    return len;
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos && base::asciiLower(line.substr(0, colon)) == "set-cookie") {
    t->reply.setCookies.emplace_back(line.substr(colon + 1));
  }
  return len;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * count;
  const std::size_t room = t->maxBody - t->reply.body.size();
  if (len > room) {
    t->reply.body.append(data, room);
    t->bodyCut = true;
    return 0;  // stops the transfer; the rest is never read
  }
  t->reply.body.append(data, len);
  return len;
}

const char* envValue(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

base::Status checkUrl(const std::string& url) {
  // libcurl reads C strings: a NUL would silently shorten the address and the headers.
  if (url.find('\0') != std::string::npos) {
    return base::Error(curl_url_strerror(CURLUE_MALFORMED_INPUT));
  }
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  if (!parsed) return base::Error(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS)) {
    return base::Error(curl_url_strerror(rc));
  }
  char* scheme = nullptr;
  if (CURLUcode rc = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0)) {
    return base::Error(curl_url_strerror(rc));
  }
  const std::string_view s = scheme;
  const bool web = s == "http" || s == "https";
  curl_free(scheme);
  if (!web) return base::Error(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
  return base::ok();
}

base::Result<Reply> exchange(const Request& request, std::size_t maxBody) {
  CURL* h = Session::handle();
  if (!h) return base::Error(curl_easy_strerror(CURLE_FAILED_INIT));
  curl_easy_reset(h);

  char errorText[CURL_ERROR_SIZE] = {};
  Transfer t;
  t.maxBody = maxBody;

  Slist headers;
  auto addHeader = [&headers](const char* line) {
    curl_slist* grown = curl_slist_append(headers.get(), line);
    if (grown) {
      (void)headers.release();
      headers.reset(grown);
    }
    return grown != nullptr;
  };
  for (const std::string& line : request.headers) {
    if (!addHeader(line.c_str())) return base::Error(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  }
  // An empty "Expect:" stops libcurl from waiting for "100 Continue" before a large body.
  if (!addHeader("Expect:")) return base::Error(curl_easy_strerror(CURLE_OUT_OF_MEMORY));

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  // A server address read from a file must never reach file:// or any other scheme.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limit.count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (const char* file = envValue("SSL_CERT_FILE")) curl_easy_setopt(h, CURLOPT_CAINFO, file);
  if (const char* dir = envValue("SSL_CERT_DIR")) curl_easy_setopt(h, CURLOPT_CAPATH, dir);

  if (request.body) {
    // libcurl reads the body from here during the transfer; it is not copied.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    if (request.method != "POST") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  } else if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Nothing of this exchange may outlive it on the shared handle.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);

  if (rc != CURLE_OK) {
    if (t.headersTooLarge) return base::Error("reply headers larger than 256 KiB");
    // Once a reply's headers are in, a failure while reading its body (or the cut at
    // the cap) leaves the part that arrived to be judged as the body.
    if (!t.bodyCut && !t.finalHeaders) {
      return base::Error(errorText[0] ? std::string(errorText) : curl_easy_strerror(rc));
    }
  }
  t.reply.status = status;
  return std::move(t.reply);
}

}  // namespace client::transport
