#include "base/fs.hpp"

#include <cstring>

#include "base/text.hpp"

namespace base {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool hasDrive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && isDriveLetter(path[0]);
}

// A Windows network path: "\\server\share".
bool isNetworkPath(std::string_view path) { return path.starts_with("\\\\"); }

// The part of a path that names its root, which has no parent: "/", a drive "C:"
// or "C:\", a share "\\server\share\"; empty for a relative path.
std::size_t rootLength(std::string_view path) {
  if (hasDrive(path)) return path.size() > 2 && isSeparator(path[2]) ? 3 : 2;
  if (isNetworkPath(path)) {
    const std::size_t server = path.find_first_of("/\\", 2);
    if (server == std::string_view::npos) return path.size();
    const std::size_t share = path.find_first_of("/\\", server + 1);
    return share == std::string_view::npos ? path.size() : share + 1;
  }
  return !path.empty() && isSeparator(path[0]) ? 1 : 0;
}

// A folder written the Windows way (a drive or a share, and backslashes only)
// gets its names joined with a backslash; every other path with "/".
bool windowsStyle(std::string_view folder) {
  return (hasDrive(folder) || isNetworkPath(folder)) && folder.find('/') == std::string_view::npos;
}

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

std::string joinPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty()) return std::string(name);
  if (!isSeparator(out.back())) out += windowsStyle(folder) ? '\\' : '/';
  out += name;
  return out;
}

std::string baseName(std::string_view path) {
  if (hasDrive(path)) path.remove_prefix(2);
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

std::string parentDir(std::string_view path) {
  // Lexical, "/" and "\" both separating: "/a/b/" -> "/a", "/a" -> "/", "/" -> "/",
  // "a" -> ".", "C:\a" -> "C:\", "C:\" -> "C:\".
  const std::size_t root = rootLength(path);
  while (path.size() > root && isSeparator(path.back())) path.remove_suffix(1);
  const std::size_t cut = path.find_last_of("/\\");
  if (cut == std::string_view::npos || cut < root || path.size() <= root) {
    return root > 0 ? std::string(path.substr(0, root)) : ".";
  }
  std::string_view parent = path.substr(0, cut);
  while (parent.size() > root && isSeparator(parent.back())) parent.remove_suffix(1);
  if (parent.size() < root) parent = path.substr(0, root);
  return std::string(parent);
}

}  // namespace base
