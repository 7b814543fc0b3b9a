#include "support/tempdir.hpp"

#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

namespace support {
namespace {

namespace fs = std::filesystem;

// Gives the owner full access to every folder below `dir`, so that remove_all can get in.
void unlockTree(const fs::path& dir) noexcept {
  std::error_code ec;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) unlockTree(it->path());
  }
}

}  // namespace

TempDir::TempDir() {
  // The system's folder for temporary files ($TMPDIR here, %TEMP% on Windows), and a name no
  // other test takes: create_directory fails on a name that exists.
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) throw std::system_error(ec, "temporary folder");
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "tarnwick-test-%08llx",
                  static_cast<unsigned long long>(random() & 0xffffffffULL));
    const fs::path candidate = base / name;
    if (fs::create_directory(candidate, ec)) {
      fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
      fs::path canonical = fs::canonical(candidate, ec);
      path_ = ec ? candidate.string() : canonical.string();
      return;
    }
    if (ec) throw std::system_error(ec, "create " + candidate.string());
  }
  throw std::system_error(std::make_error_code(std::errc::file_exists), "temporary folder");
}

TempDir::~TempDir() { remove(); }

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void TempDir::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  if (ec) {
    // A test may have taken away write or search permission somewhere below.
    unlockTree(path_);
    fs::remove_all(path_, ec);
  }
  path_.clear();
}

}  // namespace support
