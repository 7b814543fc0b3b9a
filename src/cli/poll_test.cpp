/*
 * Table tests for how runs are shown: verdictColor for each colour class with colour off and then
 * on, including a label carrying an escape sequence, runStateNames for not-final and other codes,
 * and runState's percentage, where rounding ties go to even and an overflowing rate prints as inf.
 */
#include "cli/poll.hpp"

#include <gtest/gtest.h>

#include "cli/console.hpp"

namespace cli {
namespace {

// Builds a run marked final; the pass-rate test clears final itself.
client::Solution run(std::int64_t result, std::string name = "", std::string shortName = "",
                     double passRate = 0) {
  client::Solution s;
  s.result = result;
  s.resultName = std::move(name);
  s.resultShort = std::move(shortName);
  s.passRate = passRate;
  s.final = true;
  return s;
}

TEST(PollVerdict, MarkAndColourByResult) {
  struct Case {
    client::Solution solution;
    const char* plain;
    const char* styled;
  };
  // Styled forms: bold green for accepted, plain yellow for the limits and bold red for the rest,
  // each closed by a reset.
  const Case cases[] = {
      {run(4, "Accepted", "AC"), "\u2714 Accepted", "\033[32;1m\u2714 Accepted\033[0m"},
      {run(7, "Time Limit Exceeded", "TLE"), "\u2718 Time Limit Exceeded",
       "\033[33m\u2718 Time Limit Exceeded\033[0m"},
      {run(8, "Memory Limit Exceeded"), "\u2718 Memory Limit Exceeded",
       "\033[33m\u2718 Memory Limit Exceeded\033[0m"},
      {run(9, "Output Limit Exceeded"), "\u2718 Output Limit Exceeded",
       "\033[33m\u2718 Output Limit Exceeded\033[0m"},
      {run(11, "Compile Error", "CE"), "\u2718 Compile Error",
       "\033[31;1m\u2718 Compile Error\033[0m"},
      {run(6, "", "WA"), "\u2718 WA", "\033[31;1m\u2718 WA\033[0m"},
      {run(5, "Presentation Error"), "\u2718 Presentation Error",
       "\033[31;1m\u2718 Presentation Error\033[0m"},
      {run(-3, "", ""), "\u2718 ", "\033[31;1m\u2718 \033[0m"},
      // The judge's label cannot recolour the console or move the cursor.
      {run(4, "Acc\033[31mepted"), "\u2714 Acc\uFFFD[31mepted",
       "\033[32;1m\u2714 Acc\uFFFD[31mepted\033[0m"},
  };
  // Each case is checked with colour off, then with it on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    setColorForTesting(false);
    EXPECT_EQ(verdictColor(c.solution), c.plain);
    setColorForTesting(true);
    EXPECT_EQ(verdictColor(c.solution), c.styled);
  }
  // Colour is switched off again so later tests do not inherit it.
  setColorForTesting(false);
}

TEST(PollState, WordsOfRunsNotFinal) {
  struct Case {
    std::int64_t result;
    const char* word;
  };
  // Final codes such as 4 and 5, and unknown ones such as -1 and 10, all give the empty word.
  const Case cases[] = {
      {0, "pending"},    {1, "pending rejudge"},
      {2, "compiling"},  {3, "running"},
      {-10, "checking"}, {4, ""},
      {5, ""},           {-1, ""},
      {10, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(runStateNames(c.result), c.word);
  }
}

TEST(PollState, PassRateOnlyWhileRunning) {
  struct Case {
    std::int64_t result;
    double passRate;
    const char* want;
  };
  // A negative rate shows no share, 1e308 times 100 overflows to infinity, and a compiling run
  // ignores its rate.
  const Case cases[] = {
      {3, 0.456, "running 46%"},  {3, 0, "running"},          {3, -0.5, "running"},
      {3, 0.125, "running 12%"},  // ties go to even
      {3, 0.375, "running 38%"},  {3, 0.995, "running 100%"}, {3, 0.004, "running 0%"},
      {3, 1e308, "running inf%"}, {2, 0.5, "compiling"},      {5, 0.5, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    client::Solution s = run(c.result, "", "", c.passRate);
    // runState does not read final; it is cleared only to match a run still in progress.
    s.final = false;
    EXPECT_EQ(runState(s), c.want);
  }
}

}  // namespace
}  // namespace cli
