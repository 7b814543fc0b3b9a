#pragma once
// The info command: the profile, where it came from, and what the judge reports.

#include <string>

#include "base/result.hpp"
#include "config/store.hpp"

namespace cli {

base::Status cmdInfo(const std::string& home, const config::Profile& profile,
                     const std::string& source);

}  // namespace cli
