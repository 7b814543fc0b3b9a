#include "cli/console.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <string>
#include <vector>

namespace cli {
namespace {

#ifdef _WIN32
bool makePipe(int fds[2]) { return ::_pipe(fds, 1 << 16, _O_BINARY) == 0; }
long writeFd(int fd, const std::string& data) {
  return ::_write(fd, data.data(), static_cast<unsigned>(data.size()));
}
void closeFd(int fd) { ::_close(fd); }
#else
bool makePipe(int fds[2]) { return ::pipe(fds) == 0; }
long writeFd(int fd, const std::string& data) { return ::write(fd, data.data(), data.size()); }
void closeFd(int fd) { ::close(fd); }
#endif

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
  EXPECT_TRUE(makePipe(fds));
  EXPECT_EQ(writeFd(fds[1], input), static_cast<long>(input.size()));
  closeFd(fds[1]);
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
  closeFd(fds[0]);
  return lines;
}

TEST(Console, LineReaderKeepsLinesForLaterPrompts) {
  using L = std::vector<std::string>;
  EXPECT_EQ(readAll("a\nb\r\n\nlast"), (L{"a|", "b\r|", "|", "last", "<no input>"}));
  EXPECT_EQ(readAll(""), (L{"<no input>"}));
  std::string longLine(10000, 'x');
  EXPECT_EQ(readAll(longLine + "\ny\n"), (L{longLine + "|", "y|", "<no input>"}));
}

#ifdef _WIN32
// Standard output made the given handle for one scenario, run in a process of its own
// (the first failed write is remembered for the whole run); the scenario reports on
// standard error what finishOutput said.
void reportFinish() {
  const auto failure = finishOutput();
  terminal::writeError(failure ? "failed: " + failure->message + "\n" : "ok\n");
  std::exit(0);
}

TEST(ConsoleWindows, BytesGoUnchangedToAPipeAndAClosedPipeIsNoFailure) {
  EXPECT_EXIT(
      {
        HANDLE readEnd = nullptr;
        HANDLE writeEnd = nullptr;
        if (!::CreatePipe(&readEnd, &writeEnd, nullptr, 1 << 16)) std::exit(2);
        ::SetStdHandle(STD_OUTPUT_HANDLE, writeEnd);
        // Not converted as for a console: an invalid byte and a cut character stay.
        const std::string text = "h\xc3\xa9 \xe2\x9c\x94\n\xff\xe2\x9c";
        print(text);
        flushOutput();
        std::string got(64, '\0');
        DWORD n = 0;
        if (!::ReadFile(readEnd, got.data(), 64, &n, nullptr)) std::exit(3);
        got.resize(n);
        if (got != text) std::exit(4);
        ::CloseHandle(readEnd);
        print("more\n");
        reportFinish();
      },
      testing::ExitedWithCode(0), "^ok\n$");
}

TEST(ConsoleWindows, AFailedWriteReadsAsOnOtherSystems) {
  EXPECT_EXIT(
      {
        // A handle opened for reading only refuses writes.
        const HANDLE readOnly = ::CreateFileW(L"NUL", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (readOnly == INVALID_HANDLE_VALUE) std::exit(2);
        ::SetStdHandle(STD_OUTPUT_HANDLE, readOnly);
        print("text\n");
        reportFinish();
      },
      testing::ExitedWithCode(0), "^failed: write standard output: permission denied\n$");
}
#endif

}  // namespace
}  // namespace cli
