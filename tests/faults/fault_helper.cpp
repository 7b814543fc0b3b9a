// A test-only program for the fault tests.
//   fault_helper save-config         saves smallConfig and largeConfig in turn into
//                                    $TARNWICK_HOME/config.json until killed
//   fault_helper save-cookies PATH   writes smallJar and largeJar in turn to PATH until killed
//   fault_helper exec [--umask OCTAL] [--fsize BYTES] [--uid UID] -- PROGRAM ARGS...
//                                    runs PROGRAM with that umask, a file size limit (SIGXFSZ
//                                    ignored, so a write past it fails with EFBIG as on a full
//                                    disk) and, from root, as that user and group
// The save loops write one byte to stdout once the first save is done, so a test
// kills them while they save, never before they started.

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/cookies.hpp"
#include "config/store.hpp"
#include "faults/contents.hpp"

namespace {

void started() {
  const char byte = 's';
  if (::write(STDOUT_FILENO, &byte, 1) != 1) std::_Exit(3);
}

int saveConfigs() {
  const config::Config contents[] = {faults::largeConfig(), faults::smallConfig()};
  // Loaded first, so that each save replaces every profile of the other content.
  auto home = config::homeDir();
  if (!home) {
    std::fprintf(stderr, "%s\n", home.error().message.c_str());
    return 1;
  }
  auto loaded = config::loadConfig(*home);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().message.c_str());
    return 1;
  }
  config::Config cfg = std::move(*loaded);
  for (unsigned long i = 0;; ++i) {
    const config::Config& next = contents[i % 2];
    cfg.current = next.current;
    cfg.profiles = next.profiles;
    if (auto err = cfg.save()) {
      std::fprintf(stderr, "%s\n", err->message.c_str());
      return 1;
    }
    if (i == 0) started();
  }
}

int saveCookies(const std::string& path) {
  const client::CookieMap jars[] = {faults::largeJar(), faults::smallJar()};
  for (unsigned long i = 0;; ++i) {
    client::writeCookieFile(path, jars[i % 2]);
    if (i == 0) started();
  }
}

int execWith(int argc, char** argv) {
  int i = 2;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
    if (i + 1 >= argc) return 2;
    const std::string option = argv[i];
    const char* value = argv[i + 1];
    if (option == "--umask") {
      ::umask(static_cast<mode_t>(std::strtoul(value, nullptr, 8)));
    } else if (option == "--fsize") {
      const rlim_t bytes = std::strtoull(value, nullptr, 10);
      const struct rlimit limit { bytes, bytes };
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
      ::signal(SIGXFSZ, SIG_IGN);  // an ignored signal stays ignored across exec
    } else if (option == "--uid") {
      const auto id = static_cast<uid_t>(std::strtoul(value, nullptr, 10));
      if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) return 2;
    } else {
      return 2;
    }
  }
  if (i + 1 >= argc) return 2;
  ::execv(argv[i + 1], argv + i + 1);
  std::perror(argv[i + 1]);
  return 127;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "save-config") return saveConfigs();
  if (mode == "save-cookies" && argc == 3) return saveCookies(argv[2]);
  if (mode == "exec") return execWith(argc, argv);
  std::fprintf(stderr,
               "usage: fault_helper save-config | save-cookies PATH | exec ... -- PROGRAM\n");
  return 2;
}
