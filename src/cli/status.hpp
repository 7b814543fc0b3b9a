#pragma once
// The status command: the latest runs of a profile, each with its result shown
// as the poll shows it.

#include "base/result.hpp"
#include "config/store.hpp"

namespace cli {

// One line for each of the profile's latest runs. Fails only when no client can
// be built for the profile.
base::Status cmdStatus(const std::string& home, const config::Profile& profile);

}  // namespace cli
