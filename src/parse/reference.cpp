#include "parse/reference.hpp"

#include <re2/re2.h>

#include <charconv>
#include <string>

#include "base/fs.hpp"
#include "base/text.hpp"

namespace parse {
namespace {

// Latin-1 lets each byte count as one character, so a name with bytes that are not
// valid UTF-8 (an old Latin-1 file name) still matches like any other non-ASCII
// text; for valid UTF-8 the outcome is the same, the patterns being ASCII.
RE2::Options byteOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}

const RE2& lettersRe() {
  static const RE2 re("^[A-Za-z]+$", byteOptions());
  return re;
}

const RE2& digitsRe() {
  static const RE2 re("^[0-9]+$", byteOptions());
  return re;
}

const RE2& nameRe() {
  static const RE2 re("^([A-Za-z]+|[0-9]+)(?:[^A-Za-z0-9].*)?$", byteOptions());
  return re;
}

}  // namespace

bool ProblemRef::IsContest() const { return !letter.empty(); }

std::string ProblemRef::String() const { return IsContest() ? letter : std::to_string(numeric); }

base::Result<ProblemRef> ParseProblemArg(std::string_view text) {
  const std::string t = base::trimSpace(text);
  if (RE2::PartialMatch(t, digitsRe())) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc() || end != t.data() + t.size() || value <= 0) {
      return base::Error("invalid problem id: " + t);
    }
    return ProblemRef{.letter = "", .numeric = value};
  }
  if (RE2::PartialMatch(t, lettersRe())) return ProblemRef{.letter = base::asciiUpper(t)};
  return base::Error(
      "problem must be letters (contest, e.g. A, AA) or digits (problemset, e.g. 1001): " + t);
}

base::Result<ProblemRef> InferProblem(std::string_view path) {
  const std::string name = base::baseName(path);
  const std::string_view stem =
      std::string_view(name).substr(0, name.size() - base::extension(name).size());
  std::string word;
  if (!RE2::PartialMatch(stem, nameRe(), &word)) {
    return base::Error(errNoProblemInName.name, &errNoProblemInName);
  }
  // Longer words are names like "main" or "solution", not contest labels.
  if (word.size() >= 4 && RE2::PartialMatch(word, lettersRe())) {
    return base::Error(errNoProblemInName.name, &errNoProblemInName);
  }
  return ParseProblemArg(word);
}

}  // namespace parse
