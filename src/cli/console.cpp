#include "cli/console.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/fs.hpp"
#include "base/text.hpp"

namespace cli {
namespace {

bool gColor = false;

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// The first failure to write standard output; 0 while every write went through.
int gOutputErrno = 0;

void noteOutputFailure() {
  if (gOutputErrno == 0) gOutputErrno = errno != 0 ? errno : EIO;
}

void writeTo(std::FILE* f, std::string_view text) {
  if (text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size() && f == stdout) {
    noteOutputFailure();
  }
}

// The terminal mode to put back if a signal ends the process while echo is off.
struct termios gSavedMode;
volatile sig_atomic_t gEchoOff = 0;

extern "C" void restoreAndReraise(int sig) {
  if (gEchoOff) ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedMode);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Echo off for the lifetime of the object; the mode comes back on every way out,
// including the signals that would otherwise end the process with echo still off.
class EchoOff {
 public:
  EchoOff() {
    if (::tcgetattr(STDIN_FILENO, &gSavedMode) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = restoreAndReraise;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i) {
      ::sigaction(kRestoreSignals[i], &sa, &previous_[i]);
    }
    struct termios quiet = gSavedMode;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON;
    gEchoOff = 1;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) {
      gEchoOff = 0;
    }
    active_ = true;
  }
  ~EchoOff() {
    if (!active_) return;
    if (gEchoOff) ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedMode);
    gEchoOff = 0;
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i) {
      ::sigaction(kRestoreSignals[i], &previous_[i], nullptr);
    }
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool active_ = false;
  struct sigaction previous_[std::size(kRestoreSignals)] {};
};

}  // namespace

bool colorOn() { return gColor; }

void startConsole() {
  // Outside a terminal the environment is not consulted at all.
  gColor = ::isatty(STDOUT_FILENO) && !envSet("NO_COLOR") &&
           (envSet("WT_SESSION") || envSet("TERM"));
  stdinReader();
}

void setColorForTesting(bool on) { gColor = on; }

std::string paint(std::string_view code, std::string_view text) {
  if (!gColor) return std::string(text);
  std::string out = "\033[";
  out += code;
  out += 'm';
  out += text;
  out += "\033[0m";
  return out;
}

std::string bold(std::string_view text) { return paint("1", text); }
std::string dim(std::string_view text) { return paint("2", text); }
std::string green(std::string_view text) { return paint("32;1", text); }
std::string red(std::string_view text) { return paint("31;1", text); }
std::string yellow(std::string_view text) { return paint("33", text); }

void print(std::string_view text) { writeTo(stdout, text); }

void flushOutput() {
  if (std::fflush(stdout) != 0) noteOutputFailure();
}

base::Status finishOutput() {
  flushOutput();
  // A reader that went away (a closed pipe) wanted no more: that ends quietly.
  if (gOutputErrno == 0 || gOutputErrno == EPIPE) return base::ok();
  return base::systemError("write", "standard output", gOutputErrno);
}

void rowLabel(std::string_view label) { print("  " + base::padRight(label, 9) + " "); }

void row(std::string_view label, std::string_view value) {
  rowLabel(label);
  print(value);
  print("\n");
}

int fail(const base::Error& error) {
  // Whatever the command printed comes first.
  flushOutput();
  std::string line = red("✘ ");
  line += error.message;
  line += '\n';
  writeTo(stderr, line);
  std::fflush(stderr);
  return 1;
}

bool interactive() { return ::isatty(STDIN_FILENO) != 0; }

base::Result<LineReader::Line> LineReader::readLine() {
  std::string text;
  for (;;) {
    if (pos_ < buffer_.size()) {
      std::size_t end = buffer_.find('\n', pos_);
      if (end != std::string::npos) {
        text.append(buffer_, pos_, end - pos_);
        pos_ = end + 1;
        return Line{std::move(text), true};
      }
      text.append(buffer_, pos_, std::string::npos);
    }
    buffer_.clear();
    pos_ = 0;
    char chunk[4096];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (text.empty()) return base::Error("no input");
      return Line{std::move(text), false};
    }
    buffer_.assign(chunk, static_cast<std::size_t>(n));
  }
}

LineReader& stdinReader() {
  static LineReader reader(STDIN_FILENO);
  return reader;
}

base::Result<std::string> ask(std::string_view prompt) {
  print(prompt);
  flushOutput();
  auto line = stdinReader().readLine();
  if (!line) return line.error();
  return base::trimSpace(line->text);
}

base::Result<std::string> askSecret(std::string_view prompt) {
  if (!interactive()) {
    print(prompt);
    flushOutput();
    auto line = stdinReader().readLine();
    if (!line) return line.error();
    return base::trimSpace(line->text);
  }
  std::optional<base::Result<LineReader::Line>> line;
  {
    // Echo goes off before the prompt shows: the terminal echoes as keys arrive,
    // so an answer typed the moment the prompt appears would otherwise be shown.
    EchoOff quiet;
    print(prompt);
    flushOutput();
    line.emplace(stdinReader().readLine());
  }
  print("\n");
  flushOutput();
  if (!*line) return (*line).error();
  std::string text;
  for (char c : (*line)->text) {
    if (c != '\r') text += c;
  }
  return text;
}

bool confirm(std::string_view question, bool defaultYes) {
  if (!interactive()) return false;
  std::string prompt(question);
  prompt += defaultYes ? " [Y/n] " : " [y/N] ";
  auto answer = ask(prompt);
  if (!answer) return false;
  if (answer->empty()) return defaultYes;
  return base::equalFold(*answer, "y") || base::equalFold(*answer, "yes");
}

}  // namespace cli
