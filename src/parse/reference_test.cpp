/*
 * Tests problem references: ParseProblemArg for explicit arguments and InferProblem for file
 * names. Both use one table of Case rows checked by check. On success, check compares the text
 * form and confirms that exactly one of letter and numeric is set; on failure it compares the
 * message. ParseProblemArg's errors must never carry the errNoProblemInName tag. InferProblem's
 * must carry it exactly when the message is the no-problem text.
 */
#include "parse/reference.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace parse {
namespace {

// The prefix for text that is neither all letters nor all digits; the trimmed input follows it.
constexpr std::string_view kMustBe =
    "problem must be letters (contest, e.g. A, AA) or digits (problemset, e.g. 1001): ";

// want is the reference's text form when ok, otherwise the error message.
struct Case {
  std::string_view input;
  bool ok;
  bool contest;
  std::string want;
};

void check(const Case& c, const base::Result<ProblemRef>& r) {
  // ASSERT so that a wrong outcome never goes on to read error() of a success or the value of an
  // error.
  ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? r->String() : r.error().message);
  if (!c.ok) {
    EXPECT_EQ(r.error().message, c.want);
    return;
  }
  EXPECT_EQ(r->String(), c.want);
  EXPECT_EQ(r->IsContest(), c.contest);
  // Exactly one of the two kinds is set.
  if (c.contest) {
    EXPECT_EQ(r->letter, c.want);
    EXPECT_EQ(r->numeric, 0);
  } else {
    EXPECT_EQ(r->letter, "");
    EXPECT_GT(r->numeric, 0);
  }
}

TEST(ProblemArg, ParsesLabelsAndNumbers) {
  const Case cases[] = {
      {"A", true, true, "A"},
      {"aa", true, true, "AA"},
      {"xYz", true, true, "XYZ"},
      {" b ", true, true, "B"},
      {"\xc2\xa0"
       "c\xe3\x80\x80",
       true, true, "C"},  // NBSP and ideographic space
      {"1001", true, false, "1001"},
      {"0042", true, false, "42"},
      {"9223372036854775807", true, false, "9223372036854775807"},
      {"0", false, false, "invalid problem id: 0"},
      {"000", false, false, "invalid problem id: 000"},
      {" 0 ", false, false, "invalid problem id: 0"},
      {"9223372036854775808", false, false, "invalid problem id: 9223372036854775808"},
      {"1234567890123456789012345", false, false, "invalid problem id: 1234567890123456789012345"},
      {"A1", false, false, std::string(kMustBe) + "A1"},
      {"", false, false, std::string(kMustBe)},
      {"   ", false, false, std::string(kMustBe)},
      {"-5", false, false, std::string(kMustBe) + "-5"},
      {" A B ", false, false, std::string(kMustBe) + "A B"},
      {"\xc3\xa9", false, false, std::string(kMustBe) + "\xc3\xa9"},
  };
  // "0042" parses to 42, dropping its leading zeros. "9223372036854775807" is the largest int64
  // and is accepted, while one more overflows and is reported as an invalid id. "0" and "000" are
  // all digits but not positive. Inner white space, as in " A B ", fails the letters test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto r = ParseProblemArg(c.input);
    check(c, r);
    if (!r.ok()) {
      EXPECT_FALSE(r.error().is(errNoProblemInName));
    }
  }
}

TEST(ProblemInfer, ReadsTheFileName) {
  const std::string kNone = "cannot infer problem from file name";
  const Case cases[] = {
      {"A.cpp", true, true, "A"},
      {"b.py", true, true, "B"},
      {"abc.c", true, true, "ABC"},
      {"aa_greedy.cpp", true, true, "AA"},
      {"C-wrong.cpp", true, true, "C"},
      {"D final.cpp", true, true, "D"},
      {"E.tar.gz", true, true, "E"},
      {"a.b.cpp", true, true, "A"},
      {"src/F.cpp", true, true, "F"},
      {"src\\F.cpp", true, true, "F"},
      {"C:F.cpp", true, true, "F"},
      {"contest/G/", true, true, "G"},
      {"H", true, true, "H"},
      {"1001.cpp", true, false, "1001"},
      {"1001_fast.c", true, false, "1001"},
      {"00123.py", true, false, "123"},
      {"1001/A.cpp", true, true, "A"},
      {"A\xc3\xa9.cpp", true, true, "A"},    // any non-ASCII character ends the word
      {"A_r\xe9seau.cpp", true, true, "A"},  // a Latin-1 name, not valid UTF-8
      {"A\r.cpp", true, true, "A"},
      // One character after the word may be a line end; a line end further on may not.
      {"A\n.cpp", true, true, "A"},
      {"A-\n.cpp", false, false, kNone},
      {"A_x\ny.cpp", false, false, kNone},
      {"main.cpp", false, false, kNone},
      {"abcd.cpp", false, false, kNone},
      {"ABCD-x.cpp", false, false, kNone},
      {"1001/main.cpp", false, false, kNone},
      {"C2.cpp", false, false, kNone},
      {"ab1.cpp", false, false, kNone},
      {"12a.cpp", false, false, kNone},
      {"\xc3\xa9.cpp", false, false, kNone},
      {"_A.cpp", false, false, kNone},
      {".cpp", false, false, kNone},
      {"", false, false, kNone},
      {"0.cpp", false, false, "invalid problem id: 0"},
      {"000_x.cpp", false, false, "invalid problem id: 000"},
      {"99999999999999999999.cpp", false, false, "invalid problem id: 99999999999999999999"},
  };
  // Letter words of four or more are rejected ("abcd", "main"). A letter run followed directly by
  // a digit, or the reverse ("C2", "12a"), is no word at all. "0.cpp" yields the word "0" and then
  // fails in ParseProblemArg with the id message rather than the tag.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto r = InferProblem(c.input);
    check(c, r);
    if (!r.ok()) {
      EXPECT_EQ(r.error().is(errNoProblemInName), c.want == kNone);
    }
  }
}

}  // namespace
}  // namespace parse
