// Entry point: the start-up step, one run, one exit.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/app.hpp"
#include "cli/console.hpp"

int main(int argc, char** argv) {
  // A closed pipe on either side must end up as an error value, not kill the run.
  std::signal(SIGPIPE, SIG_IGN);
  cli::startConsole();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = cli::run(argc > 0 ? argv[0] : "tarnwick", args);
  std::fflush(stdout);
  return status;
}
