#include "config/binding.hpp"

#include "base/files.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"

namespace config {
using base::Error;
using base::Result;

namespace {

// A binding is a handful of short members; anything bigger is not ours.
constexpr std::size_t kMaxBindingSize = 64 * 1024;
constexpr base::FileMode kBindingMode = 0644;

std::optional<Profile> readBinding(const std::string& path) {
  // Someone else's file in a shared folder (or their link to a file of ours) must
  // not redirect commands and password prompts to another server, and a FIFO or
  // device must never block or feed us endlessly.
  auto bytes = base::readRegularFile(path, kMaxBindingSize, base::Owner::UserOrRoot);
  if (!bytes) return std::nullopt;
  auto p = parseProfile(*bytes);
  if (!p || p->server.empty()) return std::nullopt;
  return std::move(*p);
}

// The profile's place and title only: languages and runs stay in config.json.
std::string bindingText(Profile p) {
  p.lang.clear();
  p.recent.clear();
  return profileText(p);
}

}  // namespace

std::optional<Binding> dirProfile() {
  auto wd = base::workingDir();
  if (!wd) return std::nullopt;
  for (std::string dir = *wd;;) {
    std::string path = base::joinPath(dir, kBindingFile);
    if (auto p = readBinding(path)) return Binding{std::move(path), std::move(*p)};
    std::string parent = base::parentDir(dir);
    if (parent == dir) return std::nullopt;
    dir = std::move(parent);
  }
}

Result<std::string> writeDirProfile(const Profile& profile) {
  auto wd = base::workingDir();
  if (!wd) return wd.error();
  std::string path = base::joinPath(*wd, kBindingFile);
  if (auto err = base::writeFileInPlace(path, bindingText(profile), kBindingMode)) return *err;
  return path;
}

}  // namespace config
