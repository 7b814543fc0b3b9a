/*
 * Table-driven tests for language choice: the keyword table's form, normalisation, keyword
 * matching, candidate order, and PickLanguage's rules for the option, the extension and the
 * remembered id. Each case is labelled with SCOPED_TRACE, so a failure names its input. ids
 * reduces language lists to id vectors, so the expected orders compare directly with EXPECT_EQ.
 */
#include "parse/language.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parse {
namespace {

using Languages = std::vector<client::Language>;

std::vector<std::int64_t> ids(const Languages& langs) {
  std::vector<std::int64_t> out;
  for (const auto& l : langs) out.push_back(l.id);
  return out;
}

// A keyword that is not in normLang form could never match any server name.
TEST(LanguageKeywords, AreInComparedForm) {
  // For every table entry, the key must be lower-cased with a leading dot and must have at least
  // one keyword. Each keyword must already be normalised, because the server names it is compared
  // with always are.
  for (const auto& [ext, keywords] : extKeywords()) {
    SCOPED_TRACE(ext);
    EXPECT_EQ(ext, normLang(ext));
    EXPECT_EQ(ext.front(), '.');
    EXPECT_FALSE(keywords.empty());
    for (const auto& k : keywords) EXPECT_EQ(k, normLang(k));
  }
}

TEST(LanguageNorm, TrimsAndLowers) {
  const struct {
    std::string_view input;
    std::string_view want;
  } cases[] = {
      {"  GNU C++17 (64) ", "gnu c++17 (64)"},
      {"\xc2\xa0Pascal\xe3\x80\x80", "pascal"},
      {"\xe2\x84\xaaotlin", "kotlin"},       // KELVIN SIGN lowers to k
      {"\xe2\x80\x8bGo", "\xe2\x80\x8bgo"},  // a zero-width space is not white space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(normLang(c.input), c.want);
  }
}

TEST(LanguageMatch, KeywordThenSeparator) {
  const struct {
    std::string_view name;
    std::string_view keyword;
    bool want;
  } cases[] = {
      {"C", "c", true},
      {"C11", "c", true},
      {"C (GCC 9)", "c", true},
      {"C++17", "c", false},
      {"C++17", "c++", true},
      {"GNU C++", "c++", false},
      {"Java 11", "java", true},
      {"JavaScript", "java", false},
      {"Python3", "python", true},
      {"PyPy3", "pypy", true},
      {"Kotlin-1.9", "kotlin", true},
      {"Rust_2021", "rust", true},
      {"C#", "c", false},
      {"C#", "c#", true},
      {"C.x", "c", false},
      {"Go", "golang", false},
      {"Golang", "go", false},
      {"  JAVA ", "java", true},
      {"", "c", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + std::string(c.keyword));
    EXPECT_EQ(matchKeyword(c.name, c.keyword), c.want);
  }
}

TEST(LanguageCandidates, FollowKeywordOrderThenServerOrder) {
  // The near-miss names are deliberate. "C++17" and "C#" must not count as C, and "JavaScript
  // (V8)" must not count as Java. "cpp-clang" is reached only through ".cpp"'s second keyword,
  // "cpp".
  const Languages server = {
      {1, "C"},       {2, "C++17"},    {3, "C#"},         {4, "Python2"},
      {5, "Python3"}, {6, "PyPy3"},    {7, "Java 11"},    {8, "JavaScript (V8)"},
      {9, "C++20"},   {10, "Node 18"}, {11, "cpp-clang"}, {12, "Go 1.21"},
  };
  const struct {
    std::string_view path;
    std::vector<std::int64_t> want;
  } cases[] = {
      {"a.py", {5, 4, 6}},
      {"a.cpp", {2, 9, 11}},
      {"solution.CPP", {2, 9, 11}},
      {"x/a.c++", {2, 9, 11}},
      {"a.c", {1}},
      {"a.cs", {3}},
      {"a.java", {7}},
      {"a.js", {8, 10}},
      {"a.go", {12}},
      {"a.rs", {}},
      {"a.txt", {}},
      {"solution", {}},
      {"dir.old/solution", {}},
      {"dir.cpp\\solution", {}},
  };
  // Worked orders: for a.cpp, "c++" matches ids 2 and 9 in server order, then "cpp" adds 11. For
  // a.py, "python3" gives 5, "python" adds 4 (5 is taken), and "pypy3" adds 6. A dotted folder
  // before "/" or "\\" gives no extension.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ids(LanguageCandidates(c.path, server)), c.want);
  }
}

