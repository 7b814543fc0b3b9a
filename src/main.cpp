// Entry point: the start-up step, one run, one exit.
#include <cstdio>

#include "cli/app.hpp"
#include "cli/command_line.hpp"
#include "cli/console.hpp"

int main(int argc, char** argv) {
  cli::startConsole();
  const cli::CommandLine line = cli::commandLine(argc, argv);
  int status = cli::run(line.program, line.args);
  std::fflush(stdout);
  return status;
}
