/*
 * Finds the configuration folder on POSIX systems: TARNWICK_HOME when set and not empty, else the
 * platform's folder, or an error when neither that nor $HOME is known.
 */
#include "config/home.hpp"

#include <cstdlib>

#include "base/fs.hpp"

namespace config {

std::optional<std::string> environmentHome() {
  const char* home = std::getenv("TARNWICK_HOME");
  if (home && *home) return std::string(home);
  return std::nullopt;
}

base::Result<std::string> platformConfigDir() {
#if defined(__APPLE__)
  const char* home = std::getenv("HOME");
  if (!home || !*home) return base::Error("$HOME is not defined");
  return base::joinPath(home, "Library/Application Support");
#else
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Only an absolute XDG_CONFIG_HOME counts; a relative one falls back to $HOME/.config.
  if (xdg && xdg[0] == '/') return std::string(xdg);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return base::Error("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return base::joinPath(home, ".config");
#endif
}

}  // namespace config
