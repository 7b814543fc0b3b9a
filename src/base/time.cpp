/*
 * Parses judge time stamps into seconds and nanoseconds since 1970-01-01 UTC, and does exact
 * subtraction and rounding on such values. parseStamp reads fixed-width fields with digits and
 * range-checks them with daysInMonth. It then turns the date into a day count with daysFromCivil.
 * fromNanos brings any seconds and nanoseconds pair back to 0 <= nanos < 1e9, and operator- relies
 * on it to borrow. roundedSeconds expects a value in that form and reports its magnitude rounded
 * half up.
 */
#include "base/time.hpp"

namespace base {
namespace {

// Nanoseconds per second, which is also the exclusive upper bound of Duration::nanos.
constexpr std::int64_t kNano = 1000000000;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly n digits at pos.
std::optional<int> digits(std::string_view s, std::size_t& pos, std::size_t n) {
  // Fails without moving pos when fewer than n characters remain, so a short field cannot read
  // past the end.
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!isDigit(s[pos + i])) return std::nullopt;
    v = v * 10 + (s[pos + i] - '0');
  }
  // pos advances only on success, so callers test the next separator at the position just after
  // the field.
  pos += n;
  return v;
}

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1..12, since it indexes the table directly; parseStamp checks the month before it
  // calls this.
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  // January and February are counted as months of the previous year, so a leap day falls at the
  // end of the counted year.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Shifts the count so that 1970-01-01 maps to 0; parseStamp relies on this for "1970-01-01
  // 00:00:00" giving 0.
  return era * 146097 + doe - 719468;
}

}  // namespace

Duration fromNanos(std::int64_t seconds, std::int64_t nanos) {
  // Carries whole seconds out of nanos; C++ % truncates toward zero, so a negative remainder is
  // then borrowed from seconds, e.g. (0, -400000000) becomes (-1, 600000000).
  seconds += nanos / kNano;
  nanos %= kNano;
  if (nanos < 0) {
    nanos += kNano;
    --seconds;
  }
  return {seconds, static_cast<std::int32_t>(nanos)};
}

Duration operator-(const Duration& a, const Duration& b) {
  // Subtracting the fields separately can leave nanos anywhere in (-1e9, 1e9); it is widened to 64
  // bits and fromNanos normalises it.
  return fromNanos(a.seconds - b.seconds, static_cast<std::int64_t>(a.nanos) - b.nanos);
}

std::int64_t roundedSeconds(const Duration& d) {
  std::int64_t s = d.seconds;
  std::int64_t ns = d.nanos;
  // A negative normalised value such as {-60, 500000000} means -59.5 s; its magnitude is 59 s plus
  // 500000000 ns, which then rounds up to 60.
  if (s < 0) {
    // |d| = -(s + ns/1e9)
    s = -s;
    if (ns != 0) {
      --s;
      ns = kNano - ns;
    }
  }
  // Half up: exactly 500000000 ns or more adds one second.
  return s + (ns * 2 >= kNano ? 1 : 0);
}

std::optional<Duration> parseStamp(std::string_view t) {
  std::size_t pos = 0;
  auto year = digits(t, pos, 4);
  if (!year || pos >= t.size() || t[pos++] != '-') return std::nullopt;
  auto month = digits(t, pos, 2);
  if (!month || pos >= t.size() || t[pos++] != '-') return std::nullopt;
  auto day = digits(t, pos, 2);
  // At least one space must follow the day; the loop after this skips the whole run of spaces.
  if (!day || pos >= t.size() || t[pos] != ' ') return std::nullopt;
  while (pos < t.size() && t[pos] == ' ') ++pos;
  // The hour may have one or two digits.
  std::size_t hourDigits = pos + 1 < t.size() && isDigit(t[pos + 1]) ? 2 : 1;
  auto hour = digits(t, pos, hourDigits);
  // With one hour digit, "0:00:01" reads hour 0; with three, "000:00" reads "00" and then fails on
  // the third '0', where ':' is expected.
  if (!hour || pos >= t.size() || t[pos++] != ':') return std::nullopt;
  auto minute = digits(t, pos, 2);
  if (!minute || pos >= t.size() || t[pos++] != ':') return std::nullopt;
  auto second = digits(t, pos, 2);
  if (!second) return std::nullopt;
  std::int64_t nanos = 0;
  if (pos < t.size() && (t[pos] == '.' || t[pos] == ',')) {
    ++pos;
    std::size_t start = pos;
    // The first fraction digit is worth 1e8 ns; after nine digits scale reaches 0, so further
    // digits are consumed but add nothing.
    std::int64_t scale = kNano / 10;
    while (pos < t.size() && isDigit(t[pos])) {
      nanos += (t[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    // A '.' or ',' with no digit after it fails.
    if (pos == start) return std::nullopt;
  }
  // Any trailing text, such as "Z" or a space, fails.
  if (pos != t.size()) return std::nullopt;
  // The month is tested before daysInMonth is called, thanks to left-to-right ||; fields are never
  // negative because digits reads only '0'..'9'.
  if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  std::int64_t days = daysFromCivil(*year, *month, *day);
  // Year 0000 gives negative days, so seconds go negative while nanos stays within range.
  return Duration{days * 86400 + *hour * 3600 + *minute * 60 + *second,
                  static_cast<std::int32_t>(nanos)};
}

}  // namespace base
