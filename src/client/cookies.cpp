#include "client/cookies.hpp"

#include <charconv>
#include <cstdint>

#include "base/files.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "client/client.hpp"

namespace client {
namespace {

constexpr base::FileMode kFolderMode = 0700;
constexpr base::FileMode kFileMode = 0600;
// A session is a few cookies; a bigger file is not one we wrote.
constexpr std::size_t kMaxCookieFileSize = 64 * 1024;

bool isHeaderSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimHeaderSpace(std::string_view s) {
  while (!s.empty() && isHeaderSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isHeaderSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// "[+-]?digits" within 64 bits. A non-zero value written with a leading "0"
// counts as no number either, so such an attribute is ignored.
std::optional<std::int64_t> parseMaxAge(std::string_view v) {
  const bool negative = v.starts_with('-');
  const std::string_view digits = negative || v.starts_with('+') ? v.substr(1) : v;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  // from_chars takes a "-" but no "+".
  const std::string_view number = negative ? v : digits;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  if (n != 0 && v.starts_with('0')) return std::nullopt;
  return n;
}

// Runs of anything but [A-Za-z0-9._-] become one "_", so the port's colon and
// an IPv6 literal's brackets cannot reach the file name.
bool keptInName(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

std::string escapeHost(std::string_view tag) {
  std::string out;
  bool inRun = false;
  for (char c : tag) {
    const bool keep = keptInName(c);
    if (keep) {
      out += c;
    } else if (!inRun) {
      out += '_';
    }
    inRun = !keep;
  }
  return out;
}

// A name of letters, digits, "." and "-" with at most a ":port" escapes without
// loss: its one "_" can only stand for the port's colon. Any other host (an "_"
// of its own, an IPv6 literal, other punctuation, bytes from 0x80 up, no name at
// all) may share its escaped form with another host.
bool escapesOneToOne(std::string_view host) {
  const std::size_t colon = host.find(':');
  const std::string_view name = host.substr(0, colon);
  if (name.empty()) return false;
  for (char c : name) {
    if (c == '_' || !keptInName(c)) return false;
  }
  if (colon == std::string_view::npos) return true;
  const std::string_view port = host.substr(colon + 1);
  return port.find_first_not_of("0123456789") == std::string_view::npos;
}

// FNV-1a over 64 bits, folded to 32 and written as 8 lower-case hex digits: the
// same on every build and platform, which std::hash does not promise.
std::string shortHash(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  const auto folded = static_cast<std::uint32_t>(h ^ (h >> 32));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kHex[(folded >> (4 * (7 - i))) & 0xF];
  }
  return out;
}

// The scheme as libcurl reads it too: the text before the first ":", so an
// address that fails our parsing further on still counts by its scheme.
bool overTls(std::string_view server) {
  const std::size_t colon = server.find(':');
  return colon != std::string_view::npos && base::asciiLower(server.substr(0, colon)) == "https";
}

}  // namespace

bool isCookieName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

bool isCookieValue(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E || c == '"' || c == ';' || c == '\\') return false;
  }
  return true;
}

std::optional<SetCookie> parseSetCookie(std::string_view header) {
  header = trimHeaderSpace(header);
  const std::size_t firstEnd = header.find(';');
  const std::string_view pair = header.substr(0, firstEnd);
  const std::size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return std::nullopt;

  SetCookie cookie;
  const std::string_view name = trimHeaderSpace(pair.substr(0, eq));
  if (!isCookieName(name)) return std::nullopt;
  cookie.name = name;

  std::string_view value = pair.substr(eq + 1);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  if (!isCookieValue(value)) return std::nullopt;
  cookie.value = value;

  std::optional<std::int64_t> maxAge;
  std::string_view rest = firstEnd == std::string_view::npos ? "" : header.substr(firstEnd + 1);
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    const std::string_view attr = trimHeaderSpace(rest.substr(0, end));
    rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
    const std::size_t attrEq = attr.find('=');
    if (attrEq == std::string_view::npos) continue;
    if (base::asciiLower(attr.substr(0, attrEq)) != "max-age") continue;
    if (auto n = parseMaxAge(attr.substr(attrEq + 1))) maxAge = n;
  }

