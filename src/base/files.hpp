#pragma once
// What the program asks of the file system, one job per function: reads with a
// cap, atomic replaces, the lock of a file, writes that follow no link. Errors are
// values worded "<op> <path>: <reason>". The build picks the platform's file
// (files_posix.cpp, files_win.cpp); callers never see the system's calls.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace base {

// Permission bits of a new file or folder, where the platform has them.
using FileMode = unsigned;

// What made a read fail, for callers that act on it or word it themselves.
extern const ErrorTag kFileMissing;     // no such file
extern const ErrorTag kNotRegularFile;  // a folder, FIFO, device or socket
extern const ErrorTag kFileTooLarge;    // more than the cap
extern const ErrorTag kLockBusy;        // another process kept the lock too long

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

// What a path names, looked up without opening it (a link is followed).
struct FileInfo {
  enum class Kind { Regular, Folder, Other } kind = Kind::Other;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;  // since the epoch
  std::int64_t modifiedNanos = 0;
};
// "stat <path>: <reason>" when it cannot be looked up.
Result<FileInfo> fileInfo(const std::string& path);

// Creates the folder and any missing parents with the given mode; existing ones are fine.
Status makeDirs(const std::string& path, FileMode mode);

// Writes data to a fresh temporary file beside path (mode set explicitly, flushed
// to disk), then renames it over path. On failure the temporary file is removed
// and the old file is left as it was. SIGINT, SIGTERM and SIGHUP wait until the
// save is over, so they never leave the temporary file behind.
Status writeFileAtomic(const std::string& path, std::string_view data, FileMode mode);

// Removes the temporary files that saves of path killed outright (SIGKILL, a
// crash) left beside it; failures are ignored. A save of path under way at that
// moment loses its file and fails, so callers make sure none is, or do not mind.
void removeStaleTemporaries(const std::string& path);

// Writes data into the file at path, created with mode when missing (an old file
// gets mode too), without following a symbolic link planted under the name and
// without waiting on a FIFO. A file with other hard links is replaced by a new
// one instead, so the other names keep what they hold.
Status writeFileInPlace(const std::string& path, std::string_view data, FileMode mode);

// Removes the file at path; one that is not there is no error ("remove <path>: ...").
Status removeFile(const std::string& path);

// Gives the file at `from` the name `to` when nothing has that name yet (never
// replacing a file that appeared meanwhile); failures are ignored.
void renameIfAbsent(const std::string& from, const std::string& to);

// The exclusive lock of a file for the object's lifetime.
class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();
  // Whether the lock is held, and so no other holder of it is at work.
  bool held() const { return handle_ != -1; }

 private:
  std::intptr_t handle_ = -1;
};

// Takes the exclusive lock of the file at `path`, created with mode when missing,
// without following a link or waiting on a FIFO. A file that cannot be opened or
// locked gives a FileLock that is not held. While another process holds it,
// `waiting` is called once after `notice`; after `giveUp` the wait ends with an
// error tagged kLockBusy (the caller words it).
Result<FileLock> lockFile(const std::string& path, FileMode mode, std::chrono::milliseconds notice,
                          std::chrono::milliseconds giveUp, const std::function<void()>& waiting);

// $PWD when it is absolute and names the same folder as ".", otherwise getcwd().
Result<std::string> workingDir();

}  // namespace base
