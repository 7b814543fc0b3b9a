#include "config/store.hpp"

#include <cstdlib>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/url.hpp"

namespace config {
namespace json = base::json;
using base::Error;
using base::Result;
using base::Status;

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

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

Status readProfile(const json::Value& v, Profile& p) {
  return json::readRecord(
      v, {json::text("name", p.name), json::text("server", p.server),
          json::text("module", p.module), json::integer("cid", p.cid), json::text("kind", p.kind),
          json::text("title", p.title),
          {"lang", [&p](const json::Value& m) { return readLangMap(m, p.lang); }},
          json::list("recent", p.recent)});
}

Status readProfiles(const json::Value& v, std::map<std::string, Profile>& out) {
  out.clear();
  if (v.is_null()) return base::ok();
  if (!v.is_object()) return json::typeError("profiles", "an object");
  for (const auto& [name, member] : v.items()) {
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

json::Value profileValue(const Profile& p) {
  json::Value v = json::Value::object();
  v["name"] = p.name;
  v["server"] = p.server;
  v["module"] = p.module;
  if (p.cid != 0) v["cid"] = p.cid;
  v["kind"] = p.kind;
  if (!p.title.empty()) v["title"] = p.title;
  if (!p.lang.empty()) {
    json::Value lang = json::Value::object();
    for (const auto& [ext, id] : p.lang) lang[ext] = id;
    v["lang"] = std::move(lang);
  }
  if (!p.recent.empty()) v["recent"] = p.recent;
  return v;
}

Result<std::string> platformConfigDir() {
#if defined(_WIN32)
  const char* appData = std::getenv("AppData");
  if (!appData || !*appData) return Error("%AppData% is not defined");
  return std::string(appData);
#elif defined(__APPLE__)
  const char* home = std::getenv("HOME");
  if (!home || !*home) return Error("$HOME is not defined");
  return base::joinPath(home, "Library/Application Support");
#else
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return Error("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return base::joinPath(home, ".config");
#endif
}

}  // namespace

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

Result<std::string> homeDir() {
  const char* home = std::getenv("TARNWICK_HOME");
  if (home && *home) return std::string(home);
  auto dir = platformConfigDir();
  if (!dir) return dir.error();
  return base::joinPath(*dir, "tarnwick");
}

Result<Config> parseConfig(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return parsed.error();
  Config cfg;
  auto profiles = [&cfg](const json::Value& v) { return readProfiles(v, cfg.profiles); };
  if (auto err =
          json::readRecord(*parsed, {json::text("current", cfg.current), {"profiles", profiles}})) {
    return *err;
  }
  return cfg;
}

Result<Config> loadConfig() {
  auto home = homeDir();
  if (!home) return home.error();
  const std::string path = base::joinPath(*home, "config.json");
  bool notFound = false;
  auto data = base::readFile(path, std::nullopt, &notFound);
  if (!data) {
    if (notFound) return Config();
    return data.error();
  }
  auto cfg = parseConfig(*data);
  if (!cfg) return Error("config.json: " + cfg.error().message);
  cfg->diskBytes_ = std::move(*data);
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

Status Config::save() {
  auto home = homeDir();
  if (!home) return home.error();
  std::string bytes = serialize();
  if (diskBytes_ && *diskBytes_ == bytes) return base::ok();
  if (auto err = base::makeDirs(*home, kFolderMode)) return err;
  if (auto err = base::writeFileAtomic(base::joinPath(*home, "config.json"), bytes, kFileMode)) {
    return err;
  }
  diskBytes_ = std::move(bytes);
  return base::ok();
}

std::string hostTag(std::string_view server) {
  auto url = base::parseUrl(server);
  if (!url) return "server";
  if (!url->hasAuthority) return "";
  return url->host;
}

}  // namespace config
