#pragma once
// Lines that every contest-facing command prints the same way: durations, the
// contest's state by the judge's clock, and who the session is logged in as.

#include <optional>
#include <string>

#include "base/time.hpp"
#include "client/records.hpp"

namespace cli {

// "%02d:%02d:%02d", with "%dd " in front from 24 hours on; the sign never shows.
std::string fmtDur(const base::Duration& d);

// "running  01:02:03 left  (start ~ end)" and its not-started and ended forms;
// the plain range alone when a time stamp does not parse.
std::string statusLine(const client::Info& info);

// "user <id>", "team <id>  <name>" or "not logged in".
std::string whoLine(const std::optional<client::Identity>& identity);

}  // namespace cli
