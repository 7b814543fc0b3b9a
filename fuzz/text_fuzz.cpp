// Text that reaches the console: a judge's message after cleaning, and the "%q" quoting of
// error texts.

#include <string>

#include "base/text.hpp"
#include "check.hpp"
#include "client/envelope.hpp"

namespace {

// Only lower-case hex counts as a digit, so an escape written with 'A' to 'F' makes hexAt return
// -1 and fails the check.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads n lower-case hex digits at s[i..]; -1 when they are not there.
long hexAt(std::string_view s, std::size_t i, std::size_t n) {
  // Written as remaining length rather than i + n, so it cannot overflow. Callers keep i at most
  // s.size().
  if (s.size() - i < n) return -1;
  long value = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const int d = hexDigit(s[i + k]);
    if (d < 0) return -1;
    // Example: "1f" gives 1 * 16 + 15 = 31.
    value = value * 16 + d;
  }
  return value;
}

// Undoes "%q"; aborts on anything quote() must never write.
std::string unquote(std::string_view q) {
  FUZZ_CHECK(q.size() >= 2 && q.front() == '"' && q.back() == '"');
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < q.size();) {
    const char c = q[i];
    // A bare quote inside the outer pair means quote() left one unescaped.
    FUZZ_CHECK(c != '"');
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    // A backslash must never be the last character.
    FUZZ_CHECK(i + 1 < q.size());
    const char e = q[i + 1];
    // Skips the backslash and its letter, so the hex digits start at i.
    i += 2;
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case 'x': {
        const long b = hexAt(q, i, 2);
        FUZZ_CHECK(b >= 0);
        out += static_cast<char>(b);
        i += 2;
        break;
      }
      case 'u':
      case 'U': {
        const std::size_t n = e == 'u' ? 4 : 8;
        const long cp = hexAt(q, i, n);
        FUZZ_CHECK(cp >= 0 && cp <= 0x10FFFF);
        FUZZ_CHECK((e == 'u') == (cp < 0x10000));
        // Printable code points appear as raw UTF-8, so an escape of one is a fault.
        FUZZ_CHECK(!base::isPrintable(static_cast<char32_t>(cp)));
        base::appendUtf8(out, static_cast<char32_t>(cp));
        i += n;
        break;
      }
      default:
        FUZZ_CHECK(!"unknown escape");
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asText(data, size);

  const std::string shown = base::terminalSafe(client::cleanMsg(text));
  FUZZ_CHECK(fuzz::isTerminalSafe(shown));
  // terminalSafe must leave its own output unchanged.
  FUZZ_CHECK(base::terminalSafe(shown) == shown);
  const std::string safe = base::terminalSafe(text);
  FUZZ_CHECK(fuzz::isTerminalSafe(safe));

  // Cleaning only removes, and leaves nothing to trim.
  const std::string cleaned = client::cleanMsg(text);
  FUZZ_CHECK(cleaned.size() <= text.size());
  FUZZ_CHECK(base::trimSpace(cleaned) == cleaned);

  const std::string quoted = base::quote(text);
  FUZZ_CHECK(fuzz::isValidUtf8(quoted));
  for (char c : quoted) {
    const auto b = static_cast<unsigned char>(c);
    // The quoted text contains no control byte below 0x20 and no DEL.
    FUZZ_CHECK(b >= 0x20 && b != 0x7F);
  }
  // Unquoting must give back exactly the input bytes, including invalid UTF-8.
  FUZZ_CHECK(unquote(quoted) == text);
  return 0;
}
