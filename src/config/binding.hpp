#pragma once
// Folder binding: a `.tarnwick` file ties a folder and everything below it to a
// place to submit to, and commands pick their profile with it.

#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "config/store.hpp"

namespace config {

inline constexpr const char* kBindingFile = ".tarnwick";

struct Binding {
  std::string path;  // full path of the file, also used as the profile's source text
  Profile profile;   // as read from the file; only its place and title are used
};

// The nearest binding in the working folder or above it. Only a regular file of
// the running user (or root), reached through no link of another user, small and
// well formed, with a server, counts; anything else is passed over without a
// word and the search goes on upward.
std::optional<Binding> dirProfile();

// Binds the working folder to the profile's place (and title), rewriting any
// binding file there; one with other hard links is replaced instead. Gives the
// full path of the file written.
base::Result<std::string> writeDirProfile(const Profile& profile);

using ProfileHandler = std::function<base::Status(Profile& profile, const std::string& source)>;

// Resolves the profile (`profileName` is the -c value, empty when not given),
// runs the handler on it, then saves the configuration whether or not the handler
// failed. A resolution error stops before the handler and the save; the handler's
// error wins over the save's.
base::Status withProfile(Config& cfg, const std::string& profileName,
                         const ProfileHandler& handler);

}  // namespace config
