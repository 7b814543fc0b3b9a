/*
 * Prints one line for each of up to ten of the profile's recent runs, fetching each run's record
 * through a client built for the profile. A run whose fetch fails still gets a line with its
 * number and the error, so one bad run does not stop the rest. A run not yet final shows its state
 * in yellow instead of a verdict.
 */
#include "cli/status.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "cli/console.hpp"
#include "cli/poll.hpp"
#include "client/client.hpp"

namespace cli {
namespace {

constexpr std::size_t kStatusRuns = 10;

}  // namespace

base::Status cmdStatus(const std::string& home, const config::Profile& profile) {
  if (profile.recent.empty()) {
    print("no submissions from this computer in " + base::terminalSafe(profile.name) + " yet\n");
    return base::ok();
  }
  auto made = client::newClient(profile, home);
  if (!made) return made.error();
  client::Client& client = *made;

  // With 15 recent runs only the first 10 in the list are shown; with 3, all 3 are.
  const std::size_t count = std::min(profile.recent.size(), kStatusRuns);
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t run = profile.recent[i];
    auto solution = client.solution(run);
    if (!solution) {
      print("  #" + base::padRight(std::to_string(run), 8) + " " +
            dim(base::terminalSafe(solution.error().message)) + "\n");
      continue;
    }
    const std::string verdict =
        solution->final ? verdictColor(*solution)
                        : yellow("\u2026 " + std::string(runStateNames(solution->result)));
    print("  #" + base::padRight(std::to_string(solution->solutionId), 8) + " " +
          base::padRight(base::terminalSafe(solution->problem), 5) + " " +
          base::padRight(base::terminalSafe(solution->language), 8) + " " + verdict + "  " +
          dim(base::terminalSafe(solution->inDate)) + "\n");
  }
  return base::ok();
}

}  // namespace cli
