/*
 * Checks the display lines against fixed inputs. Colour is off for the plain text and on once per
 * function to pin the escape sequences, and each test leaves colour off at its end.
 */
#include "cli/display.hpp"

#include <gtest/gtest.h>

#include "cli/console.hpp"

namespace cli {
namespace {

TEST(DisplayDuration, ClockTextWithDays) {
  struct Case {
    std::int64_t seconds, nanos;
    const char* want;
  };
  // Rounding reaches the next second at a half (59.5 s gives a minute) and stays below it
  // otherwise (86399.4 s). A negative span prints without its sign, and 400 years still fit the
  // buffer.
  const Case cases[] = {
      {0, 0, "00:00:00"},
      {59, 500000000, "00:01:00"},
      {86399, 400000000, "23:59:59"},
      {86400, 0, "1d 00:00:00"},
      {100 * 86400, 0, "100d 00:00:00"},
      {-3723, 0, "01:02:03"},
      {400LL * 365 * 86400, 0, "146000d 00:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(fmtDur(base::fromNanos(c.seconds, c.nanos)), c.want);
  }
}

client::Info contest(std::int64_t status, const char* start, const char* end, const char* now) {
  client::Info info;
  info.status = status;
  info.startTime = start;
  info.endTime = end;
  info.serverTime = now;
  return info;
}

TEST(DisplayStatus, StateAndDistanceByTheJudgesClock) {
  setColorForTesting(false);
  const char* s = "2026-01-01 10:00:00";
  const char* e = "2026-01-01 15:00:00";
  struct Case {
    client::Info info;
    std::string want;
  };
  const std::string range = std::string(s) + " ~ " + e;
  // Status 0 and 1 both read as running, and the distance carries no sign: at 16:00 a running
  // contest shows an hour left, and at 11:00 a not-started one starts in an hour.
  const Case cases[] = {
      {contest(1, s, e, "2026-01-01 13:57:57"), "running  01:02:03 left  (" + range + ")"},
      {contest(0, s, e, "2026-01-01 13:57:57"), "running  01:02:03 left  (" + range + ")"},
      {contest(1, s, e, "2026-01-01 16:00:00"), "running  01:00:00 left  (" + range + ")"},
      {contest(-1, s, e, "2026-01-01 09:00:00"),
       "not started  starts in 01:00:00  (" + range + ")"},
      {contest(-1, s, e, "2026-01-01 11:00:00"),
       "not started  starts in 01:00:00  (" + range + ")"},
      {contest(2, s, e, "2026-01-02 15:00:00.5"), "ended  1d 00:00:01 ago  (" + range + ")"},
      {contest(2, "", e, "2026-01-01 09:00:00"), std::string(" ~ ") + e},
      {contest(-1, s, e, "bad"), range},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(statusLine(c.info), c.want);
  }
  setColorForTesting(true);
  EXPECT_EQ(statusLine(contest(1, s, e, "2026-01-01 13:57:57")),
            "\033[32;1mrunning\033[0m\033[2m  01:02:03 left  (" + range + ")\033[0m");
  // Stamps that do not parse give the range with no escape codes, even while colour is on.
  EXPECT_EQ(statusLine(contest(2, "x", e, "y")), "x ~ " + std::string(e));
  setColorForTesting(false);
}

TEST(DisplayWho, UsersTeamsAndNobody) {
  setColorForTesting(false);
  // Only the exact type "team" counts as a team, so "Team" and an empty type print as users, and
  // their names are left out.
  client::Identity team{"t1", "team", "The Team", true, false, ""};
  client::Identity unnamed{"t2", "team", "", true, false, ""};
  client::Identity capital{"t3", "Team", "Named", true, false, ""};
  client::Identity user{"u1", "", "Hidden", true, false, ""};
  EXPECT_EQ(whoLine(team), "team t1  The Team");
  EXPECT_EQ(whoLine(unnamed), "team t2");
  EXPECT_EQ(whoLine(capital), "user t3");
  EXPECT_EQ(whoLine(user), "user u1");
  EXPECT_EQ(whoLine(std::nullopt), "not logged in");
  setColorForTesting(true);
  EXPECT_EQ(whoLine(std::nullopt), "\033[33mnot logged in\033[0m");
  EXPECT_EQ(whoLine(team), "team \033[1mt1\033[0m  The Team");
  setColorForTesting(false);
}

}  // namespace
}  // namespace cli
