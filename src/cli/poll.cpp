/*
 * Follows a submitted run to its verdict and formats run results. poll queries the run once a
 * second, redraws a spinner line with the run's state while colour is on, and prints the verdict
 * line, with compile details for a compile error, once the judge marks the run final. An
 * Interrupts object ends the wait between queries on Ctrl-C, and GiveUpOnInterrupt hands the
 * client the same check so a query in flight ends too, clearing it when poll returns. Running out
 * of time or Ctrl-C prints a hint to check later and still returns ok.
 */
#include "cli/poll.hpp"

#include <utility>

#include "base/text.hpp"
#include "cli/console.hpp"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

// Also the wait between queries, so a Ctrl-C is noticed within this period.
constexpr std::chrono::seconds kPollPeriod{1};
// Compile details longer than this many bytes are cut before printing.
constexpr std::size_t kCompileDetailsCut = 8192;

// Ten spinner frames; the pass number modulo ten picks one, so each query advances the spinner by
// one.
constexpr const char* kFrames[] = {"\u280b", "\u2819", "\u2839", "\u2838", "\u283c",
                                   "\u2834", "\u2826", "\u2827", "\u2807", "\u280f"};

const char* const kLater = "still judging; check later with: tarnwick status\n";

// While it lives, a Ctrl-C also ends the query in flight: a judge that stalls
// must not keep the user waiting for the exchange's time limit.
class GiveUpOnInterrupt {
 public:
  // The client is given Interrupts::pending as its cancel check for as long as this guard lives.
  explicit GiveUpOnInterrupt(client::Client& client) : client_(client) {
    client_.setCancel(&Interrupts::pending);
  }
  // Cleared on every way out of poll, so the client keeps no cancel check afterwards.
  ~GiveUpOnInterrupt() { client_.setCancel(nullptr); }
  GiveUpOnInterrupt(const GiveUpOnInterrupt&) = delete;
  GiveUpOnInterrupt& operator=(const GiveUpOnInterrupt&) = delete;

 private:
  client::Client& client_;
};

}  // namespace

// Codes not listed map to the empty string, so runState shows nothing for a final or unknown code.
std::string_view runStateNames(std::int64_t result) {
  switch (result) {
    case client::kPending:
      return "pending";
    case client::kPendingRejudge:
      return "pending rejudge";
    case client::kCompiling:
      return "compiling";
    case client::kRunning:
      return "running";
    case client::kChecking:
      return "checking";
    default:
      return "";
  }
}

std::string verdictColor(const client::Solution& solution) {
  // Falls back to the short name when the full one is empty: name "" and short "WA" gives "✘ WA".
  const std::string label =
      base::terminalSafe(solution.resultName.empty() ? solution.resultShort : solution.resultName);
  switch (solution.result) {
    case client::kAccepted:
      return green("\u2714 " + label);
    // The three limit verdicts share the yellow cross; every other code, accepted aside, gets red.
    case client::kTimeLimit:
    case client::kMemoryLimit:
    case client::kOutputLimit:
      return yellow("\u2718 " + label);
    default:
      return red("\u2718 " + label);
  }
}

std::string runState(const client::Solution& solution) {
  std::string state(runStateNames(solution.result));
  // A percentage only while running with a positive pass rate: 0.456 gives 45.6, shown as "running
  // 46%".
  if (solution.result == client::kRunning && solution.passRate > 0) {
    state += ' ';
    state += base::formatFixed(solution.passRate * 100, 0);
    state += '%';
  }
  return state;
}

base::Status poll(client::Client& client, std::int64_t run, Clock::duration limit) {
  Interrupts interrupts;
  GiveUpOnInterrupt giveUp(client);
  const auto deadline = Clock::now() + limit;
  // The pass == 0 test makes at least one query even when the limit is zero or already past.
  for (unsigned pass = 0; pass == 0 || Clock::now() < deadline; ++pass) {
    auto solution = client.solution(run);
    // A failed query is not worth a message: the next one may well succeed.
    std::string state = "waiting";
    if (solution) {
      // Carriage return and erase-line clear the spinner before the verdict replaces it.
      if (solution->final) {
        print("\r\033[K" + verdictColor(*solution) + "  " + std::to_string(solution->time) +
              "ms  " + std::to_string(solution->memory) + "KB\n");
        if (solution->result == client::kCompileError) printCE(client, run);
        return base::ok();
      }
      state = runState(*solution);
    }
    // Without colour nothing is drawn while waiting; only the verdict or the hint is printed.
    if (colorOn()) {
      print(std::string("\r\033[K") + kFrames[pass % std::size(kFrames)] + " " + state);
      flushOutput();
    }
    // True when Ctrl-C came during the wait; the run is left to be checked later.
    if (interrupts.wait(kPollPeriod)) {
      print("\n" + dim("\u00b7") + " " + kLater);
      return base::ok();
    }
  }
  print(std::string("\n") + kLater);
  return base::ok();
}

void printCE(client::Client& client, std::int64_t run) {
  auto details = client.ceInfo(run);
  // A failed query and details of only white space both lead to the hint.
  if (!details || base::trimSpace(*details).empty()) {
    print(dim("  (compile details: see the status page on the web)") + "\n");
    return;
  }
  std::string text = std::move(*details);
  // A 10000-byte text keeps its first 8192 bytes, then a newline and an ellipsis.
  if (text.size() > kCompileDetailsCut) {
    text.resize(kCompileDetailsCut);
    text += "\n\u2026";
  }
  // After the cut, so that a character split by it shows as a replacement mark.
  text = base::terminalSafe(text);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  print(dim("\u2500\u2500 compile error \u2500\u2500") + "\n" + text + "\n");
}

}  // namespace cli
