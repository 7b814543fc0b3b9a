#pragma once
// Folder binding: a `.tarnwick` file ties a folder and everything below it to a
// place to submit to, and commands pick their profile with it.

#include <optional>
#include <string>

#include "base/result.hpp"
#include "config/store.hpp"

namespace config {

inline constexpr const char* kBindingFile = ".tarnwick";

// The nearest binding in the working folder or above it. Only a regular file of
// the running user (or root), reached through no link of another user, small and
// well formed, with a server, counts; anything else is passed over without a
// word and the search goes on upward.
std::optional<Binding> dirProfile();

// Binds the working folder to the profile's place (and title), rewriting any
// binding file there; one with other hard links is replaced instead. Gives the
// full path of the file written.
base::Result<std::string> writeDirProfile(const Profile& profile);

}  // namespace config
