/*
 * Submits a source file. The problem comes from the arguments or the file name, a numeric problem
 * may move the work to the problemset profile, and a client logs in. Contest rules and the
 * language are then checked, and a summary is shown for confirmation. Once the judge has the form,
 * Ctrl-C is held off, the language and run are stored in the profile, and the config is saved
 * before the verdict is polled, so the run number survives an interrupted poll.
 */
#include "cli/submit.hpp"

#include "base/fs.hpp"
#include "base/text.hpp"
#include "cli/console.hpp"
#include "cli/display.hpp"
#include "cli/login.hpp"
#include "cli/poll.hpp"
#include "cli/source.hpp"
#include "client/client.hpp"
#include "config/address.hpp"
#include "parse/language.hpp"
#include "parse/reference.hpp"

namespace cli {
namespace {

// Handed to readSource as its size limit for the source file.
constexpr std::int64_t kSourceLimit = 65536;

constexpr const char* kInterruptedSubmission =
    "submission interrupted; the judge may have received it, so check the contest's status "
    "page before submitting again";

// A second positional argument names the problem outright; otherwise it is inferred from the file
// name. Only the no-problem-in-name failure is replaced, by a hint showing how to give the
// problem. rest[0] must exist.
base::Result<parse::ProblemRef> problemFor(const Options& options) {
  const std::string& file = options.rest[0];
  if (options.rest.size() >= 2) return parse::ParseProblemArg(options.rest[1]);
  auto ref = parse::InferProblem(file);
  if (!ref && ref.error().is(parse::errNoProblemInName)) {
    return base::Error("cannot tell the problem from " + base::quote(base::baseName(file)) +
                       "; give it: tarnwick " + base::terminalSafe(file) +
                       " B   (or 1001 for the problemset)");
  }
  return ref;
}

// The contest's checks, in order; on success the letters become the label as the
// judge writes it and the title is filled in.
base::Status checkContest(const client::Info& info, std::string& label, std::string& title) {
  // The checks go from the contest's state to the account's standing, and the first one that fails
  // is the one reported.
  const std::string contestTitle = base::terminalSafe(info.title);
  if (info.status == client::kNotStarted) {
    return base::Error("contest " + contestTitle + " has not started yet (" + statusLine(info) +
                       ")");
  }
  if (info.status == client::kEnded) {
    return base::Error("contest " + contestTitle + " has ended; submissions are closed");
  }
  // A missing identity and one that has not joined fail alike; staff are refused, and so is a team
  // with any hold text.
  if (!info.identity || !info.identity->joined) {
    return base::Error("this account has no access to contest " + contestTitle);
  }
  if (info.identity->staff) {
    return base::Error("contest staff accounts cannot submit; log in with a team account");
  }
  if (!info.identity->hold.empty()) {
    return base::Error("this team is on hold in this contest; ask the judges");
  }
  // Matching ignores case, and if labels repeat the last match wins.
  const client::ProblemEntry* match = nullptr;
  for (const auto& p : info.problems) {
    if (base::equalFold(p.label, label)) match = &p;
  }
  if (!match) {
    std::string labels;
    for (const auto& p : info.problems) {
      if (!labels.empty()) labels += ' ';
      labels += base::terminalSafe(p.label);
    }
    return base::Error("no problem " + label + " in this contest (has: " + labels + ")");
  }
  // The judge's spelling replaces the user's, so a typed b is sent as the contest writes it, for
  // example B.
  label = match->label;
  title = match->title;
  return base::ok();
}

}  // namespace

base::Status cmdSubmit(config::Config& cfg, const config::Resolution& resolved,
                       const Options& options) {
  config::Profile& startProfile = *resolved.profile;
  const std::string& file = options.rest[0];
  auto problem = problemFor(options);
  if (!problem) return problem.error();

  auto src = readSource(file, kSourceLimit);
  if (!src) return src.error();

  std::vector<std::string> notes;
  // A note is shown when the profile came from a binding that differs from the global current
  // profile.
  if (resolved.binding && cfg.current != startProfile.name) {
    notes.push_back("using " + base::terminalSafe(startProfile.name) + " from " +
                    base::terminalSafe(resolved.binding->path) + " (global current is " +
                    base::terminalSafe(cfg.current) + ")");
  }

  config::Profile* profile = &startProfile;
  // A numeric problem belongs to the problemset, so a contest profile hands over to its problemset
  // profile; a contest letter under a problemset profile is refused.
  if (!problem->IsContest()) {
    config::Profile& problemset = config::problemsetProfileFor(cfg, startProfile);
    if (&problemset != &startProfile) {
      notes.push_back("numeric problem \u2192 problemset on " +
                      base::terminalSafe(config::hostTag(startProfile.server)) + ", not contest " +
                      base::terminalSafe(startProfile.name));
      profile = &problemset;
    }
  } else if (startProfile.kind == config::Kind::Problemset) {
    return base::Error("problem " + problem->letter +
                       " is a contest letter, but the current profile is the problemset; run "
                       "tarnwick use <contest> or --init a contest problem page");
  }

  auto made = client::newClient(*profile, cfg.home);
  if (!made) return made.error();
  client::Client& c = *made;
  // For a problemset problem its number goes to ensureLogin, and the returned info's problem
  // supplies the title below; a contest passes 0.
  auto info = ensureLogin(*profile, c, problem->IsContest() ? 0 : problem->numeric);
  if (!info) return info.error();

  // For a contest, checkContest later replaces this with the judge's spelling of the label.
  std::string label = problem->String();
  std::string title;
  if (problem->IsContest()) {
    if (auto err = checkContest(*info, label, title)) return err;
  } else if (info->problem) {
    title = info->problem->title;
  }

  const std::string ext = base::extension(file);
  // The remembered language is looked up by the lower-cased extension, so .CPP and .cpp find the
  // same entry; -1 means nothing is remembered.
  auto remembered = profile->lang.find(base::toLower(ext));
  auto pick = parse::PickLanguage(file, options.lang,
                                  remembered == profile->lang.end() ? -1 : remembered->second,
                                  info->languages);
  if (!pick) return pick.error();
  std::string tail;
  // Two or more candidates mean the choice was ambiguous enough to list them and point at -l.
  if (pick->candidates.size() >= 2) {
    std::string names;
    for (const auto& l : pick->candidates) {
      if (!names.empty()) names += ", ";
      names += base::terminalSafe(l.name);
    }
    tail = dim("  (also: " + names + "; pick with -l)");
  }

  // Warnings about the file join the notes, so they print after the summary rows.
  FileLine described = fileLine(file, *src);
  for (auto& w : described.warnings) notes.push_back(std::move(w));

  print("\n");
  row("server", base::terminalSafe(profile->server));
  if (problem->IsContest()) {
    row("contest", std::to_string(info->contestId) + "  " + bold(base::terminalSafe(info->title)));
    row("time", statusLine(*info));
  } else {
    row("where", "problemset");
  }
  row("identity", whoLine(info->identity));
  row("problem", bold(base::terminalSafe(label)) + "  " + base::terminalSafe(title));
  row("language", bold(base::terminalSafe(pick->language.name)) + tail);
  row("file", described.line);
  for (const auto& note : notes) print("  " + yellow("! " + note) + "\n");

  // Without -y a confirmation is required, and input that is not a terminal fails rather than
  // submitting unasked.
  if (!options.yes) {
    if (!interactive()) return base::Error("not a terminal; add -y to submit without confirmation");
    if (!confirm("Submit?", true)) return base::Error("cancelled");
  }

  // Flushed so the whole summary is on screen before the network exchange starts.
  flushOutput();
  // The immediately called lambda confines the InterruptNote to the submit exchange; a Ctrl-C
  // during it prints the warning and ends the process as usual.
  auto run = [&] {
    // Once the form has left, only the judge knows whether it took it.
    InterruptNote note("\n" + yellow("! ") + kInterruptedSubmission + "\n");
    auto submitted = c.submit(label, pick->language.id, src->text);
    // The run exists now: a Ctrl-C before the poll listens must not end the command.
    if (submitted) holdInterrupts();
    return submitted;
  }();
  if (!run) return run.error();
  // Records the extension's language and the new run in the profile before anything else can fail.
  profile->remember(ext, pick->language.id, *run);
  // Saved at once, so the run is kept even if the verdict is never seen; a
  // failure here is reported by the save after the command.
  (void)cfg.save();
  print(green("\u2714") + " submitted, run #" + std::to_string(*run) + "\n");
  flushOutput();
  // Follows the run's verdict with the same client and its session.
  return poll(c, *run);
}

}  // namespace cli
