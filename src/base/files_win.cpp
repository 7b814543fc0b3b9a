// The files seam on Windows. Paths are UTF-8 inside the program and UTF-16 here,
// at the edge, for the wide calls. Errors read as on POSIX ("<op> <path>:
// <reason>" with the same reason words for the same cause), so messages and the
// tests that pin them are one across platforms. File modes are a POSIX matter and
// are ignored: a user's profile folder is private by its access list.
//
// A console's Ctrl-C is handled on a thread of its own, and the process may end
// there while a save is writing its temporary file. For as long as a save runs, a
// handler of ours sits first in line and holds the event until the save has put
// its file in place or removed it, then passes it on: the same order as the
// blocked signals of POSIX. A save killed outright (Task Manager, a crash) leaves
// the temporary file, which removeStaleTemporaries and so the next save remove.

#include "base/files.hpp"

#include <aclapi.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "base/wide.hpp"

namespace base {
namespace {

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() { close(); }
  bool open() const { return h != INVALID_HANDLE_VALUE; }
  void close() {
    if (open()) ::CloseHandle(std::exchange(h, INVALID_HANDLE_VALUE));
  }
};

Error failure(std::string_view op, std::string_view path, std::string_view reason,
              const ErrorTag* tag = nullptr) {
  std::string message(op);
  message += ' ';
  // The path is the user's or the file system's text and ends up on the console.
  message += terminalSafe(path);
  message += ": ";
  message += reason;
  return Error(std::move(message), tag);
}

// Whether the nearest part of the path that exists is a file: a path through a
// file, which Windows reports as a missing folder, and POSIX as "not a directory".
bool throughAFile(std::string_view path) {
  for (std::string at = parentDir(path), up = parentDir(at); up != at;
       at = std::move(up), up = parentDir(at)) {
    const DWORD attributes = ::GetFileAttributesW(widen(at).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  return false;
}

Error windowsError(std::string_view op, std::string_view path, DWORD code) {
  if ((code == ERROR_PATH_NOT_FOUND || code == ERROR_DIRECTORY) && throughAFile(path))
    return failure(op, path, "not a directory");
  const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  return failure(op, path, systemMessage(code), missing ? &kFileMissing : nullptr);
}

Error lastError(std::string_view op, std::string_view path) {
  return windowsError(op, path, ::GetLastError());
}

bool isFolder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The temporary files of a save: "<name>.tmp." and six letters or digits, as
// mkostemp makes them on POSIX, so one rule finds the leftovers of either.
constexpr std::string_view kTempInfix = ".tmp.";
constexpr std::size_t kTempRandom = 6;

bool isTempRandom(std::string_view random) {
  return random.size() == kTempRandom && std::all_of(random.begin(), random.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
         });
}

std::string tempRandom() {
  static std::atomic<unsigned long long> counter{0};
  unsigned long long seed = ::GetTickCount64() * 6364136223846793005ULL ^
                            (static_cast<unsigned long long>(::GetCurrentProcessId()) << 20) ^
                            (counter.fetch_add(1) * 1442695040888963407ULL);
  LARGE_INTEGER tick;
  ::QueryPerformanceCounter(&tick);
  seed ^= static_cast<unsigned long long>(tick.QuadPart) * 2862933555777941757ULL;
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  for (std::size_t i = 0; i < kTempRandom; ++i) {
    seed ^= seed >> 29;
    seed *= 0xbf58476d1ce4e5b9ULL;
    seed ^= seed >> 32;
    out += kLetters[seed % (sizeof kLetters - 1)];
  }
  return out;
}

// Saves under way in this process, and the console events held back meanwhile.
// Saves run on the program's one thread; the console's handler thread only reads
// the count, under the mutex.
struct SavesUnderWay {
  std::mutex mutex;
  std::condition_variable over;
  int count = 0;
};

SavesUnderWay& savesUnderWay() {
  static SavesUnderWay saves;
  return saves;
}

// Runs on the console's own thread: waits for the saves to end, then lets the
// next handler (or the system's) act on the event.
BOOL WINAPI holdWhileSaving(DWORD) {
  SavesUnderWay& saves = savesUnderWay();
  std::unique_lock lock(saves.mutex);
  saves.over.wait(lock, [&] { return saves.count == 0; });
  return FALSE;
}

// Holds back, while it lives, Ctrl-C, Ctrl-Break and the console's closing: one
// that arrives during a save acts once the save has put its file in place or
// removed it. The handler is added for each save, so it comes before handlers
// added since. The system calls handlers holding a lock that adding or removing
// one takes too: so the handler is added before the count goes up and removed
// after it is down and told, and never while the mutex is held.
class ConsoleEventsHeld {
 public:
  ConsoleEventsHeld() {
    SavesUnderWay& saves = savesUnderWay();
    if (saves.count == 0) ::SetConsoleCtrlHandler(holdWhileSaving, TRUE);
    std::lock_guard lock(saves.mutex);
    ++saves.count;
  }
  ~ConsoleEventsHeld() {
    SavesUnderWay& saves = savesUnderWay();
    bool last;
    {
      std::lock_guard lock(saves.mutex);
      last = --saves.count == 0;
    }
    saves.over.notify_all();
    if (last) ::SetConsoleCtrlHandler(holdWhileSaving, FALSE);
  }
  ConsoleEventsHeld(const ConsoleEventsHeld&) = delete;
  ConsoleEventsHeld& operator=(const ConsoleEventsHeld&) = delete;
};

// The current user's SID, for telling whose a file is.
const std::vector<unsigned char>& userSid() {
  static const std::vector<unsigned char> sid = [] {
    std::vector<unsigned char> out;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return out;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> info(size);
    if (size > 0 && ::GetTokenInformation(token, TokenUser, info.data(), size, &size)) {
      PSID user = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
      const DWORD length = ::GetLengthSid(user);
      out.assign(static_cast<unsigned char*>(user), static_cast<unsigned char*>(user) + length);
    }
    ::CloseHandle(token);
    return out;
  }();
  return sid;
}

// Whether the open file belongs to the user, to the Administrators or to SYSTEM:
// the owners a file in the user's own folders may have.
bool ownedByUserOrAdministrators(HANDLE h) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const auto& user = userSid();
  const bool ours =
      owner && ::IsValidSid(owner) &&
      ((!user.empty() && ::EqualSid(owner, const_cast<unsigned char*>(user.data()))) ||
       ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
       ::IsWellKnownSid(owner, WinLocalSystemSid));
  ::LocalFree(descriptor);
  return ours;
}

Result<std::string> readAll(HANDLE h, const std::string& path, std::optional<std::size_t> limit) {
  std::string data;
  const std::size_t cap = limit ? *limit + 1 : std::string::npos;
  char buf[65536];
  while (data.size() < cap) {
    DWORD want = sizeof buf;
    if (limit && cap - data.size() < want) want = static_cast<DWORD>(cap - data.size());
    DWORD n = 0;
    if (!::ReadFile(h, buf, want, &n, nullptr)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) break;
      return windowsError("read", path, code);
    }
    if (n == 0) break;
    data.append(buf, n);
  }
  return data;
}

