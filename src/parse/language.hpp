#pragma once
// Choosing the judge's language for a source file: from -l when given, otherwise
// from the file's extension matched by keywords against the names the server offers.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "client/records.hpp"

namespace parse {

// Lower-case extension, dot included -> keywords in order of preference. Keywords
// are already in normLang form.
using KeywordTable = std::map<std::string, std::vector<std::string>, std::less<>>;
const KeywordTable& extKeywords();

// Trimmed of white space and lower-cased: the form in which names are compared.
std::string normLang(std::string_view name);

// The name equals the keyword, or starts with it and goes on with a digit, a
// space, "(", "-" or "_" ("C11" is C, "C++17" is not).
bool matchKeyword(std::string_view name, std::string_view keyword);

// The server's languages that the path's extension suggests, in order of
// preference (keyword first, then server order), each at most once.
std::vector<client::Language> LanguageCandidates(std::string_view path,
                                                 const std::vector<client::Language>& languages);

struct Pick {
  client::Language language;
  std::vector<client::Language> candidates;  // empty when chosen by option
};

// option is the -l value, empty when not given; it selects by name (trimmed, any
// case) or by id (exact text). Without it the remembered id wins when it is a
// candidate, else the last candidate. rememberedId is -1 when nothing is remembered.
base::Result<Pick> PickLanguage(std::string_view path, std::string_view option,
                                std::int64_t rememberedId,
                                const std::vector<client::Language>& languages);

}  // namespace parse