  cookie.remove = (maxAge && *maxAge <= 0) || cookie.value.empty() || cookie.value == "deleted";
  return cookie;
}

bool applySetCookies(CookieMap& jar, const std::vector<std::string>& headers) {
  bool any = false;
  for (const std::string& header : headers) {
    auto cookie = parseSetCookie(header);
    if (!cookie) continue;
    any = true;
    if (cookie->remove) {
      jar.erase(cookie->name);
    } else {
      jar[cookie->name] = std::move(cookie->value);
    }
  }
  return any;
}

std::string cookieHeader(const CookieMap& jar) {
  std::string out;
  for (const auto& [name, value] : jar) {
    if (!out.empty()) out += "; ";
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

std::string sessionFileName(const config::Profile& prof) {
  const std::string tag = config::hostTag(prof.server);
  std::string name = escapeHost(tag);
  if (auto url = base::parseUrl(prof.server); !url || !url->hasAuthority) {
    // "server" and the empty text stand for every address that names no host we
    // can read, so they alone cannot tell those addresses apart.
    name += "_" + shortHash(prof.server);
  } else if (!escapesOneToOne(url->host)) {
    // A hashed name begins with "_" or has two "_" up to its hash; an unhashed one
    // has at most one there and does not begin with it, so the two never meet.
    name += "_" + shortHash(url->host);
  }
  name += prof.kind == config::Kind::Cpc ? "_cpc" + std::to_string(prof.cid) : std::string("_sys");
  // Cookies learnt over TLS never go back over plain HTTP: such a session has a
  // file of its own, which no http:// profile of the same host ever reads.
  if (overTls(prof.server)) name += "_tls";
  return name + ".json";
}

void adoptSharedSession(const config::Profile& prof, const std::string& path) {
  if (!overTls(prof.server)) return;
  auto url = base::parseUrl(prof.server);
  if (!url || !url->hasAuthority || !escapesOneToOne(url->host)) return;
  const std::string name = sessionFileName(prof);
  const std::string_view tail = "_tls.json";
  if (!base::endsWith(name, tail)) return;
  const std::string shared =
      base::joinPath(base::parentDir(path), name.substr(0, name.size() - tail.size()) + ".json");
  // Never over an HTTPS file that appeared meanwhile.
  base::renameIfAbsent(shared, path);
}

std::string sessionFile(const config::Profile& prof, const std::string& home) {
  return base::joinPath(base::joinPath(home, "sessions"), sessionFileName(prof));
}

CookieMap parseCookieFile(std::string_view text) {
  auto parsed = base::json::parse(text);
  if (!parsed || !parsed->is_object()) return {};
  CookieMap jar;
  for (const auto& [name, value] : parsed->items()) {
    if (!value.is_string()) return {};
    const auto& cookie = value.get_ref<const std::string&>();
    if (isCookieName(name) && isCookieValue(cookie)) jar[name] = cookie;
  }
  return jar;
}

std::string cookieFileText(const CookieMap& jar) {
  base::json::Value root = base::json::Value::object();
  for (const auto& [name, value] : jar) root[name] = value;
  return base::json::writeCompact(root);
}

CookieMap readCookieFile(const std::string& path) {
  auto data = base::readRegularFile(path, kMaxCookieFileSize);
  if (!data) return {};
  return parseCookieFile(*data);
}

void writeCookieFile(const std::string& path, const CookieMap& jar) {
  if (base::makeDirs(std::string(base::parentDir(path)), kFolderMode)) return;
  (void)base::writeFileAtomic(path, cookieFileText(jar), kFileMode);
}

}  // namespace client
