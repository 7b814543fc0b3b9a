/*
 * Sends a file to a team contest's print service. The profile kind is checked and the file read
 * under its limit before any client is made; then the session is logged in if needed, the judge
 * must report that printing is offered, a summary of contest, time, identity and file is shown,
 * and unless -y is given the user confirms on a terminal before the text is posted.
 */
#include "cli/print.hpp"

#include "base/text.hpp"
#include "cli/console.hpp"
#include "cli/display.hpp"
#include "cli/login.hpp"
#include "cli/source.hpp"
#include "client/client.hpp"

namespace cli {
namespace {

// Bytes; a larger file is refused by readSource before the judge is contacted.
constexpr std::int64_t kPrintLimit = 16384;

}  // namespace

base::Status cmdPrint(const std::string& home, const config::Profile& profile,
                      const std::string& file, const Options& options) {
  if (profile.kind != config::Kind::Cpc) {
    return base::Error("printing is only available in ICPC/CCPC contests");
  }
  auto src = readSource(file, kPrintLimit);
  if (!src) return src.error();
  auto made = client::newClient(profile, home);
  if (!made) return made.error();
  client::Client& c = *made;
  auto info = ensureLogin(profile, c, 0);
  if (!info) return info.error();
  if (!info->print) return base::Error("printing is not available here");

  FileLine described = fileLine(file, *src);
  print("\n");
  row("contest", std::to_string(info->contestId) + "  " + bold(base::terminalSafe(info->title)));
  row("time", statusLine(*info));
  row("identity", whoLine(info->identity));
  row("print", described.line);
  for (const auto& w : described.warnings) print("  " + yellow("! " + w) + "\n");

  if (!options.yes) {
    // Only a warning: the post is still attempted if the user confirms.
    if (info->status != client::kContestRunning) {
      print("  " + yellow("! the contest is not running; the server will probably refuse") + "\n");
    }
    // Without a terminal the prompt could not be answered, so the command stops instead of
    // printing unconfirmed.
    if (!interactive()) return base::Error("not a terminal; add -y to print without confirmation");
    if (!confirm("Print?", true)) return base::Error("cancelled");
  }

  auto reply = c.post("print_code_ajax", {{"source", {src->text}}});
  if (!reply) return reply.error();
  // The judge's reply message is shown as the result, made terminal-safe.
  print(green("✔ ") + base::terminalSafe(reply->msg) + "\n");
  return base::ok();
}

}  // namespace cli
