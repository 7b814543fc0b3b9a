/*
 * Reads the judge's JSON reply envelope and cleans its HTML messages. parseEnvelope parses the
 * body, pulls code as raw JSON text and msg as text through readRecord, then moves the data member
 * out of the parsed tree. ok() judges the code afterwards, and cleanMsg turns break tags into
 * spaces before it strips the remaining tags.
 */
#include "client/envelope.hpp"

#include <array>

#include "base/text.hpp"

namespace client {

bool apiResp::ok() const {
  // Stripping every quote lets both the number 1 and the string "1" pass, while "01", "1 " or 11
  // do not.
  std::string_view c = code;
  while (!c.empty() && c.front() == '"') c.remove_prefix(1);
  while (!c.empty() && c.back() == '"') c.remove_suffix(1);
  return c == "1";
}

base::Result<apiResp> parseEnvelope(std::string_view body,
                                    const base::json::ReadProgress& readUpTo) {
  auto value = base::json::parse(body, readUpTo);
  if (!value) return value.error();
  apiResp env;
  if (auto err = base::json::readRecord(
          *value, {base::json::raw("code", env.code), base::json::text("msg", env.msg)})) {
    return *err;
  }
  if (value->is_object()) {
    // Moved, not copied; the last of several "data" members wins, as for the others.
    base::json::Value* data = nullptr;
    for (auto& [key, member] : value->items()) {
      // Keys match case-insensitively, so DATA or Data counts too.
      if (base::equalFold(key, "data")) data = &member;
    }
    if (data) env.data = std::move(*data);
  }
  return env;
}

std::string dataText(const apiResp& reply) { return reply.data ? reply.data->dump() : ""; }

std::string cleanMsg(std::string_view text) {
  static constexpr std::array<std::string_view, 3> kBreaks = {"<br/>", "<br>", "<br />"};
  std::string spaced;
  spaced.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t open = text.find('<'); open != std::string_view::npos;
       open = text.find('<', open + 1)) {
    if (text.substr(open + 1, 2) != "br") continue;
    for (std::string_view br : kBreaks) {
      if (text.compare(open, br.size(), br) == 0) {
        spaced.append(text, from, open - from);
        spaced += ' ';
        from = open + br.size();
        // Setting open one before from makes the loop's next search start right after this break,
        // so a break that follows at once, as in a<br/><br>b, is found too.
        open = from - 1;
        break;
      }
    }
  }
  spaced.append(text, from, std::string_view::npos);

  // Tags are "<" + one or more non-">" + ">". A "<" with no ">" after it ends the
  // search, which keeps this linear on a reply full of "<".
  std::string plain;
  plain.reserve(spaced.size());
  std::size_t i = 0;
  while (i < spaced.size()) {
    const std::size_t open = spaced.find('<', i);
    if (open == std::string::npos) break;
    const std::size_t close = spaced.find('>', open + 1);
    if (close == std::string::npos) break;
    // An empty <> is no tag: it is copied as it stands and scanning resumes after its "<", so
    // <<b>> keeps only the final >.
    if (close == open + 1) {
      plain.append(spaced, i, open + 1 - i);
      i = open + 1;
      continue;
    }
    plain.append(spaced, i, open - i);
    i = close + 1;
  }
  plain.append(spaced, i, std::string::npos);
  return base::trimSpace(plain);
}

}  // namespace client
