/*
 * Table-driven tests for the stamp forms parseStamp accepts and rejects, and for roundedSeconds
 * applied to fromNanos output, including the widest span between four-digit years.
 */
#include "base/time.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(TimeStamp, AcceptsOnlyTheJudgeForm) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
    // Defaults to 0 so that whole-second cases can leave it out.
    std::int32_t nanos = 0;
  };
  // Rows cover one-digit hours, extra spaces, digits past nine in the fraction (ignored), year
  // 0000 and invalid dates or fields, which must yield nullopt.
  const Case cases[] = {
      {"1970-01-01 00:00:00", 0},
      {"1970-01-01 0:00:01", 1},
      {"2000-02-29 23:59:59", 951868799},
      {"2024-05-06 07:08:09.5", 1714979289, 500000000},
      {"2024-05-06 07:08:09,123456789999", 1714979289, 123456789},
      {"2024-05-06  07:08:09", 1714979289},
      {"0000-01-01 00:00:00", -62167219200},
      {"9999-12-31 23:59:59", 253402300799},
      {"1900-02-29 00:00:00", std::nullopt},
      {"2023-02-29 00:00:00", std::nullopt},
      {"2024-13-01 00:00:00", std::nullopt},
      {"2024-04-31 00:00:00", std::nullopt},
      {"2024-01-01 24:00:00", std::nullopt},
      {"2024-01-01 00:60:00", std::nullopt},
      {"2024-01-01 00:00:60", std::nullopt},
      {"2024-01-01 00:00:00.", std::nullopt},
      {"2024-01-01 00:00:00Z", std::nullopt},
      {" 2024-01-01 00:00:00", std::nullopt},
      {"2024-01-01 00:00:00 ", std::nullopt},
      {"2024-1-01 00:00:00", std::nullopt},
      {"2024-01-01T00:00:00", std::nullopt},
      {"2024-01-01 000:00:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = parseStamp(c.text);
    // ASSERT stops the case when presence differs, so the dereferences below run only on a parsed
    // value that was expected.
    ASSERT_EQ(t.has_value(), c.seconds.has_value());
    if (!t) continue;
    EXPECT_EQ(t->seconds, *c.seconds);
    EXPECT_EQ(t->nanos, c.nanos);
  }
}

TEST(TimeDuration, RoundsTheAbsoluteValueHalfUp) {
  struct Case {
    // Raw pairs, not yet normalised, such as (-59, -500000000).
    std::int64_t seconds, nanos, want;
  };
  const Case cases[] = {
      {0, 0, 0},  {59, 500000000, 60}, {59, 499999999, 59}, {-59, -500000000, 60},
      {-1, 0, 1}, {0, -400000000, 0},  {0, -500000000, 1},  {86399, 400000000, 86399},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.seconds) + "s " + std::to_string(c.nanos) + "ns");
    // Each pair goes through fromNanos first, since roundedSeconds expects 0 <= nanos.
    EXPECT_EQ(roundedSeconds(fromNanos(c.seconds, c.nanos)), c.want);
  }
  // The widest span of four-digit years does not overflow.
  auto d = *parseStamp("9999-12-31 23:59:59.9") - *parseStamp("0000-01-01 00:00:00");
  // The difference is 315569519999 s plus 900000000 ns, which rounds up to the expected total.
  EXPECT_EQ(roundedSeconds(d), 253402300799 + 62167219200 + 1);
}

}  // namespace
}  // namespace base
