#pragma once
// Picking the profile a command acts on, and keeping the configuration saved
// around the command.

#include <functional>
#include <string>

#include "base/result.hpp"
#include "config/store.hpp"

namespace cli {

using ProfileHandler = std::function<base::Status(const config::Resolution& resolved)>;

// Resolves the profile (`profileName` is the -c value, empty when not given),
// runs the handler on it, then saves the configuration whether or not the handler
// failed. A resolution error stops before the handler and the save; the handler's
// error wins over the save's.
base::Status withProfile(config::Config& cfg, const std::string& profileName,
                         const ProfileHandler& handler);

}  // namespace cli
