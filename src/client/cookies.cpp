#include "client/cookies.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "client/client.hpp"

namespace client {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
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
  // Runs of anything but [A-Za-z0-9._-] become one "_", so the port's colon and
  // an IPv6 literal's brackets cannot reach the file name.
  std::string host;
  bool inRun = false;
  for (char c : config::hostTag(prof.server)) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
    if (keep) {
      host += c;
    } else if (!inRun) {
      host += '_';
    }
    inRun = !keep;
  }
  if (prof.kind == "cpc") return host + "_cpc" + std::to_string(prof.cid) + ".json";
  return host + "_sys.json";
}

base::Result<std::string> sessionFile(const config::Profile& prof) {
  auto home = config::homeDir();
  if (!home) return home.error();
  return base::joinPath(base::joinPath(*home, "sessions"), sessionFileName(prof));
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
