#include "base/page_buffer.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// psapi.h needs the types of windows.h.
#include <psapi.h>
#else
#include <unistd.h>
#endif

#include <fstream>
#include <string>

#include "base/json.hpp"

namespace base {
namespace {

// Resident pages of this process, in bytes.
std::size_t residentBytes() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.WorkingSetSize;
#else
  std::ifstream statm("/proc/self/statm");
  std::size_t total = 0, resident = 0;
  statm >> total >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
#endif
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

TEST(PageBuffer, KeepsEveryByteAcrossGrowthAndMoves) {
  const std::string text = pattern(300 * 1000 + 17);
  PageBuffer grown;  // grows by doubling from its first room
  for (std::size_t at = 0; at < text.size(); at += 4093) {
    ASSERT_TRUE(grown.append(std::string_view(text).substr(at, 4093)));
  }
  EXPECT_EQ(grown.view(), text);

  PageBuffer reserved;
  ASSERT_TRUE(reserved.reserve(text.size()));
  ASSERT_TRUE(reserved.append(text));
  EXPECT_EQ(reserved.view(), text);

  PageBuffer moved(std::move(grown));
  EXPECT_TRUE(grown.empty());
  EXPECT_EQ(moved.view(), text);
  moved = std::move(reserved);
  EXPECT_EQ(moved.view(), text);
  EXPECT_TRUE(PageBuffer().view().empty());
}

TEST(PageBuffer, ReleaseGivesPagesBackAndKeepsTheRest) {
  constexpr std::size_t kSize = 8 * 1024 * 1024;
  const std::string text = pattern(kSize);
  PageBuffer buffer;
  ASSERT_TRUE(buffer.append(text));
  const std::size_t before = residentBytes();
  buffer.release(kSize / 2 + 100);
  const std::size_t after = residentBytes();
  EXPECT_GE(before - after, kSize / 2 - 64 * 1024) << before << " -> " << after;
  // Only whole pages below the offset go; what follows is untouched.
  EXPECT_EQ(buffer.view().substr(kSize / 2), std::string_view(text).substr(kSize / 2));
  buffer.release(1000);  // behind what is gone already: nothing happens
  buffer.release(kSize * 2);
  EXPECT_EQ(buffer.size(), kSize);
  // Growing would copy the front, which is gone.
  EXPECT_FALSE(buffer.append("more"));
}

#ifdef _WIN32
// A prefix given back is decommitted (Windows frees only whole allocations); the
// allocation itself goes once the rest is given back too.
TEST(PageBuffer, TheWholeAllocationIsFreedOnceEveryPageIsBack) {
  const std::string text = pattern(1024 * 1024);
  const char* base = nullptr;
  MEMORY_BASIC_INFORMATION region{};
  {
    PageBuffer buffer;
    ASSERT_TRUE(buffer.append(text));
    base = buffer.view().data();
    buffer.release(text.size() / 2);
    ASSERT_EQ(::VirtualQuery(base, &region, sizeof region), sizeof region);
    EXPECT_EQ(region.State, DWORD{MEM_RESERVE});
    EXPECT_EQ(buffer.view().substr(text.size() / 2),
              std::string_view(text).substr(text.size() / 2));
  }
  ASSERT_EQ(::VirtualQuery(base, &region, sizeof region), sizeof region);
  EXPECT_EQ(region.State, DWORD{MEM_FREE});
}
#endif

// The reader hands back the text behind it while it goes: the values come out the
// same, and nothing behind the reader is looked at again (it would fault).
TEST(PageBuffer, JsonReadsWhileTheTextIsGivenBack) {
  std::string text = R"({"items":[)";
  for (int i = 0; i < 2000; ++i) {
    if (i) text += ',';
    text += R"({"n":)" + std::to_string(i) + R"(,"s":")" + pattern(1000 + i % 7) + "\"}";
  }
  text += R"(],"tail":")" + pattern(300 * 1000) + "\"}";
  const auto whole = json::parse(text);
  ASSERT_TRUE(whole) << whole.error().message;

  PageBuffer buffer;
  ASSERT_TRUE(buffer.append(text));
  std::size_t last = 0;
  int told = 0;
  const auto piecewise = json::parse(buffer.view(), [&](std::size_t read) {
    EXPECT_GT(read, last);
    EXPECT_LE(read, text.size());
    last = read;
    ++told;
    buffer.release(read);
  });
  ASSERT_TRUE(piecewise) << piecewise.error().message;
  EXPECT_EQ(*piecewise, *whole);
  EXPECT_GT(told, 10);

  // A text that had to be rewritten first (invalid UTF-8) is read from the copy; its
  // owner hears nothing and keeps all of it.
  std::string rewritten = text;
  rewritten.insert(rewritten.size() - 2, "\xFF");
  told = 0;
  ASSERT_TRUE(json::parse(rewritten, [&](std::size_t) { ++told; }));
  EXPECT_EQ(told, 0);
}

}  // namespace
}  // namespace base
