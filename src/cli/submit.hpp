#pragma once
// Submitting a source file: the program's main purpose.

#include <string>

#include "base/result.hpp"
#include "cli/args.hpp"
#include "config/store.hpp"

namespace cli {

// Once the judge has accepted the submission the result is success, whatever
// happens while the verdict is followed.
base::Status cmdSubmit(config::Config& cfg, const config::Resolution& resolved,
                       const Options& options);

}  // namespace cli
