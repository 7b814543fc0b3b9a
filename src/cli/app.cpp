/*
 * Turns one command line into one exit status: runOnce parses the words, applies the
 * executable-name alias, loads the configuration from the home folder and hands the positional
 * words to dispatch, which picks the command by the first one. Commands that need a profile run
 * inside withProfile, which hands them the resolved profile; help, version, use, list and init run
 * without one. An error becomes one failure line and status 1 through fail, and run flushes
 * standard output only after a success, so a lost write can still turn it into a failure.
 */
#include "cli/app.hpp"

#include "cli/args.hpp"
#include "cli/console.hpp"
#include "cli/info.hpp"
#include "cli/login.hpp"
#include "cli/print.hpp"
#include "cli/profiles.hpp"
#include "cli/resolve.hpp"
#include "cli/status.hpp"
#include "cli/submit.hpp"
#include "config/store.hpp"

namespace cli {
namespace {

#if defined(_WIN32)
// Chosen at compile time from the target's predefined macros; an unlisted system reads "unknown".
constexpr const char* kOs = "windows";
#elif defined(__APPLE__)
constexpr const char* kOs = "darwin";
#elif defined(__linux__)
constexpr const char* kOs = "linux";
#else
constexpr const char* kOs = "unknown";
#endif

#if defined(__x86_64__) || defined(_M_X64)
// The same for the processor; both x86-64 macro spellings give "amd64".
constexpr const char* kArch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr const char* kArch = "arm64";
#else
constexpr const char* kArch = "unknown";
#endif

// Reads rest.front() unchecked: runOnce never calls it with an empty rest.
base::Status dispatch(config::Config& cfg, const Options& options) {
  const std::vector<std::string>& rest = options.rest;
  const std::string& word = rest.front();

  if (word == "help") {
    print(kHelpText);
    return base::ok();
  }
  if (word == "version") {
    print(versionLine());
    return base::ok();
  }
  const std::vector<std::string> args(rest.begin() + 1, rest.end());
  if (word == "use") return cmdUse(cfg, args);
  if (word == "list") {
    cmdList(cfg);
    return base::ok();
  }
  if (word == "init") return cmdInit(cfg, args, options);
  if (word == "info") {
    return withProfile(cfg, options.profile, [&](const config::Resolution& r) {
      return cmdInfo(cfg.home, *r.profile, r.source);
    });
  }
  if (word == "login") {
    return withProfile(cfg, options.profile, [&](const config::Resolution& r) {
      return cmdLogin(cfg.home, *r.profile, true);
    });
  }
  if (word == "logout") {
    return withProfile(cfg, options.profile, [&](const config::Resolution& r) {
      return cmdLogout(cfg.home, *r.profile);
    });
  }
  if (word == "status") {
    return withProfile(cfg, options.profile, [&](const config::Resolution& r) {
      return cmdStatus(cfg.home, *r.profile);
    });
  }
  if (word == "printfile") {
    if (rest.size() != 2) return base::Error("usage: tarnwick printfile <file>");
    return withProfile(cfg, options.profile, [&](const config::Resolution& r) {
      return cmdPrint(cfg.home, *r.profile, rest[1], options);
    });
  }
  // Any other first word is a file to submit, with at most one problem word: "tarnwick A.cpp B"
  // has two words and goes on, and a third word gets this usage line.
  if (rest.size() > 2) return base::Error("usage: tarnwick <file> [problem]");
  return withProfile(cfg, options.profile,
                     [&](const config::Resolution& r) { return cmdSubmit(cfg, r, options); });
}

}  // namespace

const char* const kHelpText =
    "tarnwick \u2014 MORVANE command-line submit\n"
    "\n"
    "  tarnwick --init \"<problem page url>\" [--here]   set up from a problem page (copy from "
    "its CLI popover)\n"
    "  tarnwick <file> [problem] [-l lang] [-y]         submit; problem = letters (contest, A / "
    "aa / ABB) or digits (problemset)\n"
    "  tarnwick printfile <file> [-y]                   print (ICPC/CCPC only)\n"
    "  tarnwick status                                  your recent submissions here\n"
    "  tarnwick info                                    current contest, identity, problems, "
    "languages\n"
    "  tarnwick list | use <name>                       list / switch profiles\n"
    "  tarnwick login | logout                          log in again / forget this profile's "
    "session\n"
    "  tarnwick version\n"
    "\n"
    "  -c <name>  use that profile once     --here  also bind the current folder (.tarnwick)\n"
    "  -l <lang>  language name or id       -y      skip the confirmation (not when the contest "
    "isn't running)\n";

std::string versionLine() {
  // On x86-64 Linux this reads "tarnwick ", the version, then " linux/amd64" and a line end.
  return std::string("tarnwick ") + TARNWICK_VERSION + " " + kOs + "/" + kArch + "\n";
}

namespace {

int runOnce(const std::string& argv0, const std::vector<std::string>& args) {
  auto parsed = parseArgs(args);
  if (!parsed) return fail(parsed.error());
  Options options = std::move(*parsed);
  // Runs after parsing and inserts at the front, so an alias's "printfile" comes before every
  // positional word, even a "help" that -h put first.
  applyAlias(options, argv0);

  // A bare "tarnwick" shows the help and succeeds.
  if (options.rest.empty()) {
    print(kHelpText);
    return 0;
  }

  // The run's home folder, built once here: everything below takes it from the
  // configuration instead of reading the environment.
  auto home = config::homeDir();
  if (!home) return fail(home.error());
  auto cfg = config::loadConfig(*home);
  if (!cfg) return fail(cfg.error());
  // The flush makes the line appear at once, before the run waits.
  cfg->onLockWait = [] {
    print(dim("  another tarnwick run is saving; waiting for it to finish") + "\n");
    flushOutput();
  };

  if (auto err = dispatch(*cfg, options)) return fail(*err);
  return 0;
}

}  // namespace

int run(const std::string& argv0, const std::vector<std::string>& args) {
  const int status = runOnce(argv0, args);
  // A failed run has said so already; one line on standard error is enough.
  if (status != 0) return status;
  // Buffered output may fail only at this flush, as on a full disk; that turns a finished command
  // into status 1.
  if (auto err = finishOutput()) return fail(*err);
  return 0;
}

}  // namespace cli
