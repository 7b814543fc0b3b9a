/*
 * Commands over the stored profiles. cmdInit parses a problem page address into server, module,
 * contest and kind, takes the matching profile from the configuration and makes it current, checks
 * that the judge answers and stores its title, then saves and logs in without forcing. cmdList
 * prints every profile, marking the current one and the one the folder binding points at. cmdUse
 * switches the current profile by name and saves.
 */
#include "cli/profiles.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "cli/console.hpp"
#include "cli/display.hpp"
#include "cli/login.hpp"
#include "client/client.hpp"
#include "config/address.hpp"
#include "config/binding.hpp"

namespace cli {

base::Status cmdInit(config::Config& cfg, const std::vector<std::string>& args,
                     const Options& options) {
  if (args.size() != 1) return base::Error("usage: tarnwick --init \"<problem page url>\"");
  // The address alone decides server, module, contest id and kind of the profile.
  auto place = config::ParseInitURL(args[0]);
  if (!place) return place.error();

  // Nothing reaches the disk before the judge has answered: on failure the new
  // profile and the new current choice are simply dropped with this run.
  config::Profile& profile = cfg.profileFor(place->server, place->module, place->cid, place->kind);
  cfg.current = profile.name;
  auto made = client::newClient(profile, cfg.home);
  if (!made) return made.error();
  // The judge must answer before the save; a failure here returns with nothing written.
  auto info = made->info(0);
  if (!info) return info.error();
  profile.title = info->title;

  // Shown and bound from inside the save, under its lock: the profile has its
  // final name by then, also when another run filed the same name meanwhile.
  auto announce = [&]() -> base::Status {
    print(green("✔ ") + "profile " + bold(base::terminalSafe(profile.name)) + " is now current\n");
    // A problemset profile has no contest to describe, so only its server is shown.
    if (profile.kind == config::Kind::Problemset) {
      row("server", base::terminalSafe(profile.server) + "  (problemset)");
    } else {
      row("contest",
          std::to_string(info->contestId) + "  " + bold(base::terminalSafe(info->title)));
      row("time", statusLine(*info));
    }
    // The folder binding is written inside the save's callback, so it names the profile as filed.
    if (options.here) {
      auto written = config::writeDirProfile(profile);
      if (!written) return written.error();
      print(dim("  bound this folder: " + base::terminalSafe(*written)) + "\n");
    }
    return base::ok();
  };
  if (auto err = cfg.save(announce)) return err;
  // Not forced: a session that is already usable is only reported.
  return cmdLogin(cfg.home, profile, false);
}

void cmdList(const config::Config& cfg) {
  if (cfg.profiles.empty()) {
    print("no profiles yet; run tarnwick --init \"<problem page url>\"\n");
    return;
  }
  // Looked up once for the whole list; at most the profiles at the bound place get the folder
  // mark.
  const auto binding = config::dirProfile();
  // std::map keeps the names in byte order already.
  for (const auto& [name, p] : cfg.profiles) {
    // Name padded to 14 and kind to 10 columns keep the list aligned; longer values push the
    // columns right.
    std::string line = name == cfg.current ? green("★ ") : "  ";
    line += base::padRight(base::terminalSafe(name), 14);
    line += ' ';
    line += base::padRight(base::terminalSafe(p.kind.word()), 10);
    line += ' ';
    line += base::terminalSafe(config::hostTag(p.server));
    line += "  ";
    line += base::terminalSafe(p.title);
    // Modules are ignored in the comparison, so a binding matches by server and contest alone.
    if (binding && config::samePlace(binding->profile, p, config::Modules::Ignored)) {
      line += yellow("  (this folder)");
    }
    line += '\n';
    print(line);
  }
}

base::Status cmdUse(config::Config& cfg, const std::vector<std::string>& args) {
  if (args.size() != 1) return base::Error("usage: tarnwick use <name>   (see tarnwick list)");
  const std::string& word = args[0];
  std::string name;
  // An exact name wins; otherwise "7" finds "c7", the name a contest profile carries.
  if (cfg.profiles.count(word)) {
    name = word;
  } else if (cfg.profiles.count("c" + word)) {
    name = "c" + word;
  } else {
    return base::Error("no profile " + base::quote(word) + " (see tarnwick list)");
  }
  cfg.current = name;
  // Saved before anything is printed, so a failed save reports no switch.
  if (auto err = cfg.save()) return err;
  print(green("✔ ") + "current profile: " + bold(base::terminalSafe(name)) + "  " +
        base::terminalSafe(cfg.profiles.at(name).title) + "\n");
  // The change still holds elsewhere; inside a bound folder the binding takes its place.
  if (auto binding = config::dirProfile()) {
    print(yellow("  note: " + base::terminalSafe(binding->path) +
                 " overrides this inside the folder") +
          "\n");
  }
  return base::ok();
}

}  // namespace cli
