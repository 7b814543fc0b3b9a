/*
 * UTF-8 walking and the text operations built on it. decodeUtf8 is the one decoder: the other
 * UTF-8 walks here advance by the len it returns, so an invalid byte is always a unit of length 1
 * whose cp is the byte value. appendUtf8 is the one encoder. Case mapping and printability
 * binary-search range tables, which must be sorted by their first code point for those searches to
 * work.
 */
#include "base/text.hpp"

#include <algorithm>
#include <cstdio>
#include <span>
#include <system_error>
#include <vector>

#include "base/unicode_tables.hpp"

namespace base {

namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

Utf8Step invalidByte(unsigned char b) { return {b, 1, false}; }

// upper_bound finds the first range starting above cp, so only its predecessor can hold cp; this
// needs ranges sorted by first and not overlapping, since no earlier range is looked at.
bool inRanges(std::span<const CodeRange> ranges, char32_t cp) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), cp,
                             [](char32_t c, const CodeRange& r) { return c < r.first; });
  return it != ranges.begin() && cp <= std::prev(it)->last;
}

// Only every stride-th code point from a range's first is mapped. With first=10, last=20,
// stride=2, delta=+1: 14 gives 15, 15 stays (odd offset), 21 stays (past last).
char32_t mapCase(std::span<const CaseRange> ranges, char32_t cp) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), cp,
                             [](char32_t c, const CaseRange& r) { return c < r.first; });
  if (it == ranges.begin()) return cp;
  const CaseRange& r = *std::prev(it);
  if (cp > r.last || (cp - r.first) % r.stride != 0) return cp;
  return static_cast<char32_t>(static_cast<std::int32_t>(cp) + r.delta);
}

// Writes the low digits*4 bits, most significant first, zero-padded: 0x1B with 2 digits gives
// "1b"; higher bits are dropped.
void appendHex(std::string& out, std::uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kDigits[(value >> shift) & 0xF];
  }
}

// The escape for a code point below 0x80 that "%q" does not write as it is, or null.
const char* asciiEscape(char32_t cp) {
  switch (cp) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      return nullptr;
  }
}

}  // namespace

// Six bits per byte: E2 82 AC gives 0x2, then (0x2<<6)|0x02 = 0x82, then (0x82<<6)|0x2C = 0x20AC,
// len 3. Leads 80-C1 and F5-FF fail at once.
Utf8Step decodeUtf8(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};

  std::size_t len = 0;
  char32_t cp = 0;
  // The bounds on the second byte are what exclude overlong forms, surrogates and
  // values above U+10FFFF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    // After E0 the second byte must be A0 or more, or the value would fit in two bytes; after ED
    // it must be at most 9F, keeping the value below the surrogates at D800.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    // F0 needs 90 or more to reach 0x10000; F4 needs at most 8F to stay within 0x10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return invalidByte(b0);
  }
  // A short tail fails on its lead byte alone; the caller resumes one byte on, so each byte of a
  // truncated sequence becomes its own invalid unit.
  if (s.size() - i < len) return invalidByte(b0);

  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  if (b1 < lo || b1 > hi) return invalidByte(b0);
  cp = (cp << 6) | (b1 & 0x3F);
  for (std::size_t k = 2; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (!isContinuation(b)) return invalidByte(b0);
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len, true};
}

// A value that is no code point (a surrogate or above U+10FFFF) is written as U+FFFD.
void appendUtf8(std::string& out, char32_t cp) {
  // Trace for 0x20AC: 0xE0|(0x20AC>>12) = 0xE2, 0x80|((0x20AC>>6)&0x3F) = 0x82, 0x80|(0x20AC&0x3F)
  // = 0xAC.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > kMaxCodePoint) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Valid sequences are copied byte for byte, not re-encoded; each invalid byte grows to the three
// bytes of U+FFFD, so the reserve is only a lower bound.
std::string toValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Step step = decodeUtf8(s, i);
    if (step.valid) {
      out.append(s.substr(i, step.len));
    } else {
      appendUtf8(out, kReplacement);
    }
    i += step.len;
  }
  return out;
}

bool isUnicodeSpace(char32_t cp) {
  switch (cp) {
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return (cp >= 0x0009 && cp <= 0x000D) || (cp >= 0x2000 && cp <= 0x200A);
  }
}

std::string trimSpace(std::string_view s) { return std::string(trimSpaceView(s)); }

