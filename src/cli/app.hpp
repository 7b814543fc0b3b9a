#pragma once
// One run of the program: arguments in, exit status out.

#include <string>
#include <vector>

namespace cli {

extern const char* const kHelpText;

// "tarnwick <version> <os>/<arch>" and a line end.
std::string versionLine();

// Parses, loads the configuration, dispatches one command and reports its
// failure. Returns the exit status; it never ends the process itself.
int run(const std::string& argv0, const std::vector<std::string>& args);

}  // namespace cli
