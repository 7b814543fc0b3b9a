#include "base/fs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/text.hpp"

namespace base {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Error systemError(std::string_view op, std::string_view path, int errnum) {
  std::string reason = std::strerror(errnum);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
      !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  std::string message(op);
  message += ' ';
  // The path is the user's or the file system's text and ends up on the console.
  message += terminalSafe(path);
  message += ": ";
  message += reason;
  return Error(std::move(message));
}

Result<std::string> readFile(const std::string& path, std::optional<std::size_t> limit,
                             bool* notFound) {
  if (notFound) *notFound = false;
  Fd f;
  do {
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (f.fd < 0 && errno == EINTR);
  if (f.fd < 0) {
    if (notFound && errno == ENOENT) *notFound = true;
    return systemError("open", path, errno);
  }
  return readAll(f.fd, path, limit);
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

Status makeDirs(const std::string& path, mode_t mode) {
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
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return systemError("mkdir", path, errno);
  return ok();
}

Status writeFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  // A fresh file of our own each time: never a leftover with old permissions,
  // never one that another run is writing at the same moment.
  std::string tmp = path + ".tmp.XXXXXX";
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
  if (::fchmod(f.fd, mode) != 0) return fail(systemError("chmod", shownTmp, errno));
  if (auto err = writeAll(f.fd, data, shownTmp)) return fail(*err);
  if (::fsync(f.fd) != 0) return fail(systemError("sync", shownTmp, errno));
  int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return fail(systemError("close", shownTmp, errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(systemError("rename", path, errno));
  return ok();
}

std::string joinPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty()) return std::string(name);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string baseName(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && isDriveLetter(path[0])) path.remove_prefix(2);
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  if (path.empty()) return ".";
  std::size_t cut = path.find_last_of("/\\");
  if (cut != std::string_view::npos) path.remove_prefix(cut + 1);
  return std::string(path);
}

std::string extension(std::string_view path) {
  for (std::size_t i = path.size(); i-- > 0;) {
    if (isSeparator(path[i])) break;
    if (path[i] == '.') return std::string(path.substr(i));
  }
  return "";
}

Result<std::string> workingDir() {
  const char* pwd = std::getenv("PWD");
  if (pwd && pwd[0] == '/') {
    struct stat a {}, b {};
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

std::string parentDir(std::string_view path) {
  // Lexical: "/a/b/" -> "/a", "/a" -> "/", "/" -> "/", "a" -> ".".
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t cut = path.find_last_of('/');
  if (cut == std::string_view::npos) return ".";
  if (cut == 0) return "/";
  std::string_view parent = path.substr(0, cut);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  return std::string(parent);
}

}  // namespace base
