/*
 * Chooses which of the server's languages a source file is submitted as. A fixed table maps each
 * lower-case extension to keywords in order of preference. normLang puts both sides into
 * comparison form, and matchKeyword accepts a server name that equals a keyword or continues it
 * with a version-like separator. LanguageCandidates collects matches keyword by keyword without
 * repeating an id. PickLanguage consults those candidates only when no -l option was given.
 */
#include "parse/language.hpp"

#include <set>
#include <string>
#include <utility>

#include "base/fs.hpp"
#include "base/text.hpp"

namespace parse {

const KeywordTable& extKeywords() {
  // A function-local static, so it is built once, on the first call, and every caller shares the
  // same map by reference.
  static const KeywordTable table = {
      {".c", {"c"}},
      {".cpp", {"c++", "cpp"}},
      {".cc", {"c++", "cpp"}},
      {".cxx", {"c++", "cpp"}},
      {".c++", {"c++", "cpp"}},
      {".java", {"java"}},
      {".py", {"python3", "python", "pypy3", "pypy"}},
      {".go", {"go", "golang"}},
      {".pas", {"pascal"}},
      {".kt", {"kotlin"}},
      {".rs", {"rust"}},
      {".js", {"javascript", "node", "js"}},
      {".cs", {"c#", "csharp"}},
  };
  return table;
}

std::string normLang(std::string_view name) { return base::toLower(base::trimSpace(name)); }

bool matchKeyword(std::string_view name, std::string_view keyword) {
  const std::string n = normLang(name);
  if (n == keyword) return true;
  // The length test keeps n[keyword.size()] below in range; a name of equal length was already
  // settled by the equality test. Example: "C++17" against "c" gives n = "c++17", next = '+', so
  // no match.
  if (n.size() <= keyword.size() || !base::startsWith(n, keyword)) return false;
  // Server names are a language word followed by a version or a compiler; a
  // letter, "+" or "#" here means a different language (Java vs JavaScript).
  const char next = n[keyword.size()];
  return (next >= '0' && next <= '9') || next == ' ' || next == '(' || next == '-' || next == '_';
}

std::vector<client::Language> LanguageCandidates(std::string_view path,
                                                 const std::vector<client::Language>& languages) {
  std::vector<client::Language> out;
  const auto& table = extKeywords();
  // Lower-casing makes "solution.CPP" look up ".cpp". A path whose base name has no extension, or
  // an unknown one such as ".txt", finds no entry and yields no candidates.
  const auto it = table.find(base::toLower(base::extension(path)));
  if (it == table.end()) return out;
  // Holds the ids already taken. A language matched by an earlier, preferred keyword, or listed
  // again under another name, appears only once.
  std::set<std::int64_t> taken;
  // Keywords form the outer loop, so keyword order outranks server order. For ".py", every
  // "python3" match comes before any "python" match.
  for (const std::string& keyword : it->second) {
    for (const client::Language& lang : languages) {
      if (!taken.contains(lang.id) && matchKeyword(lang.name, keyword)) {
        out.push_back(lang);
        taken.insert(lang.id);
      }
    }
  }
  return out;
}

base::Result<Pick> PickLanguage(std::string_view path, std::string_view option,
                                std::int64_t rememberedId,
                                const std::vector<client::Language>& languages) {
  if (!option.empty()) {
    const std::string wanted = normLang(option);
    for (const client::Language& lang : languages) {
      // The id is compared as typed, so " 3" is not id 3.
      if (normLang(lang.name) == wanted || std::to_string(lang.id) == option) {
        return Pick{.language = lang, .candidates = {}};
      }
    }
    return base::Error("language not allowed here: " + base::terminalSafe(option));
  }
  std::vector<client::Language> candidates = LanguageCandidates(path, languages);
  if (candidates.empty()) {
    return base::Error("cannot infer language from extension " +
                       base::terminalSafe(base::extension(path)) + "; use -l");
  }
  // The default is the last candidate. For a.py with candidates 5, 4, 6 that is 6, unless the
  // remembered id is one of the three.
  client::Language chosen = candidates.back();
  for (const client::Language& lang : candidates) {
    if (lang.id == rememberedId) {
      chosen = lang;
      break;
    }
  }
  return Pick{.language = std::move(chosen), .candidates = std::move(candidates)};
}

}  // namespace parse