TEST(LanguageCandidates, TakeEachIdOnce) {
  // Python3 meets "python3" and "python", PyPy3 "pypy3" and "pypy"; a repeated
  // id under a second name is the same language.
  const Languages server = {{6, "PyPy3"}, {5, "Python3"}, {5, "Python 3"}, {4, "PyPy 2"}};
  // Trace: "python3" matches both id-5 entries but keeps one. "python" adds nothing new, "pypy3"
  // adds 6, and "pypy" adds 4 through "PyPy 2".
  EXPECT_EQ(ids(LanguageCandidates("a.py", server)), (std::vector<std::int64_t>{5, 6, 4}));
}

TEST(LanguagePick, ChoosesByOptionOrExtension) {
  const Languages server = {
      {1, "C"},       {2, "C++17"}, {3, "Java 11"},   {4, "Python2"},
      {5, "Python3"}, {6, "PyPy3"}, {7, " Pascal  "}, {8, "Kotlin 1.9"},
  };
  // Name and id collide here. "GO" selects id 20, the first entry whose name matches. "3" selects
  // id 3 by its id before the later entry named "3" is reached.
  const Languages twins = {{20, "Go"}, {3, "go"}, {21, "3"}};
  const Languages none;
  const struct {
    std::string_view path;
    std::string_view option;
    std::int64_t remembered;
    const Languages* langs;
    std::int64_t wantId;  // -1 when an error is expected
    std::vector<std::int64_t> wantCandidates;
    std::string wantError;
  } cases[] = {
      {"a.py", "", -1, &server, 6, {5, 4, 6}, ""},
      {"a.py", "", 4, &server, 4, {5, 4, 6}, ""},
      {"a.py", "", 2, &server, 6, {5, 4, 6}, ""},
      {"solution.CPP", "", -1, &server, 2, {2}, ""},
      // The option decides alone: no extension, remembered id or candidates.
      {"a.py", "3", 5, &server, 3, {}, ""},
      {"solution", "c", -1, &server, 1, {}, ""},
      {"a.cpp", "PASCAL", -1, &server, 7, {}, ""},
      {"a.cpp", "  pascal ", -1, &server, 7, {}, ""},
      {"a.cpp", "GO", -1, &twins, 20, {}, ""},
      {"a.cpp", "3", -1, &twins, 3, {}, ""},
      {"a.py", " 3", -1, &server, -1, {}, "language not allowed here:  3"},
      {"a.kt", "kotlin", -1, &server, -1, {}, "language not allowed here: kotlin"},
      {"a.cpp", "C", -1, &none, -1, {}, "language not allowed here: C"},
      {"a.cpp", "", -1, &none, -1, {}, "cannot infer language from extension .cpp; use -l"},
      {"solution.CPP", "", -1, &twins, -1, {}, "cannot infer language from extension .CPP; use -l"},
      {"solution", "", -1, &server, -1, {}, "cannot infer language from extension ; use -l"},
      {"dir.old/solution",
       "",
       -1,
       &server,
       -1,
       {},
       "cannot infer language from extension ; use -l"},
      {"a.txt", "", -1, &server, -1, {}, "cannot infer language from extension .txt; use -l"},
  };
  // The option must equal a whole normalised name, so "kotlin" does not select "Kotlin 1.9". The
  // error echoes the extension in its original case, ".CPP", and a remembered id that is not a
  // candidate, such as 2 for a.py, is ignored.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " -l [" + std::string(c.option) + "]");
    const auto r = PickLanguage(c.path, c.option, c.remembered, *c.langs);
    if (c.wantId < 0) {
      // If the call unexpectedly succeeds, the failure message shows which language was chosen.
      ASSERT_FALSE(r.ok()) << r->language.name;
      EXPECT_EQ(r.error().message, c.wantError);
      continue;
    }
    // ASSERT stops the test before a failed result's language is read.
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->language.id, c.wantId);
    EXPECT_EQ(ids(r->candidates), c.wantCandidates);
  }
}

}  // namespace
}  // namespace parse
