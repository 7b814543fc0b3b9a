/*
 * Reads a pasted problem-page address into a Place and keeps the rules for matching, naming and
 * pairing profiles. ParseInitURL checks the scheme and host, then the module from the first path
 * segment, then the cid query value, and returns the first fault it finds; the cid decides between
 * problem set, contest and team contest. problemsetProfileFor relies on Config::profileFor with a
 * cid of 0.
 */
#include "config/address.hpp"

#include <limits>
#include <vector>

#include "base/text.hpp"
#include "base/url.hpp"

namespace config {
using base::Error;
using base::Result;

namespace {

// Addresses under this module are team contests: their pages need a cid, and their problem set is
// the main module's.
constexpr const char* kTeamModule = "cpcsys";

const char* const kNeedFullAddress = "need the full http(s) address of a problem page";
const char* const kUnrecognised = "unrecognised page address; copy it from a problem page";
const char* const kNoCid = "contest address without cid";
const char* const kBadCid = "bad cid in address";

bool isLowerAscii(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ^[a-z][a-z0-9_]*$ with nothing allowed after the last character, not even a
// line end.
bool isModuleName(std::string_view s) {
  if (s.empty() || !isLowerAscii(s[0])) return false;
  for (char c : s) {
    if (!isLowerAscii(c) && !isDigit(c) && c != '_') return false;
  }
  return true;
}

// Drops slashes at both ends, then splits on each slash and keeps empty middle segments: "//a//b/"
// gives a, an empty segment, then b. An empty path gives one empty segment.
std::vector<std::string_view> pathSegments(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// [+-]?[0-9]+ that fits in 64 bits and is above 0. A negative value can never
// pass, so the minus sign fails at once.
bool parsePositiveCid(std::string_view s, std::int64_t& out) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    if (s[0] == '-') return false;
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  std::int64_t value = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (char c : s) {
    if (!isDigit(c)) return false;
    int digit = c - '0';
    // This is checked before multiplying, so value*10+digit never passes the int64 maximum. After
    // 922337203685477580, a digit 7 still fits and a digit 8 fails.
    if (value > (kMax - digit) / 10) return false;
    value = value * 10 + digit;
  }
  // Turns away every spelling of zero, such as "0", "+0" and "000".
  if (value <= 0) return false;
  out = value;
  return true;
}

}  // namespace

Result<Place> ParseInitURL(std::string_view text) {
  auto url = base::parseUrl(base::trimSpace(text));
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty()) {
    return Error(kNeedFullAddress);
  }

  auto parts = pathSegments(url->path);
  // An empty path still gives one segment, so a bare host or a lone module segment fails here.
  if (parts.size() < 2) return Error(kUnrecognised);
  Place place;
  place.module = base::toLower(parts[0]);
  if (!isModuleName(place.module)) return Error(kUnrecognised);
  place.server = url->scheme + "://" + url->host;

  auto cid = base::firstQueryValue(url->rawQuery, "cid");
  if (!cid) {
    if (place.module == kTeamModule) return Error(kNoCid);
    place.kind = Kind::Problemset;
    return place;
  }
  // A cid that is not a plain positive decimal fails here rather than falling back to a problem
  // set.
  if (!parsePositiveCid(*cid, place.cid)) return Error(kBadCid);
  place.kind = place.module == kTeamModule ? Kind::Cpc : Kind::Contest;
  return place;
}

bool samePlace(const Profile& a, const Profile& b, Modules modules) {
  // The kinds are equal past this line, so testing b alone decides whether the module counts.
  if (a.server != b.server || a.kind != b.kind || a.cid != b.cid) return false;
  // A contest is one place whichever module's address led to it.
  return b.kind != Kind::Problemset || modules == Modules::Ignored || a.module == b.module;
}

std::string newProfileName(const std::string& server, std::int64_t cid,
                           const std::function<bool(const std::string&)>& taken) {
  std::string name = cid > 0 ? "c" + std::to_string(cid) : "problemset";
  if (taken(name)) {
    // The plain name is in use, so the host tag is added. Numbering then starts at 2, giving c5,
    // c5@h, c5@h-2, c5@h-3 as each name is taken.
    name += "@" + hostTag(server);
    // Taken on this host too: number the newcomer rather than replace a profile.
    const std::string stem = name;
    for (int n = 2; taken(name); ++n) name = stem + "-" + std::to_string(n);
  }
  return name;
}

Profile& problemsetProfileFor(Config& cfg, Profile& profile) {
  if (profile.kind == Kind::Problemset) return profile;
  // A team contest has no problem set of its own module, so the main module's is used. profileFor
  // finds or makes it with cid 0.
  const std::string module = profile.module == kTeamModule ? kMainModule : profile.module;
  return cfg.profileFor(profile.server, module, 0, Kind::Problemset);
}

}  // namespace config
