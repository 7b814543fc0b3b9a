#include "base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/fs.hpp"
#include "base/text.hpp"

namespace base {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

int openRetrying(const std::string& path, int flags, FileMode mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// mkostemp's six random characters.
constexpr const char* kTempSuffix = ".tmp.XXXXXX";
constexpr std::size_t kTempRandom = 6;

// Holds back, while it lives, the signals that end a run from outside: one that
// arrives during a save acts once the save has put its file in place or removed
// it. Blocking them composes with whatever handler or mask the run has set.
class EndSignalsHeld {
 public:
  EndSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~EndSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  EndSignalsHeld(const EndSignalsHeld&) = delete;
  EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

bool ownedByUserOrRoot(const struct stat& st) { return st.st_uid == ::geteuid() || st.st_uid == 0; }

// Follows the symbolic links at path one by one, each of which must belong to the
// user or root, and returns the status of the file they end at (an lstat, so the
// caller can tell whether the file it opens is that file). Nothing when the path
// names no file at all: the open reports that.
Result<std::optional<struct stat>> endOfOwnedLinks(const std::string& path) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return std::optional<struct stat>();
    if (!S_ISLNK(st.st_mode)) return std::optional<struct stat>(st);
    if (!ownedByUserOrRoot(st))
      return Error("read " + terminalSafe(path) + ": a link of another user");
    std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    if (n < 0) return systemError("read", path, errno);
    // Changed while we looked: not the link that was checked.
    if (static_cast<std::size_t>(n) >= target.size()) return systemError("read", path, ELOOP);
    std::string next(target.data(), static_cast<std::size_t>(n));
    // A relative target is taken from the link's folder, as the system does.
    at = next.starts_with('/') ? next : joinPath(parentDir(at), next);
  }
  return systemError("read", path, ELOOP);
}

Result<std::string> readAll(int fd, const std::string& path, std::optional<std::size_t> limit) {
  std::string data;
  const std::size_t cap = limit ? *limit + 1 : std::string::npos;
  char buf[65536];
  while (data.size() < cap) {
    std::size_t want = sizeof buf;
    if (limit && cap - data.size() < want) want = cap - data.size();
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("read", path, errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("write", path, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

}  // namespace

const ErrorTag kFileMissing{"file missing"};
const ErrorTag kNotRegularFile{"not a regular file"};
const ErrorTag kFileTooLarge{"file too large"};
const ErrorTag kLockBusy{"lock busy"};

Result<std::string> readFile(const std::string& path, std::optional<std::size_t> limit) {
  Fd f;
  f.fd = openRetrying(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (f.fd < 0) {
    const int openErrno = errno;
    Error err = systemError("open", path, openErrno);
    if (openErrno == ENOENT) err.tag = &kFileMissing;
    return err;
  }
  return readAll(f.fd, path, limit);
}

Result<std::string> readRegularFile(const std::string& path, std::size_t cap, Owner owner) {
  std::optional<struct stat> linked;
  if (owner == Owner::UserOrRoot) {
    auto end = endOfOwnedLinks(path);
    if (!end) return end.error();
    linked = *end;
  }
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer, and fstat
  // then turns it away. O_NOCTTY: a terminal never becomes ours by being read.
  Fd f;
  f.fd = openRetrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (f.fd < 0) {
    const int openErrno = errno;
    Error err = systemError("open", path, openErrno);
    if (openErrno == ENOENT) err.tag = &kFileMissing;
    return err;
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return systemError("stat", path, errno);
  if (S_ISDIR(st.st_mode)) {
    Error err = systemError("read", path, EISDIR);
    err.tag = &kNotRegularFile;
    return err;
  }
  if (!S_ISREG(st.st_mode))
    return Error("read " + terminalSafe(path) + ": not a regular file", &kNotRegularFile);
  if (owner == Owner::UserOrRoot) {
    if (!ownedByUserOrRoot(st))
      return Error("read " + terminalSafe(path) + ": a file of another user");
    // The file the links were checked to end at, not one swapped in since.
    if (!linked || linked->st_dev != st.st_dev || linked->st_ino != st.st_ino) {
      return Error("read " + terminalSafe(path) + ": changed while it was read");
    }
  }
  Error tooLarge = systemError("read", path, EFBIG);
  tooLarge.tag = &kFileTooLarge;
  if (st.st_size > 0 && static_cast<std::uintmax_t>(st.st_size) > cap) return tooLarge;
  auto data = readAll(f.fd, path, cap);
  if (data && data->size() > cap) return tooLarge;
  return data;
}

Status makeDirs(const std::string& path, FileMode mode) {
  if (path.empty()) return ok();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ok();
    return systemError("mkdir", path, ENOTDIR);
  }
  std::string parent = parentDir(path);
  if (parent != path && parent != ".") {
    if (auto err = makeDirs(parent, mode)) return err;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
    return systemError("mkdir", path, errno);
  return ok();
}

Status writeFileAtomic(const std::string& path, std::string_view data, FileMode mode) {
  // First in, last out: held from before the temporary file exists until it is gone.
  EndSignalsHeld held;
  // A fresh file of our own each time: never a leftover with old permissions,
  // never one that another run is writing at the same moment.
  std::string tmp = path + kTempSuffix;
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  Fd f;
  // Errors name the file "<path>.tmp": the random suffix means nothing to a user,
  // and the file is gone by the time the message is read.
  const std::string shownTmp = path + ".tmp";
  f.fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (f.fd < 0) return systemError("open", shownTmp, errno);
  tmp.assign(name.data());

  auto fail = [&](Error err) -> Status {
    ::unlink(tmp.c_str());
    return err;
  };
  if (::fchmod(f.fd, static_cast<mode_t>(mode)) != 0)
    return fail(systemError("chmod", shownTmp, errno));
  if (auto err = writeAll(f.fd, data, shownTmp)) return fail(*err);
  if (::fsync(f.fd) != 0) return fail(systemError("sync", shownTmp, errno));
  int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return fail(systemError("close", shownTmp, errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(systemError("rename", path, errno));
  return ok();
}

void removeStaleTemporaries(const std::string& path) {
  const std::string folder = parentDir(path);
  const std::string prefix = baseName(path) + ".tmp.";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() != prefix.size() + kTempRandom || !name.starts_with(prefix)) continue;
    const std::string_view random = name.substr(prefix.size());
    const bool fromMkstemp = std::all_of(random.begin(), random.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
    if (fromMkstemp) ::unlink(joinPath(folder, name).c_str());
  }
  ::closedir(dir);
}

Status writeFileInPlace(const std::string& path, std::string_view data, FileMode mode) {
  // No O_TRUNC: a file with other names must not lose its content before we know.
  Fd f;
  f.fd = openRetrying(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (f.fd < 0) return systemError("open", path, errno);
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return systemError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Error("open " + terminalSafe(path) + ": not a regular file");
  if (st.st_nlink > 1) return writeFileAtomic(path, data, mode);
  // The umask may have narrowed a new file, and an old one may have another mode.
  if (::fchmod(f.fd, static_cast<mode_t>(mode)) != 0) return systemError("chmod", path, errno);
  if (::ftruncate(f.fd, 0) != 0) return systemError("truncate", path, errno);
  if (auto err = writeAll(f.fd, data, path)) return err;
  const int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return systemError("close", path, errno);
  return ok();
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return systemError("remove", path, errno);
  return ok();
}

void renameIfAbsent(const std::string& from, const std::string& to) {
  // link, not rename: a file that appeared under `to` meanwhile is never replaced.
  if (::link(from.c_str(), to.c_str()) == 0) ::unlink(from.c_str());
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
}

Result<FileLock> lockFile(const std::string& path, FileMode mode, std::chrono::milliseconds notice,
                          std::chrono::milliseconds giveUp, const std::function<void()>& waiting) {
  // Read-only is enough for flock; O_NONBLOCK keeps a planted FIFO from blocking the open.
  Fd f;
  f.fd =
      openRetrying(path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (f.fd < 0) return FileLock();
  const auto start = std::chrono::steady_clock::now();
  bool told = false;
  while (::flock(f.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return FileLock();
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= giveUp) return Error("lock " + terminalSafe(path) + ": busy", &kLockBusy);
    if (!told && waited >= notice) {
      told = true;
      if (waiting) waiting();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FileLock lock(f.fd);
  f.fd = -1;
  return lock;
}

Result<FileInfo> fileInfo(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return systemError("stat", path, errno);
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.kind = FileInfo::Kind::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = FileInfo::Kind::Folder;
  }
  info.size = static_cast<std::int64_t>(st.st_size);
#if defined(__APPLE__)
  info.modifiedSeconds = st.st_mtimespec.tv_sec;
  info.modifiedNanos = st.st_mtimespec.tv_nsec;
#else
  info.modifiedSeconds = st.st_mtim.tv_sec;
  info.modifiedNanos = st.st_mtim.tv_nsec;
#endif
  return info;
}

Result<std::string> workingDir() {
  const char* pwd = std::getenv("PWD");
  if (pwd && pwd[0] == '/') {
    struct stat a {
    }, b{};
    if (::stat(pwd, &a) == 0 && ::stat(".", &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino) {
      return std::string(pwd);
    }
  }
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return systemError("getwd", ".", errno);
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

}  // namespace base
