#pragma once
// The command line as the program understands it.

#include <string>
#include <vector>

#include "base/result.hpp"

namespace cli {

struct Options {
  bool yes = false;               // -y, --yes: skip the confirmation question
  bool here = false;              // --here: the set-up command also binds the working folder
  std::string lang;               // last -l / --lang value
  std::string profile;            // last -c / --profile value
  std::vector<std::string> rest;  // positional words
};

// Arguments without the program's own path. Unknown options are positional
// words, never errors; only a value-taking option without its value fails.
base::Result<Options> parseArgs(const std::vector<std::string>& args);

// Applies the executable-name alias: a program named printfile (any case, with or
// without ".exe") acts as "tarnwick printfile".
void applyAlias(Options& options, const std::string& argv0);

}  // namespace cli
