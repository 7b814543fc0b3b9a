#pragma once
// The configuration kept between runs: named profiles, each one place to submit
// to on one judge, and which of them is current. Stored as config.json in the
// program's home folder.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace config {

inline constexpr std::size_t kRecentRuns = 20;

// The judge's main module: its user login, and the problem set of its team contests.
inline constexpr const char* kMainModule = "morvane";

// What a profile's place is. Files keep it as a word; a word this program does
// not know (or none at all) is kept as it was written, shown as it is, and
// otherwise served the way a contest is.
class Kind {
 public:
  enum Code { Contest, Problemset, Cpc, Other };

  // No word at all, as in a profile made in memory before its place is known.
  Kind() = default;
  Kind(Code code) : code_(code) {}  // NOLINT: implicit by design
  // The kind a file's word names: "contest", "problemset" or "cpc", exactly;
  // literals may stand for kinds the way the file writes them.
  Kind(std::string_view word);                              // NOLINT: implicit by design
  Kind(const char* word) : Kind(std::string_view(word)) {}  // NOLINT

  Code code() const { return code_; }
  // The word a file keeps for it.
  std::string_view word() const;

  bool operator==(const Kind&) const = default;
  bool operator==(Code code) const { return code_ == code; }

 private:
  Code code_ = Other;
  std::string otherWord_;  // the word as read, when code_ is Other
};

struct Profile {
  std::string name;
  std::string server;  // scheme://host[:port], no path
  std::string module;
  std::int64_t cid = 0;
  Kind kind;
  std::string title;
  std::map<std::string, std::int64_t> lang;  // lower-case extension -> language id
  std::vector<std::int64_t> recent;          // newest first

  // Remembers the language chosen for an extension and puts the run in front.
  void remember(std::string_view ext, std::int64_t languageId, std::int64_t run);

  bool operator==(const Profile&) const = default;
};

// A folder binding as found: its `.tarnwick` file and the profile it names.
struct Binding {
  std::string path;  // full path of the file, also used as the profile's source text
  Profile profile;   // as read from the file; only its place and title are used
};

// The profile a command acts on and where it came from: "-c", the full path of
// the folder binding, or "current".
struct Resolution {
  Profile* profile = nullptr;
  std::string source;
  std::optional<Binding> binding;  // the binding it came from, if it did
};

class Config {
 public:
  std::string current;
  std::map<std::string, Profile> profiles;

  // The same place, title, languages and runs; what was on disk does not count.
  bool operator==(const Config& other) const {
    return current == other.current && profiles == other.profiles;
  }

  // Writes config.json in the home folder. Runs that overlap (one polling a
  // verdict while another submits) must not undo each other: under a lock on
  // config.lock the file is read again and this run's changes since it loaded
  // (or last saved) are merged into it with mergeConfigs, which then becomes
  // what this run holds. A profile this run added takes another name first when
  // the file holds that name for another place (see settleNewNames), so renames
  // happen here and references into `profiles` stay valid. The write is skipped
  // when the file already has the bytes. A file that no longer parses is
  // replaced by this run's configuration. When another run holds the lock, the
  // save waits: after a second it calls onLockWait, after ten it gives up with
  // an error naming config.lock and writes nothing.
  //
  // `beforeWrite`, when given, runs under the lock once the names are final and
  // before the write, so that what it shows or writes names profiles as the file
  // will; its error is returned and the file is left as it was.
  base::Status save(const std::function<base::Status()>& beforeWrite = {});

  // The folder config.json lives in, from the run's context (loadConfig sets it).
  std::string home;

  // Told once when a save has waited a moment for another run's lock; the
  // console shows it (this unit prints nothing itself). May be empty.
  std::function<void()> onLockWait;

  // The file form: members in field order, map keys in byte order, two-space layout.
  std::string serialize() const;

  // The stored profile for a place (the first by name when several match),
  // created and filed under a fresh name when none matches. Never replaces a
  // stored profile and never changes `current`.
  Profile& profileFor(const std::string& server, const std::string& module, std::int64_t cid,
                      const Kind& kind);

  // The profile a command acts on: the one named by `name` (the -c value), else
  // the nearest folder binding's, else the current one. A binding may add a
  // profile in memory.
  base::Result<Resolution> resolve(const std::string& name);

 private:
  friend base::Result<Config> loadConfig(const std::string& home);
  // Takes a merged configuration in: profiles are assigned in place, so the
  // references that commands hold into `profiles` stay valid.
  void adopt(const Config& merged);
  // Gives each profile this run added the name it keeps in the file: the name
  // under which `disk` already holds its place, as profileFor would have found
  // it; else its own, unless `disk` holds that for another place, then the next
  // free name by profileFor's rule. `current` follows when this run set it.
  void settleNewNames(const Config& disk);

  std::optional<std::string> diskBytes_;  // what this run last read or wrote
  // The configuration as this run loaded or last saved it: the base of the merge.
  std::string loadedCurrent_;
  std::map<std::string, Profile> loadedProfiles_;
};

// What a save writes when the file holds `disk` and this run changed `loaded`
// into `mine`. `current` is mine if this run changed it, else the disk's. A
// profile this run left as it was (or never had) is the disk's, or absent with
// it; one this run removed is absent. A profile this run added or changed takes
// the fields this run changed, the disk's for the rest, with `recent` being this
// run's new runs in front of the disk's list (no duplicates, at most 20) and
// `lang` the disk's entries with this run's changed ones on top; when the disk
// no longer has the profile, this run's version is taken whole.
Config mergeConfigs(const Config& loaded, const Config& mine, const Config& disk);

// A single profile record in the form config.json keeps it in, read by the same
// rules; a folder binding uses this form too.
base::Result<Profile> parseProfile(std::string_view text);
std::string profileText(const Profile& p);

// TARNWICK_HOME when set and not empty, else the platform's configuration folder
// joined with "tarnwick". The run builds it once and hands it down.
base::Result<std::string> homeDir();

// The configuration a config.json text holds; "null" is an empty one. Errors
// carry the reader's message alone.
base::Result<Config> parseConfig(std::string_view text);

// A missing config.json is an empty configuration; malformed content gives
// "config.json: <reader message>".
base::Result<Config> loadConfig(const std::string& home);

// The host of a server address as written, with its port; "server" when the
// address does not parse, empty when it has no host part.
std::string hostTag(std::string_view server);

}  // namespace config
