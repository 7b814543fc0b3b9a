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

// What made a read fail, for callers that act on it or word it themselves.
extern const ErrorTag kFileMissing;     // no such file
extern const ErrorTag kNotRegularFile;  // a folder, FIFO, device or socket
extern const ErrorTag kFileTooLarge;    // more than the cap

// Whole-file read of whatever the path names. With a limit, at most limit + 1
// bytes are read, so the caller can tell "over the limit" without reading an
// endless file. A file that does not exist fails as kFileMissing. The program's
// own files are read with readRegularFile.
Result<std::string> readFile(const std::string& path, std::optional<std::size_t> limit = {});

// Who may own a file, and every symbolic link that leads to it, for it to be read.
enum class Owner { Anyone, UserOrRoot };

// Reads a regular file of at most `cap` bytes, never blocking and never reading
// without end: it is opened non-blocking (a FIFO does not wait for a writer),
// checked after the open (what is checked is what is read) and read to at most
// cap + 1 bytes (a file that grows meanwhile is caught). Errors read
// "<op> <path>: <reason>", a folder giving "read <path>: is a directory".
Result<std::string> readRegularFile(const std::string& path, std::size_t cap,
                                    Owner owner = Owner::Anyone);

// The rest of an open file, under the same limit rule; path only names it in errors.
Result<std::string> readAll(int fd, const std::string& path, std::optional<std::size_t> limit = {});
// Writes all of data to an open file, resuming after short writes.
Status writeAll(int fd, std::string_view data, const std::string& path);

// Creates the folder and any missing parents with the given mode; existing ones are fine.
Status makeDirs(const std::string& path, mode_t mode);

// Writes data to a fresh temporary file beside path (mode set explicitly, flushed
// to disk), then renames it over path. On failure the temporary file is removed
// and the old file is left as it was. SIGINT, SIGTERM and SIGHUP wait until the
// save is over, so they never leave the temporary file behind.
Status writeFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// Removes the temporary files that saves of path killed outright (SIGKILL, a
// crash) left beside it; failures are ignored. A save of path under way at that
// moment loses its file and fails, so callers make sure none is, or do not mind.
void removeStaleTemporaries(const std::string& path);

// Writes data into the file at path, created with mode when missing (an old file
// gets mode too), without following a symbolic link planted under the name and
// without waiting on a FIFO. A file with other hard links is replaced by a new
// one instead, so the other names keep what they hold.
Status writeFileInPlace(const std::string& path, std::string_view data, mode_t mode);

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
