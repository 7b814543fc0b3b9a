#include "cli/resolve.hpp"

namespace cli {

base::Status withProfile(config::Config& cfg, const std::string& profileName,
                         const ProfileHandler& handler) {
  const std::size_t known = cfg.profiles.size();
  auto resolved = cfg.resolve(profileName);
  if (!resolved) return resolved.error();
  // A profile the binding brought in is filed at once, so that the name the
  // handler shows is the one it keeps when another run files that name too. A
  // failure here is reported by the save after the handler.
  if (cfg.profiles.size() != known) (void)cfg.save();
  base::Status handlerErr = handler(*resolved);
  base::Status saveErr = cfg.save();
  return handlerErr ? handlerErr : saveErr;
}

}  // namespace cli