Status writeAll(HANDLE h, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1 << 30));
    DWORD n = 0;
    if (!::WriteFile(h, data.data(), want, &n, nullptr)) return lastError("write", path);
    data.remove_prefix(n);
  }
  return ok();
}

// Another program (an editor, a virus scanner, an indexer) may hold the target
// open for a moment; these errors then pass once it lets go.
bool mayPass(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
         code == ERROR_LOCK_VIOLATION;
}

constexpr auto kReplaceRetries = std::chrono::milliseconds(500);

// MoveFileExW over an existing file, retried briefly while another program holds it.
DWORD replaceFile(const std::wstring& from, const std::wstring& to) {
  const auto start = std::chrono::steady_clock::now();
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    if (::MoveFileExW(from.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return ERROR_SUCCESS;
    }
    const DWORD code = ::GetLastError();
    if (!mayPass(code) || std::chrono::steady_clock::now() - start >= kReplaceRetries) return code;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

std::int64_t unixSeconds(const FILETIME& time, std::int64_t& nanos) {
  // 100-nanosecond ticks since 1601-01-01.
  constexpr std::int64_t kTicksTo1970 = 116444736000000000LL;
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                time.dwLowDateTime) -
      kTicksTo1970;
  std::int64_t seconds = ticks / 10000000;
  std::int64_t rest = ticks % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  nanos = rest * 100;
  return seconds;
}

}  // namespace

