/*
 * Builds the lines that contest commands print: a duration as clock text, a contest's state with
 * its distance from start or end by the server's time stamp, and the logged-in identity.
 * statusLine parses three stamps and falls back to the bare range when any of them fails. Every
 * string that comes from the server passes through terminalSafe before any styling wraps it.
 */
#include "cli/display.hpp"

#include <cinttypes>
#include <cstdio>

#include "base/text.hpp"
#include "cli/console.hpp"

namespace cli {

std::string fmtDur(const base::Duration& d) {
  // Whole seconds are split into days, hours, minutes and seconds; for example, 90061 s is 25
  // hours, so one day, and prints as "1d 01:01:01".
  const std::int64_t s = base::roundedSeconds(d);
  const std::int64_t totalHours = s / 3600;
  const std::int64_t days = totalHours / 24;
  char buf[64];
  if (days >= 1) {
    std::snprintf(buf, sizeof buf, "%" PRId64 "d %02d:%02d:%02d", days,
                  static_cast<int>(totalHours % 24), static_cast<int>(s / 60 % 60),
                  static_cast<int>(s % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(totalHours),
                  static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
  }
  return buf;
}

std::string statusLine(const client::Info& info) {
  const std::string range =
      base::terminalSafe(info.startTime) + " ~ " + base::terminalSafe(info.endTime);
  auto now = base::parseStamp(info.serverTime);
  auto start = base::parseStamp(info.startTime);
  auto end = base::parseStamp(info.endTime);
  if (!now || !start || !end) return range;
  // The state comes from status alone, not from the clock, so a stamp past the end still reads as
  // running.
  if (info.status == client::kNotStarted) {
    return red("not started") + dim("  starts in " + fmtDur(*start - *now) + "  (" + range + ")");
  }
  if (info.status == client::kEnded) {
    return red("ended") + dim("  " + fmtDur(*now - *end) + " ago  (" + range + ")");
  }
  return green("running") + dim("  " + fmtDur(*end - *now) + " left  (" + range + ")");
}

std::string whoLine(const std::optional<client::Identity>& identity) {
  if (!identity) return yellow("not logged in");
  if (identity->type == "team") {
    std::string line = "team " + bold(base::terminalSafe(identity->id));
    if (!identity->name.empty()) line += "  " + base::terminalSafe(identity->name);
    return line;
  }
  return "user " + bold(base::terminalSafe(identity->id));
}

}  // namespace cli
