#include "cli/info.hpp"

#include "base/text.hpp"
#include "cli/console.hpp"
#include "cli/display.hpp"
#include "client/client.hpp"

namespace cli {

base::Status cmdInfo(const std::string& home, const config::Profile& profile,
                     const std::string& source) {
  auto made = client::newClient(profile, home);
  if (!made) return made.error();
  auto info = made->info(0);
  if (!info) return info.error();

  // The name, server and kind come from files, the source is a folder's path.
  row("profile", base::terminalSafe(profile.name) + dim("  (" + base::terminalSafe(source) + ")"));
  row("server", base::terminalSafe(profile.server));
  if (profile.kind != config::Kind::Problemset) {
    row("contest", std::to_string(info->contestId) + "  " + bold(base::terminalSafe(info->title)) +
                       "  " + dim("[" + base::terminalSafe(profile.kind.word()) + "]"));
    row("time", statusLine(*info));
  }
  row("identity", whoLine(info->identity));
  if (!info->problems.empty()) {
    // Written piece by piece: a contest's list can run to megabytes, and a line
    // built whole would hold all of it a second time.
    rowLabel("problems");
    bool first = true;
    for (const auto& p : info->problems) {
      if (!first) print("  \u00b7  ");
      first = false;
      print(bold(base::terminalSafe(p.label)) + " " + base::terminalSafe(p.title));
    }
    print("\n");
  }
  if (!info->languages.empty()) {
    std::string line;
    for (const auto& l : info->languages) {
      if (!line.empty()) line += ' ';
      line += base::terminalSafe(l.name) + "(" + std::to_string(l.id) + ")";
    }
    row("languages", line);
  }
  if (info->print) row("print", "tarnwick printfile <file>");
  return base::ok();
}

}  // namespace cli
