// The problem and the language of a submission: from the command line, from the file's name,
// and from the languages the judge offers.

#include <fuzzer/FuzzedDataProvider.h>

#include <set>
#include <string>
#include <vector>

#include "check.hpp"
#include "client/records.hpp"
#include "parse/language.hpp"
#include "parse/reference.hpp"

namespace {

// A failed parse is skipped; a parsed reference must hold exactly one of a letter or a number,
// since an empty letter must come with a non-zero number and a non-empty letter with zero.
void checkRef(const base::Result<parse::ProblemRef>& ref) {
  if (!ref) return;
  FUZZ_CHECK(ref->letter.empty() != (ref->numeric == 0));
  if (ref->IsContest()) {
    for (char c : ref->letter) FUZZ_CHECK(c >= 'A' && c <= 'Z');
  } else {
    FUZZ_CHECK(ref->numeric >= 1);
  }
  // The form shown and sent reads back as the same problem.
  auto again = parse::ParseProblemArg(ref->String());
  FUZZ_CHECK(again && again->letter == ref->letter && again->numeric == ref->numeric);
}

// Languages count as the same by id and name together, whatever else they carry.
bool sameLanguage(const client::Language& a, const client::Language& b) {
  return a.id == b.id && a.name == b.name;
}

bool contains(const std::vector<client::Language>& list, const client::Language& lang) {
  for (const auto& l : list) {
    if (sameLanguage(l, lang)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);

  // Up to 64 bytes of input are read as a problem argument typed on the command line.
  checkRef(parse::ParseProblemArg(in.ConsumeRandomLengthString(64)));

  std::string path = in.ConsumeRandomLengthString(64);
  // Half the time a common extension is appended, including a mixed-case one and one that is not
  // source, so InferProblem sees names it is likely to meet.
  if (in.ConsumeBool()) {
    path += in.PickValueInArray({".c", ".cpp", ".CC", ".py", ".java", ".js", ".cs", ".rs", ".txt"});
  }
  const auto inferred = parse::InferProblem(path);
  checkRef(inferred);

  // Judges' names are mostly like these; the rest are anything at all.
  std::vector<client::Language> languages(in.ConsumeIntegralInRange<std::size_t>(0, 8));
  for (auto& lang : languages) {
    // Ids from 0 to 9 overlap the remembered range of -1 to 9, so the remembered id often matches
    // an offered language.
    lang.id = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int64_t>(0, 9)
                               : in.ConsumeIntegral<std::int64_t>();
    lang.name = in.ConsumeBool()
                    ? std::string(in.PickValueInArray(
                          {"C", "GNU C11", "C++17", "G++ (C++20)", "Python 3", "PyPy3", "Java 17",
                           "JavaScript (node)", "C# 10", "Rust 1.70", " c++ ", "C++"}))
                    : in.ConsumeRandomLengthString(24);
  }
  // An empty option stands for no language given on the command line.
  const std::string option = in.ConsumeBool() ? "" : in.ConsumeRandomLengthString(16);
  const std::int64_t remembered = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int64_t>(-1, 9)
                                                   : in.ConsumeIntegral<std::int64_t>();

  const auto pick = parse::PickLanguage(path, option, remembered, languages);
  if (!pick) return 0;
  FUZZ_CHECK(contains(languages, pick->language));
  // A language given explicitly is picked with no candidates listed.
  if (!option.empty()) {
    FUZZ_CHECK(pick->candidates.empty());
    return 0;
  }
  FUZZ_CHECK(!pick->candidates.empty());
  FUZZ_CHECK(contains(pick->candidates, pick->language));
  std::set<std::int64_t> ids;
  bool rememberedOffered = false;
  for (const auto& candidate : pick->candidates) {
    FUZZ_CHECK(contains(languages, candidate));
    FUZZ_CHECK(ids.insert(candidate.id).second);
    rememberedOffered = rememberedOffered || candidate.id == remembered;
  }
  // A remembered id among the candidates wins, or else the last candidate: with candidate ids 3
  // and 5, remembered 3 picks 3 and remembered -1 picks 5.
  FUZZ_CHECK(rememberedOffered ? pick->language.id == remembered
                               : sameLanguage(pick->language, pick->candidates.back()));
  return 0;
}
