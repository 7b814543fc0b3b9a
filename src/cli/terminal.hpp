#pragma once
// What the console asks of the operating system, one job per function: is a stream a
// terminal, write and read the standard streams, read a password with echo off, and
// hear Ctrl-C. console.cpp builds prompts, rows and styles on these and never sees the
// platform; the build picks the implementation (console_posix.cpp, console_win.cpp).

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace cli::terminal {

// The start-up step for the process's standard streams: a closed pipe becomes a failed
// write instead of ending the run. True when output is a terminal that takes colour
// (not for NO_COLOR; a terminal is known by WT_SESSION or TERM). Outside a terminal
// the environment is not consulted at all.
bool start();

// True when standard input is a terminal.
bool inputIsTerminal();

// Buffered writes to standard output; the first one that fails is remembered.
void writeOutput(std::string_view text);
void flushOutput();
// The first failed write to standard output, if any; a closed pipe is no failure.
base::Status outputFailure();
// Writes to standard error and flushes it.
void writeError(std::string_view text);

// Standard input's descriptor (the same number on every platform's C library).
inline constexpr int kStdinFd = 0;
// Reads what has arrived of input fd, up to size bytes, going on after an
// interruption. 0 at the end of input, negative when reading failed.
long readSome(int fd, char* data, std::size_t size);

// Echo off on the terminal of standard input until endQuiet, restored on every way
// out (the signals that end the process included). When the user stops the program
// (Ctrl-Z) the terminal is left as it was; back in the foreground, echo goes off again
// and prompt is shown again.
void beginQuiet(std::string_view prompt);
void endQuiet();

}  // namespace cli::terminal

namespace cli {

// While it lives, Ctrl-C no longer ends the process but ends the current or the
// next wait, and a query that watches pending() gives up at once; afterwards
// Ctrl-C has its default effect again. One listens at a time.
class Interrupts {
 public:
  Interrupts();
  ~Interrupts();
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

  // Waits for the period or an interrupt, whichever comes first; true for an interrupt.
  bool wait(std::chrono::steady_clock::duration period);
  // A Ctrl-C has come since the object was made (for a query to give up on).
  static bool pending();

 private:
  bool listening_ = false;
};

// Keeps Ctrl-C from ending the process from now until the next Interrupts listens
// for it; one pressed in between then ends that object's first wait.
void holdInterrupts();

// While it lives, Ctrl-C writes line to standard output, then ends the process as
// it would have without it. One at a time.
class InterruptNote {
 public:
  explicit InterruptNote(std::string line);
  ~InterruptNote();
  InterruptNote(const InterruptNote&) = delete;
  InterruptNote& operator=(const InterruptNote&) = delete;

 private:
  std::string line_;
};

}  // namespace cli
