#include "base/wide.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace base {
namespace {

TEST(Wide, ConvertsBothWaysAndReplacesWhatIsInvalid) {
  struct Case {
    const char* what;
    std::string utf8;
    std::wstring utf16;
  };
  const Case cases[] = {
      {"empty", "", L""},
      {"ASCII", "abc", L"abc"},
      {"two and three bytes", "h\xc3\xa9 \xe2\x9c\x94", L"h\u00e9 \u2714"},
      {"a pair of surrogates", "\xf0\x9f\x98\x80", std::wstring{0xD83D, 0xDE00}},
      {"a NUL inside", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(widen(c.utf8), c.utf16);
    EXPECT_EQ(narrow(c.utf16), c.utf8);
  }
}

TEST(Wide, InvalidTextGivesOneReplacementPerUnitNeverAnEmptyResult) {
  // As the rest of the program counts them: each invalid byte is one U+FFFD.
  EXPECT_EQ(widen("a\xff"
                  "b"),
            L"a\uFFFDb");
  EXPECT_EQ(widen("\xe2\x82"
                  "c"),
            L"\uFFFD\uFFFDc");
  EXPECT_EQ(widen("\xc0\xaf"), L"\uFFFD\uFFFD");            // overlong
  EXPECT_EQ(widen("\xed\xa0\x80"), L"\uFFFD\uFFFD\uFFFD");  // an encoded surrogate
  // A lone surrogate, first or second half, becomes U+FFFD; a pair stays whole.
  const std::wstring lone{L'x', 0xD800, L'y', 0xDC00, 0xD83D, 0xDE00, 0xD83D};
  EXPECT_EQ(narrow(lone), "x\xef\xbf\xbdy\xef\xbf\xbd\xf0\x9f\x98\x80\xef\xbf\xbd");
}

TEST(Wide, SystemMessagesReadAsTheCLibraryWordsThem) {
  struct Case {
    unsigned long code;
    const char* words;
  };
  const Case cases[] = {
      {ERROR_DISK_FULL, "no space left on device"},
      {ERROR_HANDLE_DISK_FULL, "no space left on device"},
      {ERROR_ACCESS_DENIED, "permission denied"},
      {ERROR_FILE_NOT_FOUND, "no such file or directory"},
      {ERROR_PATH_NOT_FOUND, "no such file or directory"},
      {ERROR_ALREADY_EXISTS, "file exists"},
      {ERROR_NO_DATA, "broken pipe"},
      {ERROR_DIR_NOT_EMPTY, "directory not empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(systemMessage(c.code), c.words) << c.code;
  // Others give the system's own text, in the same form: no line end, no final full
  // stop, a first letter in lower case.
  const std::string other = systemMessage(ERROR_INVALID_FUNCTION);
  ASSERT_FALSE(other.empty());
  EXPECT_TRUE(other[0] < 'A' || other[0] > 'Z') << other;
  EXPECT_NE(other.back(), '.') << other;
  EXPECT_EQ(other.find('\n'), std::string::npos) << other;
  EXPECT_EQ(systemMessage(0x2FFFFFFF), "error 805306367");
}

}  // namespace
}  // namespace base
