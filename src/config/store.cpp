/*
 * Reads config.json into Config and Profile records through json::readRecord, and writes them back
 * through profileValue and serialize. loadConfig keeps the file's bytes, and a copy of current and
 * profiles, as the base for merging. save locks, rereads the file and renames profiles this run
 * added when the disk files them elsewhere (settleNewNames). It then merges three ways
 * (mergeConfigs, mergeProfile), writes atomically and adopts the result in place, so the next save
 * merges only later changes.
 */
#include "config/store.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/files.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "config/address.hpp"
#include "config/binding.hpp"
#include "config/home.hpp"

namespace config {
namespace json = base::json;
using base::Error;
using base::Result;
using base::Status;

namespace {

constexpr base::FileMode kFolderMode = 0700;
constexpr base::FileMode kFileMode = 0600;
// Far above any real configuration: past it the file is not one of ours.
constexpr std::size_t kMaxConfigSize = 8 * 1024 * 1024;

const char* const kNotConfigured =
    "not configured yet: copy the line from a problem page's \"CLI\" popover, e.g. tarnwick "
    "--init \"<problem page url>\"";

// Capped at kMaxConfigSize; errors pass through, and callers tell a missing file apart by
// base::kFileMissing.
Result<std::string> readConfigFile(const std::string& path) {
  return base::readRegularFile(path, kMaxConfigSize);
}

// Null means no languages, and a null entry is skipped, so {".cpp": null} stores nothing for .cpp;
// a value that is not an integer ends the read with its error.
Status readLangMap(const json::Value& v, std::map<std::string, std::int64_t>& out) {
  out.clear();
  if (v.is_null()) return base::ok();
  if (!v.is_object()) return json::typeError("lang", "an object");
  for (const auto& [ext, id] : v.items()) {
    if (id.is_null()) continue;
    std::int64_t value = 0;
    if (auto err = json::readInteger(id, "lang", value)) return err;
    out[ext] = value;
  }
  return base::ok();
}

// Kind is read as a word and built afterwards, so a missing or null "kind" leaves the word empty
// and gives Kind::Other with an empty word.
Status readProfile(json::Value& v, Profile& p) {
  std::string kind;
  Status err =
      json::readRecord(v, {json::text("name", p.name),
                           json::text("server", p.server),
                           json::text("module", p.module),
                           json::integer("cid", p.cid),
                           json::text("kind", kind),
                           json::text("title", p.title),
                           {"lang", [&p](json::Value& m) { return readLangMap(m, p.lang); }},
                           json::list("recent", p.recent)});
  p.kind = Kind(kind);
  return err;
}

Status readProfiles(json::Value& v, std::map<std::string, Profile>& out) {
  out.clear();
  if (v.is_null()) return base::ok();
  if (!v.is_object()) return json::typeError("profiles", "an object");
  for (auto& [name, member] : v.items()) {
    // A null entry stands for no profile; the rest of the program assumes records.
    if (member.is_null()) {
      out.erase(name);
      continue;
    }
    Profile p;
    if (auto err = readProfile(member, p)) return Error("profiles: " + err->message);
    // The key is the name: a hand-edited "name" must not make lookups disagree.
    p.name = name;
    out[name] = std::move(p);
  }
  return base::ok();
}

// A zero cid, an empty title, no languages and no runs are left out of the record; name, server,
// module and kind are written every time.
json::Value profileValue(const Profile& p) {
  json::Value v = json::Value::object();
  v["name"] = p.name;
  v["server"] = p.server;
  v["module"] = p.module;
  if (p.cid != 0) v["cid"] = p.cid;
  v["kind"] = p.kind.word();
  if (!p.title.empty()) v["title"] = p.title;
  if (!p.lang.empty()) {
    json::Value lang = json::Value::object();
    for (const auto& [ext, id] : p.lang) lang[ext] = id;
    v["lang"] = std::move(lang);
  }
  if (!p.recent.empty()) v["recent"] = p.recent;
  return v;
}

// Indexed by Kind::Code, so the order must follow Contest, Problemset, Cpc; Other has no entry and
// keeps its own word.
constexpr std::string_view kKindWords[] = {"contest", "problemset", "cpc"};

constexpr auto kLockNotice = std::chrono::seconds(1);
constexpr auto kLockGiveUp = std::chrono::seconds(10);

bool contains(const std::vector<std::int64_t>& runs, std::int64_t run) {
  return std::find(runs.begin(), runs.end(), run) != runs.end();
}

// One profile that this run added (loaded is null) or changed, merged into the disk's version.
Profile mergeProfile(const Profile* loaded, const Profile& mine, const Profile& disk) {
  Profile out = disk;
  // A member is copied from this run's record when this run added the profile or changed the
  // member since loading; otherwise the disk's value stays. Example: loaded title "old", mine
  // "mine", disk cid 13 gives title "mine" with cid 13.
  auto take = [&](auto member) {
    if (!loaded || mine.*member != loaded->*member) out.*member = mine.*member;
  };
  take(&Profile::name);
  take(&Profile::server);
  take(&Profile::module);
  take(&Profile::cid);
  take(&Profile::kind);
  take(&Profile::title);

  // Only extensions this run set or changed overwrite the disk's; entries found only on disk stay.
  for (const auto& [ext, id] : mine.lang) {
    if (!loaded) {
      out.lang[ext] = id;
      continue;
    }
    auto was = loaded->lang.find(ext);
    if (was == loaded->lang.end() || was->second != id) out.lang[ext] = id;
  }

  // This run's runs that are not in the base come first, in its order, then the disk's, with no
  // repeats, cut to kRecentRuns. Example: loaded {1}, mine {3, 1}, disk {2, 1}: the new run is 3,
  // then 2 and 1 follow, giving {3, 2, 1}.
  std::vector<std::int64_t> recent;
  for (std::int64_t run : mine.recent) {
    if ((!loaded || !contains(loaded->recent, run)) && !contains(recent, run)) {
      recent.push_back(run);
    }
  }
  for (std::int64_t run : disk.recent) {
    if (!contains(recent, run)) recent.push_back(run);
  }
  if (recent.size() > kRecentRuns) recent.resize(kRecentRuns);
  out.recent = std::move(recent);
  return out;
}

}  // namespace

// Matches the three words exactly, case included; any other word, the empty one too, is kept as
// Other.
Kind::Kind(std::string_view word) {
  for (Code code : {Contest, Problemset, Cpc}) {
    if (word == kKindWords[code]) {
      code_ = code;
      return;
    }
  }
  otherWord_ = word;
}

std::string_view Kind::word() const { return code_ == Other ? otherWord_ : kKindWords[code_]; }

// Starts from the disk's profiles and drops those this run loaded and no longer holds. It skips
// those still equal to their loaded record, so the disk's version or absence stands. An added or
// changed profile is merged into the disk's record, or copied whole when the disk lacks it.
Config mergeConfigs(const Config& loaded, const Config& mine, const Config& disk) {
  Config out;
  out.current = mine.current != loaded.current ? mine.current : disk.current;
  out.profiles = disk.profiles;
  for (const auto& [name, before] : loaded.profiles) {
    if (mine.profiles.count(name) == 0) out.profiles.erase(name);
  }
  for (const auto& [name, p] : mine.profiles) {
    auto was = loaded.profiles.find(name);
    const Profile* before = was == loaded.profiles.end() ? nullptr : &was->second;
    if (before && *before == p) continue;
    auto now = out.profiles.find(name);
    if (now == out.profiles.end()) {
      out.profiles.emplace(name, p);
    } else {
      now->second = mergeProfile(before, p, now->second);
    }
  }
  return out;
}

// Lower-casing makes ".CPP" and ".cpp" one entry; the run is not checked for repeats, and runs
// beyond kRecentRuns are dropped from the old end.
void Profile::remember(std::string_view ext, std::int64_t languageId, std::int64_t run) {
  lang[base::toLower(ext)] = languageId;
  recent.insert(recent.begin(), run);
  if (recent.size() > kRecentRuns) recent.resize(kRecentRuns);
}

Result<Profile> parseProfile(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return value.error();
  Profile p;
  if (auto err = readProfile(*value, p)) return *err;
  return p;
}

std::string profileText(const Profile& p) { return json::writeIndented(profileValue(p)); }

// TARNWICK_HOME is taken as it is, with no "tarnwick" appended; only the platform folder gets that
// subfolder.
Result<std::string> homeDir() {
  if (auto home = environmentHome()) return *home;
  auto dir = platformConfigDir();
  if (!dir) return dir.error();
  return base::joinPath(*dir, "tarnwick");
}

Result<Config> parseConfig(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return parsed.error();
  Config cfg;
  auto profiles = [&cfg](json::Value& v) { return readProfiles(v, cfg.profiles); };
  if (auto err =
          json::readRecord(*parsed, {json::text("current", cfg.current), {"profiles", profiles}})) {
    return *err;
  }
  return cfg;
}

// A missing file gives an empty Config with no recorded bytes, so its first save merges and
// writes. Otherwise the bytes, current and profiles are kept as the base that the next save merges
// against.
Result<Config> loadConfig(const std::string& home) {
  const std::string path = base::joinPath(home, "config.json");
  auto data = readConfigFile(path);
  if (!data) {
    if (data.error().is(base::kFileMissing)) {
      Config empty;
      empty.home = home;
      return empty;
    }
    return data.error();
  }
  auto cfg = parseConfig(*data);
  // The reader's message may quote the file's bytes.
  if (!cfg) return Error("config.json: " + base::terminalSafe(cfg.error().message));
  cfg->home = home;
  cfg->diskBytes_ = std::move(*data);
  cfg->loadedCurrent_ = cfg->current;
  cfg->loadedProfiles_ = cfg->profiles;
  return cfg;
}

std::string Config::serialize() const {
  json::Value root = json::Value::object();
  root["current"] = current;
  json::Value all = json::Value::object();
  for (const auto& [name, profile] : profiles) all[name] = profileValue(profile);
  root["profiles"] = std::move(all);
  return json::writeIndented(root);
}

Status Config::save(const std::function<Status()>& beforeWrite) {
  // Nothing changed since this run read or wrote the file: nothing to merge, and
  // no profile is new, so every name is final.
  if (diskBytes_ && *diskBytes_ == serialize()) return beforeWrite ? beforeWrite() : base::ok();
  if (auto err = base::makeDirs(home, kFolderMode)) return err;

  // A lock file that cannot be opened or locked lets the save go on unlocked, as
  // every run did before: a folder that refuses it refuses the temporary file too,
  // and that write reports the error.
  const std::string lockPath = base::joinPath(home, "config.lock");
  auto lock = base::lockFile(lockPath, kFileMode, kLockNotice, kLockGiveUp, onLockWait);
  if (!lock) {
    return Error("gave up after " + std::to_string(kLockGiveUp.count()) +
                 " s waiting for another tarnwick run to release " + base::terminalSafe(lockPath) +
                 "; nothing was saved");
  }
  const std::string path = base::joinPath(home, "config.json");
  auto data = readConfigFile(path);
  if (!data && !data.error().is(base::kFileMissing)) return data.error();

  Config loaded;
  loaded.current = loadedCurrent_;
  loaded.profiles = loadedProfiles_;
  Config merged;
  if (!data) {
    // No file: profiles this run left as loaded are dropped, changed or added ones are written
    // whole, and a current left unchanged becomes empty.
    merged = mergeConfigs(loaded, *this, Config());
  } else if (auto disk = parseConfig(*data)) {
    // Names are settled first so that mergeConfigs pairs this run's added profiles with the disk's
    // under their final names.
    settleNewNames(*disk);
    merged = mergeConfigs(loaded, *this, *disk);
  } else {
    // Nothing of it can be kept: this run's configuration replaces it.
    merged.current = current;
    merged.profiles = profiles;
  }
  // An error here returns before adopt, so the base is as it was, and the profiles this run added
  // still count as added at the next save.
  if (beforeWrite) {
    if (auto err = beforeWrite()) return err;
  }
  std::string bytes = merged.serialize();
  // When the file already holds these bytes the write is skipped, but adopt still takes the other
  // run's changes in.
  if (!data || *data != bytes) {
    // Saves are made under the lock, so a temporary file found now is one that a
    // killed run left; it may hold an old configuration.
    if (lock->held()) base::removeStaleTemporaries(path);
    if (auto err = base::writeFileAtomic(path, bytes, kFileMode)) return err;
  }
  adopt(merged);
  diskBytes_ = std::move(bytes);
  return base::ok();
}

// Names are collected first because the loop below rekeys the map. A name stays when the disk
// lacks it or holds the same place under it. Otherwise the profile moves to the first disk profile
// of its place that is not already a name here, else to a name free in both maps.
void Config::settleNewNames(const Config& disk) {
  std::vector<std::string> added;
  for (const auto& [name, p] : profiles) {
    if (loadedProfiles_.count(name) == 0) added.push_back(name);
  }
  for (const std::string& name : added) {
    const Profile& p = profiles.at(name);
    auto same = disk.profiles.find(name);
    if (same != disk.profiles.end() && samePlace(same->second, p)) continue;
    // Another run filed this place first: join its profile, as profileFor would have.
    std::string target;
    for (const auto& [theirs, q] : disk.profiles) {
      if (samePlace(q, p) && profiles.count(theirs) == 0) {
        target = theirs;
        break;
      }
    }
    if (target.empty()) {
      if (same == disk.profiles.end()) continue;
      target = newProfileName(p.server, p.cid, [&](const std::string& n) {
        return disk.profiles.count(n) != 0 || profiles.count(n) != 0;
      });
    }
    // Moved, not copied: the record stays where commands hold it.
    auto node = profiles.extract(name);
    node.key() = target;
    node.mapped().name = target;
    profiles.insert(std::move(node));
    // current follows the rename only when this run set it, not when it held that name since
    // loading.
    if (current == name && current != loadedCurrent_) current = target;
  }
}

void Config::adopt(const Config& merged) {
  current = merged.current;
  // A profile the disk no longer has stays in memory (a command may hold it) and
  // in the base, so as long as this run leaves it alone the next merge drops it again.
  for (const auto& [name, p] : merged.profiles) profiles[name] = p;
  loadedCurrent_ = current;
  loadedProfiles_ = profiles;
}

// Scans in name order, so the first matching name wins; the returned reference survives saves
// because renames move the map node and adopt assigns into existing records.
Profile& Config::profileFor(const std::string& server, const std::string& module, std::int64_t cid,
                            const Kind& kind) {
  Profile place;
  place.server = server;
  place.module = module;
  place.cid = cid;
  place.kind = kind;
  for (auto& entry : profiles) {
    if (samePlace(entry.second, place)) return entry.second;
  }

  const std::string name =
      newProfileName(server, cid, [this](const std::string& n) { return profiles.count(n) != 0; });
  place.name = name;
  return profiles[name] = std::move(place);
}

// profileFor may add a profile in memory for the binding's place, and an empty title is filled
// from the binding. A current that names no profile falls through to the not-configured error.
Result<Resolution> Config::resolve(const std::string& name) {
  if (!name.empty()) {
    auto it = profiles.find(name);
    if (it == profiles.end()) {
      return Error("no profile " + base::quote(name) + " (see: tarnwick list)");
    }
    return Resolution{&it->second, "-c", std::nullopt};
  }
  if (auto binding = dirProfile()) {
    const Profile& b = binding->profile;
    Profile& p = profileFor(b.server, b.module, b.cid, b.kind);
    if (p.title.empty()) p.title = b.title;
    std::string source = binding->path;
    return Resolution{&p, std::move(source), std::move(binding)};
  }
  if (!current.empty()) {
    auto it = profiles.find(current);
    if (it != profiles.end()) return Resolution{&it->second, "current", std::nullopt};
  }
  return Error(kNotConfigured);
}

std::string hostTag(std::string_view server) {
  auto url = base::parseUrl(server);
  if (!url) return "server";
  if (!url->hasAuthority) return "";
  return url->host;
}

}  // namespace config
