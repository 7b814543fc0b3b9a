// The console's jobs on Windows: console modes instead of terminal tests, UTF-16 text
// to and from a console (bytes unchanged to a pipe or file), echo off through the input
// mode, and Ctrl-C through a console control handler.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "base/memory.hpp"
#include "base/wide.hpp"
#include "cli/terminal.hpp"

namespace cli {
namespace {

// Set and not empty, as the POSIX side reads the environment.
bool envSet(const wchar_t* name) { return ::GetEnvironmentVariableW(name, nullptr, 0) > 1; }

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

DWORD lastErrorOr(DWORD fallback) {
  const DWORD error = ::GetLastError();
  return error != 0 ? error : fallback;
}

// 0 when every byte went out, otherwise the system's error code.
DWORD writeBytes(HANDLE handle, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, data, chunk, &written, nullptr)) return lastErrorOr(ERROR_WRITE_FAULT);
    if (written == 0) return ERROR_WRITE_FAULT;
    data += written;
    size -= written;
  }
  return 0;
}

// A console shows UTF-16; the program's UTF-8 bytes would be read in the console's code
// page instead.
DWORD writeConsole(HANDLE handle, std::string_view text) {
  const std::wstring wide = base::widen(text);
  // Older consoles refuse very long writes; a pair of surrogates stays in one piece.
  constexpr std::size_t kPiece = 8192;
  for (std::size_t done = 0; done < wide.size();) {
    std::size_t piece = std::min(kPiece, wide.size() - done);
    if (piece < wide.size() - done && IS_HIGH_SURROGATE(wide[done + piece - 1])) --piece;
    DWORD written = 0;
    if (!::WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(piece), &written,
                         nullptr)) {
      return lastErrorOr(ERROR_WRITE_FAULT);
    }
    if (written == 0) return ERROR_WRITE_FAULT;
    done += written;
  }
  return 0;
}

DWORD writeTo(HANDLE handle, std::string_view text) {
  if (isConsole(handle)) return writeConsole(handle, text);
  return writeBytes(handle, text.data(), text.size());
}

// How much of text is whole characters: up to three bytes at the end that begin a
// sequence still to come wait for the next write, so a character cut by a buffer
// boundary is not shown as two replacement marks.
std::size_t wholeCharacters(std::string_view text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;
    if (byte < 0xC2 || byte > 0xF4) return text.size();
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    return length > back ? text.size() - back : text.size();
  }
  return text.size();
}

// Standard output, buffered as the C library buffers it: by lines on a console, in
// blocks elsewhere. The first failure is remembered (0 while every write went through).
class Output {
 public:
  ~Output() {
    // The end of the run: what is left goes out, a cut character included.
    flush(true);
    if (vtAdded_) ::SetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), savedMode_);
  }

  void write(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= kBlock || (console() && text.find('\n') != std::string_view::npos)) {
      flush(false);
    }
  }

  void flush(bool all) {
    if (buffer_.empty()) return;
    const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const bool toConsole = isConsole(handle);
    const std::size_t cut = toConsole && !all ? wholeCharacters(buffer_) : buffer_.size();
    const std::string_view text = std::string_view(buffer_).substr(0, cut);
    const DWORD error =
        toConsole ? writeConsole(handle, text) : writeBytes(handle, text.data(), text.size());
    if (error != 0 && firstError_ == 0) firstError_ = error;
    buffer_.erase(0, cut);
  }

  DWORD firstError() const { return firstError_; }

  // Escape sequences (colour, the poll's line rewrite) interpreted by the console; true
  // when it does so now.
  bool enableEscapes() {
    const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (!::GetConsoleMode(handle, &mode)) return false;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
    if (!::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
    savedMode_ = mode;
    vtAdded_ = true;
    return true;
  }

 private:
  static constexpr std::size_t kBlock = 4096;

  static bool console() { return isConsole(::GetStdHandle(STD_OUTPUT_HANDLE)); }

  std::string buffer_;
  DWORD firstError_ = 0;
  DWORD savedMode_ = 0;
  bool vtAdded_ = false;
};

Output& output() {
  static Output out;
  return out;
}

// Ctrl-C while waiting for a verdict: the handler sets an event that the wait watches
// (one set event is all the wait needs: capacity one) and notes the interrupt for the
// query in flight, which gives up at once. The handler runs on a thread of its own,
// so the state it shares with the program is guarded by gLock.
SRWLOCK gLock = SRWLOCK_INIT;
HANDLE gInterruptEvent = nullptr;  // while an Interrupts listens
bool gHeld = false;                // holdInterrupts until the next Interrupts
bool gHeldPressed = false;         // a Ctrl-C came while held
std::atomic<bool> gInterruptPending{false};
// The line that Ctrl-C prints before it ends the process, while an InterruptNote lives.
const std::string* gNote = nullptr;

