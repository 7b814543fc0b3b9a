#include "client/transport.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "base/text.hpp"

namespace client::transport {
namespace {

// Far above anything a judge sends; only a hostile or broken server gets near it.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

// Loading libcurl and the libraries it pulls in (36 on Debian 12) takes several times
// as long as the rest of a start, and most commands never talk to a judge; so the
// library is opened at the first exchange, and only the functions below are taken.
#if defined(__APPLE__)
constexpr const char* kLibrary = "libcurl.4.dylib";
#else
constexpr const char* kLibrary = "libcurl.so.4";
#endif

struct Curl {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_global_cleanup) global_cleanup;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free;
};

struct Loaded {
  Curl api{};
  std::string error;  // why the library cannot be used; empty when it can
};

template <class F>
void resolve(void* lib, const char* name, F& out, std::string& error) {
  out = reinterpret_cast<F>(::dlsym(lib, name));
  if (!out && error.empty()) error = std::string("cannot load libcurl: no ") + name;
}

Loaded load() {
  Loaded l;
  // GnuTLS comes in with librtmp and libldap, for rtmp:// and ldap:// addresses that are
  // never allowed here, and sets itself up as it loads (p11-kit modules and all), which
  // took most of a millisecond. Both libraries set it up themselves before any use.
  const bool skipGnutls = std::getenv("GNUTLS_NO_IMPLICIT_INIT") == nullptr;
  if (skipGnutls) ::setenv("GNUTLS_NO_IMPLICIT_INIT", "1", 0);
  // Never closed: the library's handles and caches live until the process ends.
  // Functions are bound at first call, as for a linked library; binding all of them
  // at once took milliseconds.
  void* lib = ::dlopen(kLibrary, RTLD_LAZY | RTLD_LOCAL);
  if (skipGnutls) ::unsetenv("GNUTLS_NO_IMPLICIT_INIT");
  if (!lib) {
    const char* why = ::dlerror();
    l.error = std::string("cannot load libcurl: ") + (why ? why : "unknown reason") +
              "\nto fix it on Debian or Ubuntu: sudo apt-get install libcurl4";
    return l;
  }
  Curl& c = l.api;
  std::string& e = l.error;
  resolve(lib, "curl_global_init", c.global_init, e);
  resolve(lib, "curl_global_cleanup", c.global_cleanup, e);
  resolve(lib, "curl_easy_init", c.easy_init, e);
  resolve(lib, "curl_easy_cleanup", c.easy_cleanup, e);
  resolve(lib, "curl_easy_reset", c.easy_reset, e);
  resolve(lib, "curl_easy_setopt", c.easy_setopt, e);
  resolve(lib, "curl_easy_perform", c.easy_perform, e);
  resolve(lib, "curl_easy_getinfo", c.easy_getinfo, e);
  resolve(lib, "curl_easy_strerror", c.easy_strerror, e);
  resolve(lib, "curl_slist_append", c.slist_append, e);
  resolve(lib, "curl_slist_free_all", c.slist_free_all, e);
  resolve(lib, "curl_url", c.url, e);
  resolve(lib, "curl_url_cleanup", c.url_cleanup, e);
  resolve(lib, "curl_url_set", c.url_set, e);
  resolve(lib, "curl_url_get", c.url_get, e);
  resolve(lib, "curl_url_strerror", c.url_strerror, e);
  resolve(lib, "curl_free", c.free, e);
  return l;
}

// The library's functions, or the reason it cannot be used.
base::Result<const Curl*> curl() {
  static const Loaded loaded = load();
  if (!loaded.error.empty()) return base::Error(loaded.error);
  return &loaded.api;
}

// The process's one easy handle. Reusing it (after curl_easy_reset, which keeps
// the connection, DNS and TLS session caches) lets a run talk to the judge over one
// connection, also across several clients. The program has one flow of control,
// so the handle is never used by two exchanges at once.
class Session {
 public:
  static CURL* handle(const Curl& c) {
    static Session session(c);
    return session.easy_;
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

 private:
  explicit Session(const Curl& c) : c_(c) {
    if (c_.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return;
    initialised_ = true;
    easy_ = c_.easy_init();
  }
  ~Session() {
    if (easy_) c_.easy_cleanup(easy_);
    if (initialised_) c_.global_cleanup();
  }

  const Curl& c_;
  CURL* easy_ = nullptr;
  bool initialised_ = false;
};

struct SlistFree {
  const Curl* c;
  void operator()(curl_slist* list) const { c->slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

struct UrlFree {
  const Curl* c;
  void operator()(CURLU* url) const { c->url_cleanup(url); }
};

struct Transfer {
  const Curl* curl = nullptr;
  CURL* handle = nullptr;
  std::size_t maxBody = 0;
  bool sized = false;  // the body's room has been set from the announced length
  Reply reply;
  std::size_t headerBytes = 0;
  int blockStatus = 0;        // status of the header block being read
  bool finalHeaders = false;  // a final (non-1xx) reply's headers are complete
  bool headersTooLarge = false;
  bool bodyCut = false;
  bool noMemory = false;  // the system refused room for the body
  bool (*cancelled)() = nullptr;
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
  if (!t->sized) {
    // Room for the whole body at once: growing by doubling would hold up to one
    // and a half times a large body while it is copied.
    t->sized = true;
    curl_off_t announced = -1;
    if (t->curl->easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
            CURLE_OK &&
        announced > 0) {
      if (!t->reply.body.reserve(std::min(static_cast<std::size_t>(announced), t->maxBody))) {
        t->noMemory = true;
        return 0;
      }
    }
  }
  const std::size_t room = t->maxBody - t->reply.body.size();
  const bool cut = len > room;
  if (!t->reply.body.append(std::string_view(data, cut ? room : len))) {
    t->noMemory = true;
    return 0;
  }
  if (cut) {
    t->bodyCut = true;
    return 0;  // stops the transfer; the rest is never read
  }
  return len;
}

// Called often while data moves and about once a second while it does not; a
// signal that interrupts libcurl's wait brings the next call at once.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* t = static_cast<const Transfer*>(user);
  return t->cancelled() ? 1 : 0;
}

const char* envValue(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

base::Status checkUrl(const std::string& url) {
  auto loaded = curl();
  if (!loaded) return loaded.error();
  const Curl& c = **loaded;
  // libcurl reads C strings: a NUL would silently shorten the address and the headers.
  if (url.find('\0') != std::string::npos) {
    return base::Error(c.url_strerror(CURLUE_MALFORMED_INPUT));
  }
  std::unique_ptr<CURLU, UrlFree> parsed(c.url(), UrlFree{&c});
  if (!parsed) return base::Error(c.easy_strerror(CURLE_OUT_OF_MEMORY));
  if (CURLUcode rc = c.url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS)) {
    return base::Error(c.url_strerror(rc));
  }
  char* scheme = nullptr;
  if (CURLUcode rc = c.url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0)) {
    return base::Error(c.url_strerror(rc));
  }
  const std::string_view s = scheme;
  const bool web = s == "http" || s == "https";
  c.free(scheme);
  if (!web) return base::Error(c.easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
  return base::ok();
}

base::Result<Reply> exchange(const Request& request, std::size_t maxBody) {
  auto loaded = curl();
  if (!loaded) return loaded.error();
  const Curl& c = **loaded;
  CURL* h = Session::handle(c);
  if (!h) return base::Error(c.easy_strerror(CURLE_FAILED_INIT));
  c.easy_reset(h);

  char errorText[CURL_ERROR_SIZE] = {};
  Transfer t;
  t.curl = &c;
  t.handle = h;
  t.maxBody = maxBody;

  Slist headers(nullptr, SlistFree{&c});
  auto addHeader = [&headers, &c](const char* line) {
    curl_slist* grown = c.slist_append(headers.get(), line);
    if (grown) {
      (void)headers.release();
      headers.reset(grown);
    }
    return grown != nullptr;
  };
  for (const std::string& line : request.headers) {
    if (!addHeader(line.c_str())) return base::Error(c.easy_strerror(CURLE_OUT_OF_MEMORY));
  }
  // An empty "Expect:" stops libcurl from waiting for "100 Continue" before a large body.
  if (!addHeader("Expect:")) return base::Error(c.easy_strerror(CURLE_OUT_OF_MEMORY));

  c.easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  c.easy_setopt(h, CURLOPT_URL, request.url.c_str());
  c.easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  // A server address read from a file must never reach file:// or any other scheme.
  c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  c.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limit.count()));
  c.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  c.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  c.easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  c.easy_setopt(h, CURLOPT_HEADERDATA, &t);
  c.easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  c.easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (request.cancelled) {
    t.cancelled = request.cancelled;
    c.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    c.easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    c.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  if (const char* file = envValue("SSL_CERT_FILE")) c.easy_setopt(h, CURLOPT_CAINFO, file);
  if (const char* dir = envValue("SSL_CERT_DIR")) c.easy_setopt(h, CURLOPT_CAPATH, dir);

  if (request.body) {
    // libcurl reads the body from here during the transfer; it is not copied.
    c.easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    c.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    if (request.method != "POST") {
      c.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  } else if (request.method == "GET") {
    c.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    c.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode rc = c.easy_perform(h);
  long status = 0;
  c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Nothing of this exchange may outlive it on the shared handle.
  c.easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  c.easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);

  if (rc != CURLE_OK) {
    if (t.headersTooLarge) return base::Error("reply headers larger than 256 KiB");
    if (t.noMemory) return base::Error(c.easy_strerror(CURLE_OUT_OF_MEMORY));
    // Once a reply's headers are in, a failure while reading its body (or the cut at
    // the cap) leaves the part that arrived to be judged as the body.
    if (!t.bodyCut && !t.finalHeaders) {
      return base::Error(errorText[0] ? std::string(errorText) : c.easy_strerror(rc));
    }
  }
  t.reply.status = status;
  return std::move(t.reply);
}

}  // namespace client::transport
