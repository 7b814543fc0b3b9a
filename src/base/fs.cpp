#include "base/fs.hpp"

#include <cstring>

#include "base/text.hpp"

namespace base {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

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