// Reading a password with echo off: the input mode comes back on every way out, also
// the console events that end the process (the control handler restores it first, and
// from then on echo stays on).
bool gQuiet = false;
HANDLE gQuietInput = nullptr;
DWORD gLoudMode = 0;
bool gEnding = false;

// With gLock held.
void loudAgain() {
  if (gQuiet) ::SetConsoleMode(gQuietInput, gLoudMode);
  gQuiet = false;
}

class Locked {
 public:
  Locked() { ::AcquireSRWLockExclusive(&gLock); }
  ~Locked() { ::ReleaseSRWLockExclusive(&gLock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

// Ends the process as a Ctrl-C that nobody handles does.
[[noreturn]] void endAsInterrupted() { ::ExitProcess(STATUS_CONTROL_C_EXIT); }

BOOL WINAPI onControl(DWORD event) {
  Locked locked;
  if (event == CTRL_C_EVENT) {
    if (gInterruptEvent) {
      gInterruptPending = true;
      ::SetEvent(gInterruptEvent);
      return TRUE;
    }
    if (gHeld) {
      gHeldPressed = true;
      return TRUE;
    }
    if (gNote) {
      loudAgain();
      (void)writeTo(::GetStdHandle(STD_OUTPUT_HANDLE), *gNote);
      endAsInterrupted();
    }
  }
  // Ctrl-Break, a closed console window, a log-off, a Ctrl-C nobody listens for: the
  // system's default ends the process once this returns, with the echo back on.
  loudAgain();
  gEnding = true;
  return FALSE;
}

void listenForControl() {
  static const bool installed = ::SetConsoleCtrlHandler(onControl, TRUE) != 0;
  (void)installed;
}

// What a console read gave beyond the room the caller had; wiped once handed on, as
// it may be a password.
char gConsoleText[4 * 1024];
std::size_t gConsoleStart = 0;
std::size_t gConsoleEnd = 0;
wchar_t gHighSurrogate = 0;  // the first half of a pair that the next read completes

long readConsole(HANDLE handle, char* data, std::size_t size) {
  while (gConsoleStart == gConsoleEnd) {
    // At most three UTF-8 bytes per UTF-16 unit, so a read always fits gConsoleText.
    constexpr DWORD kUnits = sizeof gConsoleText / 3;
    wchar_t wide[kUnits];
    DWORD start = 0;
    if (gHighSurrogate != 0) {
      wide[start++] = gHighSurrogate;
      gHighSurrogate = 0;
    }
    DWORD got = 0;
    ::SetLastError(0);
    if (!::ReadConsoleW(handle, wide + start, kUnits - start, &got, nullptr)) {
      // A Ctrl-C aborts the read; its handler decides what follows, and reading goes on.
      if (::GetLastError() == ERROR_OPERATION_ABORTED) continue;
      return -1;
    }
    if (got == 0) {
      if (::GetLastError() == ERROR_OPERATION_ABORTED) continue;
      return 0;
    }
    std::size_t units = start + got;
    // Ctrl-Z at the start of a line ends the input, as a console user types it.
    if (wide[0] == 0x1A) {
      base::wipeBytes(wide, sizeof wide);
      return 0;
    }
    if (IS_HIGH_SURROGATE(wide[units - 1])) gHighSurrogate = wide[--units];
    for (std::size_t i = 0; i < units; ++i) {
      if (IS_HIGH_SURROGATE(wide[i]) && i + 1 < units && IS_LOW_SURROGATE(wide[i + 1])) {
        ++i;
      } else if (IS_HIGH_SURROGATE(wide[i]) || IS_LOW_SURROGATE(wide[i])) {
        wide[i] = 0xFFFD;
      }
    }
    const int bytes =
        ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(units), gConsoleText,
                              static_cast<int>(sizeof gConsoleText), nullptr, nullptr);
    base::wipeBytes(wide, sizeof wide);
    if (bytes <= 0) return -1;
    gConsoleStart = 0;
    gConsoleEnd = static_cast<std::size_t>(bytes);
  }
  const std::size_t n = std::min(size, gConsoleEnd - gConsoleStart);
  std::memcpy(data, gConsoleText + gConsoleStart, n);
  base::wipeBytes(gConsoleText + gConsoleStart, n);
  gConsoleStart += n;
  return static_cast<long>(n);
}

}  // namespace

namespace terminal {

void beginQuiet(std::string_view) {
  // Windows has no job control: no stop and no return to the foreground to show the
  // prompt again for.
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!::GetConsoleMode(input, &mode)) return;
  listenForControl();
  Locked locked;
  if (gEnding) return;
  gQuietInput = input;
  gLoudMode = mode;
  // Echo goes off only with whole lines read; Ctrl-C stays a Ctrl-C.
  const DWORD quiet =
      (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;
  gQuiet = ::SetConsoleMode(input, quiet) != 0;
}

void endQuiet() {
  Locked locked;
  loudAgain();
}

bool start() {
  // A closed pipe is a failed write on Windows already; a Ctrl-C must restore the
  // console's modes before the process ends.
  listenForControl();
  output();  // made now, so it is flushed after anything made later is gone
  if (!isConsole(::GetStdHandle(STD_OUTPUT_HANDLE))) return false;
  // Also without colour: the poll rewrites its line with an escape sequence. Colour on
  // a console that cannot interpret them would show them as text.
  const bool escapes = output().enableEscapes();
  return escapes && !envSet(L"NO_COLOR") && (envSet(L"WT_SESSION") || envSet(L"TERM"));
}

bool inputIsTerminal() { return isConsole(::GetStdHandle(STD_INPUT_HANDLE)); }

void writeOutput(std::string_view text) {
  if (!text.empty()) output().write(text);
}

void flushOutput() { output().flush(false); }

base::Status outputFailure() {
  const DWORD error = output().firstError();
  // A reader that went away (a closed pipe) wanted no more: that ends quietly. Windows
  // says ERROR_NO_DATA, Wine ERROR_PIPE_NOT_CONNECTED.
  if (error == 0 || error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ||
      error == ERROR_PIPE_NOT_CONNECTED) {
    return base::ok();
  }
  return base::Error("write standard output: " + base::systemMessage(error));
}

void writeError(std::string_view text) {
  if (!text.empty()) (void)writeTo(::GetStdHandle(STD_ERROR_HANDLE), text);
}

long readSome(int fd, char* data, std::size_t size) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) return -1;
  if (isConsole(handle)) return readConsole(handle, data, size);
  DWORD got = 0;
  const DWORD room = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (::ReadFile(handle, data, room, &got, nullptr)) return static_cast<long>(got);
  // The writer of a pipe went away: the end of the input.
  const DWORD error = ::GetLastError();
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
  return -1;
}

}  // namespace terminal

