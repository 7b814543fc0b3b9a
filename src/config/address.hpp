#pragma once
// Problem-page addresses: the place a page belongs to, and the problem set that
// goes with a profile.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/store.hpp"

namespace config {

// One place to submit to on one judge; the identifying fields of a Profile.
struct Place {
  std::string server;  // lower-case scheme, "://", host as written (with any port)
  std::string module;  // first path segment, lower case
  std::int64_t cid = 0;
  Kind kind;
};

// Reads the address of a problem page as pasted by the user. Pure.
base::Result<Place> ParseInitURL(std::string_view text);

// Whether a problem set's module tells places apart: it does for profileFor
// (each module has a problem set of its own); the folder mark of `list` leaves
// it out, so a binding to one problem set marks every problem set of its server.
enum class Modules { Compared, Ignored };

// Whether two profiles stand for one place: the same server, kind and contest
// id, and for a problem set the same module too unless `modules` says otherwise.
// The one rule by which profiles are matched to places.
bool samePlace(const Profile& a, const Profile& b, Modules modules = Modules::Compared);

// The name profileFor gives a new profile for a place, `taken` telling which
// names are in use: "c" and the contest id (or "problemset"), then "@" and the
// host, then "-2", "-3", ...
std::string newProfileName(const std::string& server, std::int64_t cid,
                           const std::function<bool(const std::string&)>& taken);

// The problem-set profile on the profile's server: the profile itself when it is
// one, else that of its module ("cpcsys" contests use the main module's).
Profile& problemsetProfileFor(Config& cfg, Profile& profile);

}  // namespace config
