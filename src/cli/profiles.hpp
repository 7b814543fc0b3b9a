#pragma once
// The commands that set up, show and switch profiles. They get the configuration
// directly (no profile is resolved first) and save it themselves.

#include <string>
#include <vector>

#include "base/result.hpp"
#include "cli/args.hpp"
#include "config/store.hpp"

namespace cli {

base::Status cmdInit(config::Config& cfg, const std::vector<std::string>& args,
                     const Options& options);
void cmdList(const config::Config& cfg);
base::Status cmdUse(config::Config& cfg, const std::vector<std::string>& args);

}  // namespace cli
