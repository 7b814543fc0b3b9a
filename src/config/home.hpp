#pragma once
// Where the platform keeps a user's configuration. The build picks the platform's
// file (home_posix.cpp, home_win.cpp); nothing else reads the environment for it.

#include <optional>
#include <string>

#include "base/result.hpp"

namespace config {

// TARNWICK_HOME when it is set and not empty.
std::optional<std::string> environmentHome();

// The platform's configuration folder: $XDG_CONFIG_HOME when absolute, else
// $HOME/.config ($HOME/Library/Application Support on macOS); the roaming
// application-data folder on Windows.
base::Result<std::string> platformConfigDir();

}  // namespace config
