#pragma once
// The program's command line as UTF-8 text. The build picks the implementation:
// command_line_posix.cpp, where the arguments already arrive as bytes, and
// command_line_win.cpp, which converts Windows' wide command line.

#include <string>
#include <vector>

namespace cli {

struct CommandLine {
  std::string program;            // the program's own name or path (for the alias)
  std::vector<std::string> args;  // the arguments after it
};

// From main's arguments, which a platform may read elsewhere instead.
CommandLine commandLine(int argc, char** argv);

}  // namespace cli
