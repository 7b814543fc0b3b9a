#pragma once
// Following a run to its verdict, and how a run's result is shown (the status
// command shows it the same way).

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "client/client.hpp"
#include "client/records.hpp"

namespace cli {

inline constexpr std::chrono::steady_clock::duration kPollLimit = std::chrono::minutes(10);

// The word for a run that is not final yet (codes 0, 1, 2, 3 and -10); empty for
// any other code.
std::string_view runStateNames(std::int64_t result);

// The styled mark and label of a final run: a green check for accepted, a yellow
// cross for 7, 8 and 9, a red cross otherwise.
std::string verdictColor(const client::Solution& solution);

// What the spinner shows for a run that is not final: its state word, and for a
// running run with tests passed, the share passed in whole percent.
std::string runState(const client::Solution& solution);

// Queries the run once a second until it is final, the limit has passed or the
// user presses Ctrl-C, and prints the verdict (with the compile details of a
// compile error). None of these ends is a failure, so the status is always empty.
base::Status poll(client::Client& client, std::int64_t run,
                  std::chrono::steady_clock::duration limit = kPollLimit);

// Prints the run's compile details, or a hint to look on the web when the judge
// has none to give.
void printCE(client::Client& client, std::int64_t run);

}  // namespace cli
