#include "config/binding.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.hpp"
#include "base/text.hpp"

namespace config {
using base::Error;
using base::Result;
using base::Status;

namespace {

// A binding is a handful of short members; anything bigger is not ours.
constexpr std::size_t kMaxBindingSize = 64 * 1024;
constexpr mode_t kBindingMode = 0644;

const char* const kNotConfigured =
    "not configured yet: copy the line from a problem page's \"CLI\" popover, e.g. tarnwick "
    "--init \"<problem page url>\"";

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

int openRetrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Whether a file found while searching upward may steer this run. Someone else's
// file in a shared folder must not redirect commands and password prompts to
// another server, and a FIFO or device must never block or feed us endlessly.
bool trustworthy(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return false;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
  return st.st_size >= 0 && static_cast<std::size_t>(st.st_size) <= kMaxBindingSize;
}

std::optional<std::string> readBindingBytes(const std::string& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer before fstat can reject it.
  Fd f(openRetrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (f.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(f.get(), &st) != 0 || !trustworthy(st)) return std::nullopt;

  // The file may have grown since fstat; the read stops one byte past the cap.
  auto data = base::readAll(f.get(), path, kMaxBindingSize);
  if (!data || data->size() > kMaxBindingSize) return std::nullopt;
  return std::move(*data);
}

std::optional<Profile> readBinding(const std::string& path) {
  auto bytes = readBindingBytes(path);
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

Status writeBinding(const std::string& path, std::string_view data) {
  // O_NOFOLLOW: a link planted under this name must not make us overwrite the
  // file it points to. O_NONBLOCK: a FIFO without a reader fails instead of waiting.
  Fd f(openRetrying(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    kBindingMode));
  if (f.get() < 0) return base::systemError("open", path, errno);
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return base::systemError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Error("open " + path + ": not a regular file");
  // The umask may have narrowed a new file, and an old one may have another mode.
  if (::fchmod(f.get(), kBindingMode) != 0) return base::systemError("chmod", path, errno);
  if (auto err = base::writeAll(f.get(), data, path)) return err;
  if (::close(f.release()) != 0) return base::systemError("close", path, errno);
  return base::ok();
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

WrittenBinding writeDirProfile(const Profile& profile) {
  auto wd = base::workingDir();
  if (!wd) return {"", wd.error()};
  std::string path = base::joinPath(*wd, kBindingFile);
  Status err = writeBinding(path, bindingText(profile));
  return {std::move(path), std::move(err)};
}

Result<Resolution> Config::resolve(const std::string& name) {
  if (!name.empty()) {
    auto it = profiles.find(name);
    if (it == profiles.end()) {
      return Error("no profile " + base::quote(name) + " (see: tarnwick list)");
    }
    return Resolution{&it->second, "-c"};
  }
  if (auto binding = dirProfile()) {
    const Profile& b = binding->profile;
    Profile& p = profileFor(b.server, b.module, b.cid, b.kind);
    if (p.title.empty()) p.title = b.title;
    return Resolution{&p, std::move(binding->path)};
  }
  if (!current.empty()) {
    auto it = profiles.find(current);
    if (it != profiles.end()) return Resolution{&it->second, "current"};
  }
  return Error(kNotConfigured);
}

Status withProfile(Config& cfg, const std::string& profileName, const ProfileHandler& handler) {
  const std::size_t known = cfg.profiles.size();
  auto resolved = cfg.resolve(profileName);
  if (!resolved) return resolved.error();
  // A profile the binding brought in is filed at once, so that the name the
  // handler shows is the one it keeps when another run files that name too. A
  // failure here is reported by the save after the handler.
  if (cfg.profiles.size() != known) (void)cfg.save();
  Status handlerErr = handler(*resolved->profile, resolved->source);
  Status saveErr = cfg.save();
  return handlerErr ? handlerErr : saveErr;
}

}  // namespace config
