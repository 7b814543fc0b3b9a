#pragma once
// Sending a file to a team contest's print service.

#include <string>

#include "base/result.hpp"
#include "cli/args.hpp"
#include "config/store.hpp"

namespace cli {

base::Status cmdPrint(const std::string& home, const config::Profile& profile,
                      const std::string& file, const Options& options);

}  // namespace cli
