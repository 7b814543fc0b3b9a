#include "cli/console.hpp"

#include <optional>
#include <utility>

#include "base/text.hpp"
#include "cli/terminal.hpp"

namespace cli {
namespace {

bool gColor = false;

// Echo off for the lifetime of the object, with the prompt that a return to the
// foreground shows again.
class EchoOff {
 public:
  explicit EchoOff(std::string_view prompt) { terminal::beginQuiet(prompt); }
  ~EchoOff() { terminal::endQuiet(); }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
};

}  // namespace

bool colorOn() { return gColor; }

void startConsole() {
  gColor = terminal::start();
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

void print(std::string_view text) { terminal::writeOutput(text); }

void flushOutput() { terminal::flushOutput(); }

base::Status finishOutput() {
  flushOutput();
  return terminal::outputFailure();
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
  terminal::writeError(line);
  return 1;
}

bool interactive() { return terminal::inputIsTerminal(); }

template <class Text>
base::Result<bool> LineReader::readInto(Text& text) {
  for (;;) {
    if (pos_ < buffer_.size()) {
      const std::string_view rest = std::string_view(buffer_).substr(pos_);
      const std::size_t end = rest.find('\n');
      if (end != std::string_view::npos) {
        text.append(rest.substr(0, end));
        pos_ += end + 1;
        return true;
      }
      text.append(rest);
    }
    // Read straight into the buffer, which keeps its room; growing it to full size
    // first writes zeros over the lines already taken.
    buffer_.clear();
    pos_ = 0;
    buffer_.resize(kChunk);
    const long n = terminal::readSome(fd_, buffer_.data(), kChunk);
    buffer_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (n <= 0) {
      if (text.empty()) return base::Error("no input");
      return false;
    }
  }
}

base::Result<LineReader::Line> LineReader::readLine() {
  std::string text;
  auto complete = readInto(text);
  if (!complete) return complete.error();
  return Line{std::move(text), *complete};
}

base::Result<base::Secret> LineReader::readSecretLine() {
  base::Secret text;
  auto complete = readInto(text);
  // The line has been taken; what follows it stays for later prompts.
  base::wipe(buffer_.data(), pos_);
  if (!complete) return complete.error();
  return text;
}

LineReader& stdinReader() {
  static LineReader reader(terminal::kStdinFd);
  return reader;
}

base::Result<std::string> ask(std::string_view prompt) {
  print(prompt);
  flushOutput();
  auto line = stdinReader().readLine();
  if (!line) return line.error();
  return base::trimSpace(line->text);
}

base::Result<base::Secret> askSecret(std::string_view prompt) {
  if (!interactive()) {
    print(prompt);
    flushOutput();
    auto line = stdinReader().readSecretLine();
    if (!line) return line.error();
    return base::Secret(base::trimSpaceView(line->view()));
  }
  std::optional<base::Result<base::Secret>> line;
  {
    // Echo goes off before the prompt shows: the terminal echoes as keys arrive,
    // so an answer typed the moment the prompt appears would otherwise be shown.
    EchoOff quiet(prompt);
    print(prompt);
    flushOutput();
    line.emplace(stdinReader().readSecretLine());
  }
  print("\n");
  flushOutput();
  if (!*line) return (*line).error();
  base::Secret text = std::move(**line);
  text.erase('\r');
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
