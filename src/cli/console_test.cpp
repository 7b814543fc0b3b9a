#include "cli/console.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace cli {
namespace {

TEST(Console, StylesOnlyWithColour) {
  setColorForTesting(true);
  EXPECT_EQ(bold("x"), "\033[1mx\033[0m");
  EXPECT_EQ(dim("x"), "\033[2mx\033[0m");
  EXPECT_EQ(green("x"), "\033[32;1mx\033[0m");
  EXPECT_EQ(red("x"), "\033[31;1mx\033[0m");
  EXPECT_EQ(yellow("x"), "\033[33mx\033[0m");
  setColorForTesting(false);
  EXPECT_EQ(red("✘ "), "✘ ");
}

// Feeds the text through a pipe and collects what readLine returns.
std::vector<std::string> readAll(const std::string& input) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  LineReader reader(fds[0]);
  std::vector<std::string> lines;
  for (;;) {
    auto line = reader.readLine();
    if (!line) {
      lines.push_back("<" + line.error().message + ">");
      break;
    }
    lines.push_back(line->text + (line->complete ? "|" : ""));
  }
  ::close(fds[0]);
  return lines;
}

TEST(Console, LineReaderKeepsLinesForLaterPrompts) {
  using L = std::vector<std::string>;
  EXPECT_EQ(readAll("a\nb\r\n\nlast"), (L{"a|", "b\r|", "|", "last", "<no input>"}));
  EXPECT_EQ(readAll(""), (L{"<no input>"}));
  std::string longLine(10000, 'x');
  EXPECT_EQ(readAll(longLine + "\ny\n"), (L{longLine + "|", "y|", "<no input>"}));
}

}  // namespace
}  // namespace cli
