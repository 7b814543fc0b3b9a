// On Windows the command line is UTF-16 text; main's arguments are in the ANSI code
// page, which cannot hold every name, so they are read from the system instead.
#include "cli/command_line.hpp"

#include <windows.h>
// After windows.h, which it needs but does not include.
#include <shellapi.h>

#include "base/wide.hpp"

namespace cli {

CommandLine commandLine(int argc, char** argv) {
  CommandLine line;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide) {
    line.program = count > 0 ? base::narrow(wide[0]) : "tarnwick";
    for (int i = 1; i < count; ++i) line.args.push_back(base::narrow(wide[i]));
    ::LocalFree(wide);
    return line;
  }
  // Without memory for the split the C runtime's view is the best there is.
  line.program = argc > 0 ? argv[0] : "tarnwick";
  line.args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  return line;
}

}  // namespace cli