// begin ends at the first unit that is not white space, end just past the last such unit: "  a b
// " gives begin 2, end 5, so "a b". All white space leaves begin at s.size() and end at 0, so the
// result is empty.
std::string_view trimSpaceView(std::string_view s) {
  // One forward walk: UTF-8 cannot be decoded reliably from the end.
  std::size_t begin = s.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Step step = decodeUtf8(s, i);
    if (!step.valid || !isUnicodeSpace(step.cp)) {
      begin = std::min(begin, i);
      end = i + step.len;
    }
    i += step.len;
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view();
}

char32_t simpleFold(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
  return mapCase(foldRanges(), cp);
}

// One unit from each side per step, so byte lengths may differ (the three-byte U+212A matches
// "k"); both must run out together, so a text never matches its own prefix.
bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const Utf8Step x = decodeUtf8(a, i);
    const Utf8Step y = decodeUtf8(b, j);
    // An invalid byte must not match the code point that shares its value.
    if (x.valid != y.valid) return false;
    if (x.valid ? simpleFold(x.cp) != simpleFold(y.cp) : x.cp != y.cp) return false;
    i += x.len;
    j += y.len;
  }
  return i == a.size() && j == b.size();
}

char32_t simpleLower(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
  return mapCase(lowerRanges(), cp);
}

// Unlike toValidUtf8, invalid bytes are kept raw; valid code points are re-encoded, so the byte
// length can shrink or grow.
std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Step step = decodeUtf8(s, i);
    if (step.valid) {
      appendUtf8(out, simpleLower(step.cp));
    } else {
      out += s[i];
    }
    i += step.len;
  }
  return out;
}

std::string asciiUpper(std::string_view s) {
  std::string out(s);
  // Bytes of multi-byte sequences are 0x80 or above and never fall in the letter range, so they
  // pass through untouched.
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool isPrintable(char32_t cp) { return inRanges(printableRanges(), cp); }

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Step step = decodeUtf8(s, i);
    if (!step.valid) {
      out += "\\x";
      appendHex(out, step.cp, 2);
    } else if (const char* esc = asciiEscape(step.cp)) {
      out += esc;
    } else if (step.cp < 0x20 || step.cp == 0x7F) {
      out += "\\x";
      appendHex(out, step.cp, 2);
    } else if (isPrintable(step.cp)) {
      out.append(s.substr(i, step.len));
    } else if (step.cp < 0x10000) {
      out += "\\u";
      appendHex(out, step.cp, 4);
    } else {
      out += "\\U";
      appendHex(out, step.cp, 8);
    }
    i += step.len;
  }
  out += '"';
  return out;
}

std::size_t codePointCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += decodeUtf8(s, i).len) ++n;
  return n;
}

std::string padRight(std::string_view s, std::size_t width) {
  std::string out(s);
  const std::size_t count = codePointCount(s);
  // Width is counted in code points; a longer text comes back whole.
  if (count < width) out.append(width - count, ' ');
  return out;
}

std::string formatFixed(double value, int precision) {
  // The C library's printf rounds the exact binary value, ties to even, and the
  // program never leaves the "C" locale, so the point is always ".". (The C++
  // library's to_chars does the same but pulls the maths library into every start.)
  if (precision < 0) precision = 6;
  char small[64];
  const int n = std::snprintf(small, sizeof small, "%.*f", precision, value);
  if (n < 0) return {};
  // Strictly less: snprintf needs one byte more than n for its terminator.
  if (static_cast<std::size_t>(n) < sizeof small)
    return std::string(small, static_cast<std::size_t>(n));
  // Large magnitudes need over 300 digits before the point.
  std::string out(static_cast<std::size_t>(n), '\0');
  // size+1 lets the terminator land in the string's own terminating slot, leaving exactly n
  // characters in out.
  std::snprintf(out.data(), out.size() + 1, "%.*f", precision, value);
  return out;
}

std::string terminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Tested before decoding so the pair becomes one LF; a lone CR falls through and is replaced
    // as a control.
    if (text.compare(i, 2, "\r\n") == 0) {
      out += '\n';
      i += 2;
      continue;
    }
    const Utf8Step step = decodeUtf8(text, i);
    const char32_t cp = step.cp;
    const bool control = (cp < 0x20 && cp != '\n' && cp != '\t') || (cp >= 0x7F && cp <= 0x9F);
    if (!step.valid || control) {
      appendUtf8(out, kReplacement);
    } else {
      out.append(text.substr(i, step.len));
    }
    i += step.len;
  }
  return out;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

bool endsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

}  // namespace base