const ErrorTag kFileMissing{"file missing"};
const ErrorTag kNotRegularFile{"not a regular file"};
const ErrorTag kFileTooLarge{"file too large"};
const ErrorTag kLockBusy{"lock busy"};

Result<std::string> readFile(const std::string& path, std::optional<std::size_t> limit) {
  Handle f;
  f.h = ::CreateFileW(widen(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!f.open()) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_ACCESS_DENIED && isFolder(widen(path)))
      return failure("read", path, "is a directory");
    return windowsError("open", path, code);
  }
  return readAll(f.h, path, limit);
}

Result<std::string> readRegularFile(const std::string& path, std::size_t cap, Owner owner) {
  // FILE_FLAG_BACKUP_SEMANTICS opens a folder too, so that it is told as one.
  // A device (NUL, CON, a serial port) or a pipe opens without waiting and is
  // turned away below, before anything is read from it.
  Handle f;
  // The owner is read from the open file: what is checked is what is read.
  const DWORD access = GENERIC_READ | (owner == Owner::UserOrRoot ? READ_CONTROL : 0);
  f.h = ::CreateFileW(widen(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (!f.open()) return lastError("open", path);
  if (::GetFileType(f.h) != FILE_TYPE_DISK)
    return failure("read", path, "not a regular file", &kNotRegularFile);
  BY_HANDLE_FILE_INFORMATION st{};
  if (!::GetFileInformationByHandle(f.h, &st)) return lastError("stat", path);
  if (st.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return failure("read", path, "is a directory", &kNotRegularFile);
  if (owner == Owner::UserOrRoot && !ownedByUserOrAdministrators(f.h))
    return failure("read", path, "a file of another user");
  const Error tooLarge = failure("read", path, "file too large", &kFileTooLarge);
  const std::uint64_t size = (static_cast<std::uint64_t>(st.nFileSizeHigh) << 32) | st.nFileSizeLow;
  if (size > cap) return tooLarge;
  auto data = readAll(f.h, path, cap);
  if (data && data->size() > cap) return tooLarge;
  return data;
}

Status makeDirs(const std::string& path, FileMode) {
  if (path.empty()) return ok();
  const std::wstring wide = widen(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return ok();
    return failure("mkdir", path, "not a directory");
  }
  std::string parent = parentDir(path);
  if (parent != path && parent != ".") {
    if (auto err = makeDirs(parent, 0)) return err;
  }
  if (!::CreateDirectoryW(wide.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return lastError("mkdir", path);
  return ok();
}

Status writeFileAtomic(const std::string& path, std::string_view data, FileMode) {
  // First in, last out: held from before the temporary file exists until it is gone.
  ConsoleEventsHeld held;
  // Errors name the file "<path>.tmp": the random suffix means nothing to a user,
  // and the file is gone by the time the message is read.
  const std::string shownTmp = path + ".tmp";
  // A fresh file of our own each time, never one that another run is writing.
  std::wstring tmp;
  Handle f;
  for (int tries = 0; tries < 100 && !f.open(); ++tries) {
    tmp = widen(path + std::string(kTempInfix) + tempRandom());
    f.h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
    if (!f.open() && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!f.open()) return lastError("open", shownTmp);

  auto fail = [&](Error err) -> Status {
    f.close();
    ::DeleteFileW(tmp.c_str());
    return err;
  };
  if (auto err = writeAll(f.h, data, shownTmp)) return fail(*err);
  if (!::FlushFileBuffers(f.h)) return fail(lastError("sync", shownTmp));
  const HANDLE h = std::exchange(f.h, INVALID_HANDLE_VALUE);
  if (!::CloseHandle(h)) return fail(lastError("close", shownTmp));
  if (const DWORD code = replaceFile(tmp, widen(path)); code != ERROR_SUCCESS)
    return fail(windowsError("rename", path, code));
  return ok();
}

void removeStaleTemporaries(const std::string& path) {
  const std::string folder = parentDir(path);
  const std::string prefix = baseName(path) + std::string(kTempInfix);
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileExW(widen(joinPath(folder, "*")).c_str(), FindExInfoBasic,
                                           &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = narrow(found.cFileName);
    if (!name.starts_with(prefix) || !isTempRandom(std::string_view(name).substr(prefix.size())))
      continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    // A temporary file that a save of another run holds open is not deleted.
    ::DeleteFileW(widen(joinPath(folder, name)).c_str());
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

Status writeFileInPlace(const std::string& path, std::string_view data, FileMode mode) {
  // FILE_FLAG_OPEN_REPARSE_POINT: a symbolic link or junction planted under the
  // name is opened itself, and refused, instead of the file it leads to. No
  // truncation at the open: a file with other names must not lose its content
  // before we know.
  const std::wstring wide = widen(path);
  Handle f;
  f.h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (!f.open()) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_ACCESS_DENIED && isFolder(wide))
      return failure("open", path, "is a directory");
    return windowsError("open", path, code);
  }
  if (::GetFileType(f.h) != FILE_TYPE_DISK) return failure("open", path, "not a regular file");
  BY_HANDLE_FILE_INFORMATION st{};
  if (!::GetFileInformationByHandle(f.h, &st)) return lastError("stat", path);
  if (st.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return failure("open", path, "too many levels of symbolic links");
  if (st.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return failure("open", path, "is a directory");
  if (st.nNumberOfLinks > 1) {
    f.close();
    return writeFileAtomic(path, data, mode);
  }
  if (!::SetEndOfFile(f.h)) return lastError("truncate", path);
  if (auto err = writeAll(f.h, data, path)) return err;
  const HANDLE h = std::exchange(f.h, INVALID_HANDLE_VALUE);
  if (!::CloseHandle(h)) return lastError("close", path);
  return ok();
}

Status removeFile(const std::string& path) {
  const std::wstring wide = widen(path);
  if (!::DeleteFileW(wide.c_str())) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_ACCESS_DENIED && isFolder(wide))
      return failure("remove", path, "is a directory");
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
      return windowsError("remove", path, code);
  }
  return ok();
}

void renameIfAbsent(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING: a file that appeared under `to` meanwhile
  // is never replaced.
  ::MoveFileExW(widen(from).c_str(), widen(to).c_str(), 0);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Result<FileLock> lockFile(const std::string& path, FileMode, std::chrono::milliseconds notice,
                          std::chrono::milliseconds giveUp, const std::function<void()>& waiting) {
  // A link planted under the name is opened itself and refused; a device or pipe
  // is refused by its type. Either way the save goes on unlocked, as on POSIX.
  Handle f;
  f.h = ::CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (!f.open() || ::GetFileType(f.h) != FILE_TYPE_DISK) return FileLock();
  BY_HANDLE_FILE_INFORMATION st{};
  if (!::GetFileInformationByHandle(f.h, &st) ||
      (st.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    return FileLock();
  }
  const auto start = std::chrono::steady_clock::now();
  bool told = false;
  for (;;) {
    OVERLAPPED at{};
    if (::LockFileEx(f.h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) break;
    if (::GetLastError() != ERROR_LOCK_VIOLATION) return FileLock();
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= giveUp) return Error("lock " + terminalSafe(path) + ": busy", &kLockBusy);
    if (!told && waited >= notice) {
      told = true;
      if (waiting) waiting();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FileLock lock(reinterpret_cast<std::intptr_t>(std::exchange(f.h, INVALID_HANDLE_VALUE)));
  return lock;
}

Result<FileInfo> fileInfo(const std::string& path) {
  // Opened for its attributes only, following links as stat does; a device or
  // pipe opens without waiting and is told by its type.
  Handle f;
  f.h = ::CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (!f.open()) return lastError("stat", path);
  FileInfo info;
  if (::GetFileType(f.h) != FILE_TYPE_DISK) return info;
  BY_HANDLE_FILE_INFORMATION st{};
  if (!::GetFileInformationByHandle(f.h, &st)) return lastError("stat", path);
  info.kind = (st.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileInfo::Kind::Folder
                                                               : FileInfo::Kind::Regular;
  info.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(st.nFileSizeHigh) << 32) |
                                        st.nFileSizeLow);
  info.modifiedSeconds = unixSeconds(st.ftLastWriteTime, info.modifiedNanos);
  return info;
}

Result<std::string> workingDir() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) return lastError("getwd", ".");
    if (n < buf.size()) {
      buf.resize(n);
      return narrow(buf);
    }
    buf.resize(n);
  }
}

}  // namespace base
