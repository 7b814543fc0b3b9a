#pragma once
// Console conventions shared by every command: styled text, aligned rows, the
// failure line, and prompts that all read standard input through one buffer.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "cli/terminal.hpp"  // Interrupts and InterruptNote, which commands use too

namespace cli {

// Decided once at start-up (see startConsole) and never changed afterwards.
bool colorOn();

// The start-up step: readies the standard streams (a closed pipe is a failed write,
// not the end of the run), decides colorOn from the terminal test and NO_COLOR,
// WT_SESSION, TERM, and prepares the shared standard-input reader.
void startConsole();
// For tests of the styling functions only.
void setColorForTesting(bool on);

std::string paint(std::string_view code, std::string_view text);
std::string bold(std::string_view text);
std::string dim(std::string_view text);
std::string green(std::string_view text);
std::string red(std::string_view text);
std::string yellow(std::string_view text);

// Writes to standard output.
void print(std::string_view text);
void flushOutput();
// Flushes standard output and reports the first write to it that failed, so a
// run whose output was lost (a full disk) does not end as a success. A closed
// pipe is no error: the reader wanted no more.
base::Status finishOutput();

// "  %-9s %s\n": the label padded to 9 code points, never cut.
void row(std::string_view label, std::string_view value);
// The start of a row, for a value written in pieces with print and ended with "\n".
void rowLabel(std::string_view label);

// Writes "✘ " (red) and the message to standard error; returns the exit status 1.
// Only the entry point calls it, and then ends the process with that status.
int fail(const base::Error& error);

// True when standard input is a terminal.
bool interactive();

// Prompt, then the next line of standard input with white space trimmed.
base::Result<std::string> ask(std::string_view prompt);
// Like ask, but with echo off on a terminal; the answer is not trimmed there. A
// Ctrl-Z at the prompt gives the terminal back as it was; on return to the
// foreground echo goes off again and the prompt is shown again.
base::Result<base::Secret> askSecret(std::string_view prompt);
// Question with " [Y/n] " or " [y/N] "; false without a terminal or on any failure.
bool confirm(std::string_view question, bool defaultYes);

// One buffered reader over standard input for every prompt, so lines that arrive
// ahead of a prompt (pasted or piped) wait for the next one.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  struct Line {
    std::string text;  // without the line end
    bool complete;     // ended with "\n" (false at end of input)
  };
  // An error ("no input") only when nothing at all could be read.
  base::Result<Line> readLine();
  // The same for a password: the line (without its end) goes into a Secret, and
  // nothing of it is left in the buffer.
  base::Result<base::Secret> readSecretLine();

 private:
  static constexpr std::size_t kChunk = 4096;

  // Appends the rest of the line to text; true when it ended with "\n".
  template <class Text>
  base::Result<bool> readInto(Text& text);

  int fd_;
  std::string buffer_;
  std::size_t pos_ = 0;
};

LineReader& stdinReader();

}  // namespace cli
