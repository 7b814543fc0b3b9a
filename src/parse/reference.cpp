#include "parse/reference.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "base/fs.hpp"
#include "base/text.hpp"

namespace parse {
namespace {

// Bytes, not characters: a name with bytes that are not valid UTF-8 (an old
// Latin-1 file name) is treated like any other non-ASCII text.
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allOf(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

// The leading run of letters or of digits when it is the whole stem, or is followed
// by a character that is neither and then by the rest of one line.
std::optional<std::string_view> leadingWord(std::string_view stem) {
  if (stem.empty()) return std::nullopt;
  bool (*same)(char) = isLetter(stem[0]) ? isLetter : isDigit(stem[0]) ? isDigit : nullptr;
  if (!same) return std::nullopt;
  std::size_t n = 1;
  while (n < stem.size() && same(stem[n])) ++n;
  if (n == stem.size()) return stem;
  if (isLetter(stem[n]) || isDigit(stem[n])) return std::nullopt;
  if (stem.find('\n', n + 1) != std::string_view::npos) return std::nullopt;
  return stem.substr(0, n);
}

}  // namespace

bool ProblemRef::IsContest() const { return !letter.empty(); }

std::string ProblemRef::String() const { return IsContest() ? letter : std::to_string(numeric); }

base::Result<ProblemRef> ParseProblemArg(std::string_view text) {
  const std::string t = base::trimSpace(text);
  if (allOf(t, isDigit)) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc() || end != t.data() + t.size() || value <= 0) {
      return base::Error("invalid problem id: " + base::terminalSafe(t));
    }
    return ProblemRef{.letter = "", .numeric = value};
  }
  if (allOf(t, isLetter)) return ProblemRef{.letter = base::asciiUpper(t)};
  return base::Error(
      "problem must be letters (contest, e.g. A, AA) or digits (problemset, e.g. 1001): " +
      base::terminalSafe(t));
}

base::Result<ProblemRef> InferProblem(std::string_view path) {
  const std::string name = base::baseName(path);
  const std::string_view stem =
      std::string_view(name).substr(0, name.size() - base::extension(name).size());
  const auto word = leadingWord(stem);
  if (!word) return base::Error(errNoProblemInName.name, &errNoProblemInName);
  // Longer words are names like "main" or "solution", not contest labels.
  if (word->size() >= 4 && isLetter(word->front())) {
    return base::Error(errNoProblemInName.name, &errNoProblemInName);
  }
  return ParseProblemArg(*word);
}

}  // namespace parse
