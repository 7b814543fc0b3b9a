/*
 * Parses addresses into Url fields and produces percent-encoded form bodies, query lookups and
 * request targets. parseUrl rejects control bytes and drops the fragment first. It then splits off
 * the scheme with splitScheme, takes the raw query after the first '?', parses any authority after
 * "//" with parseAuthority, and decodes the rest as the path with unescape. The character-class
 * helpers and isEscapeAt/escapedByte are shared by every reader and writer, so a %XX escape is
 * judged the same way everywhere. The encoders size their output with escapedSize before
 * appending.
 */
#include "base/url.hpp"

#include <cstddef>
#include <utility>

namespace base {

namespace {

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }
// Bytes 0x80 and up, which host names accept raw and which form encoding always escapes.
bool isHighByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// Returns -1 for a non-hex character so that isHexDigit can simply test the sign.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool isHexDigit(char c) { return hexValue(c) >= 0; }

// s[i] is '%' and two hex digits follow.
bool isEscapeAt(std::string_view s, std::size_t i) {
  // The i + 2 < size test makes sure both digits exist: "%4" at the end of a string fails rather
  // than reading past it.
  return i + 2 < s.size() && isHexDigit(s[i + 1]) && isHexDigit(s[i + 2]);
}

char escapedByte(std::string_view s, std::size_t i) {
  // Callers must have checked isEscapeAt first; e.g. "%C3" gives 12 * 16 + 3 = 195.
  return static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
}

bool isUnreserved(char c) { return isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

bool isSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

bool isControl(char c) {
  auto b = static_cast<unsigned char>(c);
  // Only C0 controls and DEL count; bytes from 0x80 up pass.
  return b < 0x20 || b == 0x7F;
}

// An empty string counts as all digits, which is how an empty port after ':' is accepted.
bool allDigits(std::string_view s) {
  for (char c : s) {
    if (!isDigit(c)) return false;
  }
  return true;
}

void appendEscape(std::string& out, unsigned char b) {
  // Upper-case hex; b >> 4 picks the high nibble, so 0xC3 is written as "%C3".
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 0x0F];
}

Error urlError(std::string_view what) { return Error("invalid address: " + std::string(what)); }

// Decodes %XX escapes, optionally turning "+" into a space; nullopt on a bad escape.
std::optional<std::string> unescape(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // A '%' without two hex digits after it, including one at the very end, fails the whole
      // decode.
      if (!isEscapeAt(s, i)) return std::nullopt;
      out += escapedByte(s, i);
      // Skips the two hex digits; the loop's ++i then moves past the escape.
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// "://x" is an error, "1a:b" or "a b:c" simply have no scheme.
Result<std::pair<std::string, std::string_view>> splitScheme(std::string_view text) {
  // Letters always continue. Digits, '+', '-' and '.' continue only after the first character. The
  // first ':' ends the scheme, and any other character means the text has no scheme.
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (isAlpha(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      // A leading digit or sign means no scheme, so "1a:b" comes back whole; parseUrl then rejects
      // it for the colon in its first segment.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      // A ':' as the very first character fails, as in ":x" or "://h".
      if (i == 0) return urlError("missing scheme before \":\"");
      std::string scheme(text.substr(0, i));
      for (char& ch : scheme) {
        // Lower-cases ASCII letters only; the other allowed scheme characters are unaffected.
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      }
      return std::pair{std::move(scheme), text.substr(i + 1)};
    }
    break;
  }
  // No scheme: an empty scheme and the whole text as the rest.
  return std::pair{std::string(), text};
}

bool validUserinfo(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (!isEscapeAt(s, i)) return false;
      // Skips the two hex digits of a valid escape.
      i += 2;
      continue;
    }
    // "@" can only be here because the user info runs up to the last one.
    if (!isUnreserved(c) && !isSubDelim(c) && c != ':' && c != '@') return false;
  }
  return true;
}

// Hex digits, ":" and "." (for an embedded IPv4 tail); zones are not supported.
bool validIpv6Literal(std::string_view s) {
  bool colon = false;
  for (char c : s) {
    if (c == ':') {
      colon = true;
    } else if (!isHexDigit(c) && c != '.') {
      return false;
    }
  }
  return colon;
}

// A registered name; %XX stands only for bytes from 0x80 up, so that an escape
// can never smuggle in a delimiter. Returns the decoded name.
std::optional<std::string> decodeHostName(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Only escapes of bytes from 0x80 up are allowed: "%C3" passes, while "%41" and "%2F" fail.
      if (!isEscapeAt(s, i) || !isHighByte(escapedByte(s, i))) return std::nullopt;
      out += escapedByte(s, i);
      i += 2;
    } else if (isUnreserved(c) || isSubDelim(c) || isHighByte(c)) {
      out += c;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

Status parseAuthority(std::string_view authority, Url& url) {
  // Splits at the last '@', so in "a@b:c@h" the user info is "a@b:c". It is checked and then
  // dropped, and no Url field keeps it.
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    if (!validUserinfo(authority.substr(0, at))) return urlError("bad user info");
    authority.remove_prefix(at + 1);
  }

  std::string_view name = authority;
  std::optional<std::string_view> port;
  if (!authority.empty() && authority.front() == '[') {
    // The first ']' closes the literal; substr(1, close - 1) is the text between the brackets, and
    // the stored name keeps the brackets.
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return urlError("missing \"]\" in host");
    if (!validIpv6Literal(authority.substr(1, close - 1))) return urlError("bad IPv6 host");
    name = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      // Only ":port" may follow the literal, so "[::1]x" fails; "[fe80::1]:" gives an empty port.
      if (rest.front() != ':') return urlError("unexpected text after IPv6 host");
      port = rest.substr(1);
    }
    url.hostname = std::string(name);
  } else {
    // Splits at the first ':', so "h:1:2" leaves the port "1:2", which then fails allDigits.
    std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      name = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    auto decoded = decodeHostName(name);
    if (!decoded) return urlError("bad character in host");
    url.hostname = std::move(*decoded);
  }

  // host gets ":" plus the port whenever a colon was written, so "h:" yields host "h:" with an
  // empty port.
  url.host = url.hostname;
  if (port) {
    // Rejects signs and spaces as well, as in "-1" and " 1".
    if (!allDigits(*port)) return urlError("port is not a number");
    url.port = std::string(*port);
    url.host += ':';
    url.host += url.port;
  }
  return ok();
}

}  // namespace