Interrupts::Interrupts() {
  listenForControl();
  const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool heldPressed = false;
  {
    Locked locked;
    if (event) {
      gInterruptEvent = event;
      listening_ = true;
    }
    heldPressed = gHeldPressed;
    gHeld = false;
    gHeldPressed = false;
    // A Ctrl-C that holdInterrupts kept back arrives now, as this wait's interrupt;
    // the query before that wait still runs, as it may bring the verdict.
    if (heldPressed && event) ::SetEvent(event);
    gInterruptPending = false;
  }
  // Nobody can listen: the kept Ctrl-C has its default effect after all.
  if (heldPressed && !event) endAsInterrupted();
}

Interrupts::~Interrupts() {
  gInterruptPending = false;
  if (!listening_) return;
  HANDLE event = nullptr;
  {
    Locked locked;
    event = std::exchange(gInterruptEvent, nullptr);
  }
  ::CloseHandle(event);
}

bool Interrupts::pending() { return gInterruptPending; }

bool Interrupts::wait(std::chrono::steady_clock::duration period) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(
                      std::max(std::chrono::steady_clock::duration::zero(), period))
                      .count();
  if (!listening_) {
    std::this_thread::sleep_for(period);
    return false;
  }
  const DWORD timeout = static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1));
  switch (::WaitForSingleObject(gInterruptEvent, timeout)) {
    case WAIT_OBJECT_0:
      return true;
    case WAIT_TIMEOUT:
      return false;
    default:
      std::this_thread::sleep_for(period);
      return false;
  }
}

void holdInterrupts() {
  listenForControl();
  Locked locked;
  gHeld = true;
}

InterruptNote::InterruptNote(std::string line) : line_(std::move(line)) {
  listenForControl();
  Locked locked;
  gNote = &line_;
}

InterruptNote::~InterruptNote() {
  Locked locked;
  gNote = nullptr;
}

}  // namespace cli
