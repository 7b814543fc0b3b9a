#pragma once
// Judge time stamps ("YYYY-MM-DD HH:MM:SS[.fff]", read as UTC) and exact durations.
// Seconds and nanoseconds are kept apart so that any two four-digit years can be
// subtracted without overflow.

#include <cstdint>
#include <optional>
#include <string_view>

namespace base {

// A point in time or a signed span, normalised so that 0 <= nanos < 1e9.
struct Duration {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
};

// Seconds since 1970-01-01 00:00:00 UTC; nothing else accepted (no zone, no spaces around).
std::optional<Duration> parseStamp(std::string_view text);

Duration operator-(const Duration& a, const Duration& b);
Duration fromNanos(std::int64_t seconds, std::int64_t nanos);

// The absolute value to the nearest whole second, an exact half going up.
std::int64_t roundedSeconds(const Duration& d);

}  // namespace base