Result<Url> parseUrl(std::string_view text) {
  // The whole input is scanned, fragment included, before anything is cut off.
  for (char c : text) {
    if (isControl(c)) return urlError("control character");
  }
  // The fragment is dropped before anything else is split, so a '?' or a bad escape after '#'
  // never matters.
  if (std::size_t hash = text.find('#'); hash != std::string_view::npos) {
    text = text.substr(0, hash);
  }

  Url url;
  auto scheme = splitScheme(text);
  if (!scheme) return scheme.error();
  url.scheme = std::move(scheme->first);
  std::string_view rest = scheme->second;

  // The query is split off before the authority, so a '/' inside it, as in "h?a/b", cannot end the
  // host.
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    url.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  // Without a scheme, "a:b" would read as one.
  if (url.scheme.empty() && rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
    return urlError("colon in first path segment");
  }

  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    url.hasAuthority = true;
    if (auto st = parseAuthority(rest.substr(0, slash), url)) return *st;
    // With no '/' the path is empty; otherwise the '/' stays at the start of the path.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }

  // '+' stays '+' in paths, and "%2F" becomes '/', so the decoded path no longer tells them apart.
  auto path = unescape(rest, false);
  if (!path) return urlError("bad %-escape in path");
  url.path = std::move(*path);
  return url;
}

namespace {

std::size_t escapedSize(std::string_view s) {
  std::size_t n = 0;
  // Must match appendFormEscaped byte for byte: 1 for an unreserved byte or a space (written as
  // '+'), 3 for a %XX.
  for (char c : s) n += isUnreserved(c) || c == ' ' ? 1 : 3;
  return n;
}

void appendFormEscaped(std::string& out, std::string_view s) {
  for (char c : s) {
    if (isUnreserved(c)) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      appendEscape(out, static_cast<unsigned char>(c));
    }
  }
}

}  // namespace

std::string formEscape(std::string_view s) {
  std::string out;
  out.reserve(escapedSize(s));
  appendFormEscaped(out, s);
  return out;
}

void formEncodeInto(std::string& out, const FormValues& values) {
  // Measured first and written once, straight into out: a form can hold a password,
  // and no copy of it may be left behind in a temporary or an outgrown buffer.
  std::size_t size = out.size();
  // The first pair gets no leading '&' only when out starts empty; this mirrors the !out.empty()
  // test in the writing loop.
  bool first = out.empty();
  for (const auto& [key, list] : values) {
    for (const auto& value : list) {
      // E.g. starting empty with a=x and b=2,1: 3 + 4 + 4 = 11, which is the length of
      // "a=x&b=2&b=1". Keys with no values add nothing.
      size += (first ? 0 : 1) + escapedSize(key) + 1 + escapedSize(value);
      first = false;
    }
  }
  out.reserve(size);
  for (const auto& [key, list] : values) {
    for (const auto& value : list) {
      if (!out.empty()) out += '&';
      appendFormEscaped(out, key);
      out += '=';
      appendFormEscaped(out, value);
    }
  }
}

std::string formEncode(const FormValues& values) {
  std::string out;
  formEncodeInto(out, values);
  return out;
}

std::optional<std::string> firstQueryValue(std::string_view rawQuery, std::string_view key) {
  while (!rawQuery.empty()) {
    std::size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    // Empty pairs from "&&" and any pair holding ';' are skipped as if absent.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;

    std::size_t eq = pair.find('=');
    // The key is decoded before it is compared, so "c%69d" matches "cid" and "ci+d" matches "ci
    // d"; the comparison is case-sensitive.
    auto k = unescape(pair.substr(0, eq), true);
    auto v =
        unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    // A bad escape in either part skips only that pair.
    if (!k || !v || *k != key) continue;
    // The first pair with a matching key ends the search, even when its value is empty, so
    // "cid=&cid=3" yields nullopt.
    if (v->empty()) return std::nullopt;
    return std::move(*v);
  }
  return std::nullopt;
}

std::string escapeRequestTarget(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    // Valid escapes are copied verbatim, keeping their case, while a '%' that starts no escape
    // becomes "%25".
    if (c == '%' && isEscapeAt(path, i)) {
      out.append(path.substr(i, 3));
      i += 2;
    } else if (isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/') {
      out += c;
    } else {
      appendEscape(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

}  // namespace base
