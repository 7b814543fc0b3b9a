#pragma once
// File-system services with errors as values, and the path rules every unit shares.

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace base {

// "<op> <path>: <reason>", the reason being the system's text in lower case.
Error systemError(std::string_view op, std::string_view path, int errnum);

// Whole-file read. With a limit, at most limit + 1 bytes are read, so the caller
// can tell "over the limit" without reading an endless file.
// *notFound is set (and the result is an error) when the file does not exist.
Result<std::string> readFile(const std::string& path, std::optional<std::size_t> limit = {},
                             bool* notFound = nullptr);

// The rest of an open file, under the same limit rule; path only names it in errors.
Result<std::string> readAll(int fd, const std::string& path, std::optional<std::size_t> limit = {});
// Writes all of data to an open file, resuming after short writes.
Status writeAll(int fd, std::string_view data, const std::string& path);

// Creates the folder and any missing parents with the given mode; existing ones are fine.
Status makeDirs(const std::string& path, mode_t mode);

// Writes data to a fresh temporary file beside path (mode set explicitly), then
// renames it over path, so a reader sees the old file or the new one, never a part.
// It does not wait for the disk: a save sits on the path of every submission, and
// an fsync there took 2 to 80 ms, more than the whole exchange with the judge. A
// machine crash right after a save may lose that save; file systems that order a
// replacing rename after its data (ext4's default, btrfs) keep the old file then.
// On failure the temporary file is removed and the old file is left as it was.
Status writeFileAtomic(const std::string& path, std::string_view data, mode_t mode);

std::string joinPath(std::string_view folder, std::string_view name);

// Last element of a path: a drive "X:" and trailing separators are dropped, both
// "/" and "\" separate, an empty path gives ".".
std::string baseName(std::string_view path);
// From the last "." of the last element to the end; empty when there is none.
std::string extension(std::string_view path);

// $PWD when it is absolute and names the same folder as ".", otherwise getcwd().
Result<std::string> workingDir();
// The parent by dropping the last element; the root is its own parent.
std::string parentDir(std::string_view path);

}  // namespace base
