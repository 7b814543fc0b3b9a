// On POSIX systems the arguments main receives are the command line's bytes.
#include "cli/command_line.hpp"

namespace cli {

CommandLine commandLine(int argc, char** argv) {
  CommandLine line;
  line.program = argc > 0 ? argv[0] : "tarnwick";
  line.args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  return line;
}

}  // namespace cli
