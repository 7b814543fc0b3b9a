#pragma once
// Which problem a submission is for: a contest label ("A", "AA") or a problem-set
// number ("1001"), given on the command line or read from the source file's name.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace parse {

// Exactly one of the two is set in every reference these functions return.
struct ProblemRef {
  std::string letter;        // upper-case ASCII letters; empty for a problem-set problem
  std::int64_t numeric = 0;  // at least 1; 0 for a contest problem

  bool IsContest() const;
  // The letters, or the number in decimal without leading zeros: the form shown to
  // the user and sent to the judge.
  std::string String() const;
};

// InferProblem's "nothing usable in the name". Callers recognise it with
// err.is(errNoProblemInName) and put their own message naming the file in its place.
inline constexpr base::ErrorTag errNoProblemInName{"cannot infer problem from file name"};

// An explicit problem argument; surrounding white space is ignored.
base::Result<ProblemRef> ParseProblemArg(std::string_view text);

// The problem from the stem of the path's base name: a leading run of letters (at
// most three) or of digits, alone or followed by a character that is neither.
base::Result<ProblemRef> InferProblem(std::string_view path);

}  // namespace parse
