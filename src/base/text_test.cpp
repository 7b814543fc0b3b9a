/*
 * Table-driven tests of the text helpers: each test fills a local Case array with inputs and
 * expected results and runs one helper per row in a loop. SCOPED_TRACE labels every row, and text
 * goes through bytes() on both sides of a comparison, so a failing row shows invalid UTF-8 as
 * readable escapes. Rows sit on the edges of each rule, at the first and last values of a range
 * and just outside it, more than in its middle. No state is shared between tests.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

namespace base {
namespace {

using namespace std::string_view_literals;

// Shows raw bytes in failure messages, so invalid UTF-8 stays readable.
std::string bytes(std::string_view s) {
  // Printable ASCII 0x20 to 0x7E is kept; any other byte becomes \x and two lowercase hex digits
  // from its high and low nibble: 0xC3 gives 'c' from 0xC3>>4 and '3' from 0xC3&0xF.
  std::string out;
  for (char c : s) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

TEST(TextUtf8, DecodesOneStep) {
  struct Case {
    std::string_view input;
    std::size_t at;
    char32_t cp;
    std::size_t len;
    bool valid;
  };
  // Each row holds the input, the offset to decode at, and the expected cp, len and valid. Valid
  // rows run along the edges of each length (0x7F/0x80, 0x7FF/0x800, 0xFFFF/0x10000, 0x10FFFF) and
  // of the surrogate gap; every invalid row expects the lead byte's own value with len 1.
  const Case cases[] = {
      {"A", 0, 0x41, 1, true},
      {"\x7f", 0, 0x7F, 1, true},
      {"\xc2\x80", 0, 0x80, 2, true},
      {"a\xc3\xa9", 1, 0xE9, 2, true},
      {"\xdf\xbf", 0, 0x7FF, 2, true},
      {"\xe0\xa0\x80", 0, 0x800, 3, true},
      {"\xe2\x82\xac", 0, 0x20AC, 3, true},
      {"\xed\x9f\xbf", 0, 0xD7FF, 3, true},
      {"\xee\x80\x80", 0, 0xE000, 3, true},
      {"\xef\xbf\xbf", 0, 0xFFFF, 3, true},
      {"\xf0\x90\x80\x80", 0, 0x10000, 4, true},
      {"\xf0\x9f\x98\x80", 0, 0x1F600, 4, true},
      {"\xf4\x8f\xbf\xbf", 0, 0x10FFFF, 4, true},
      // Overlong forms.
      {"\xc0\xaf", 0, 0xC0, 1, false},
      {"\xc1\xbf", 0, 0xC1, 1, false},
      {"\xe0\x9f\xbf", 0, 0xE0, 1, false},
      {"\xf0\x8f\xbf\xbf", 0, 0xF0, 1, false},
      // Surrogates.
      {"\xed\xa0\x80", 0, 0xED, 1, false},
      {"\xed\xbf\xbf", 0, 0xED, 1, false},
      // Above U+10FFFF.
      {"\xf4\x90\x80\x80", 0, 0xF4, 1, false},
      {"\xf5\x80\x80\x80", 0, 0xF5, 1, false},
      {"\xff", 0, 0xFF, 1, false},
      // Truncated or broken sequences.
      {"\xc3", 0, 0xC3, 1, false},
      {"\xe2\x82", 0, 0xE2, 1, false},
      {"\xf0\x9f\x98", 0, 0xF0, 1, false},
      {"\xe2\x82z", 0, 0xE2, 1, false},
      {"\xf0\x9f\x98z", 0, 0xF0, 1, false},
      {"\xc3\xc3\xa9", 0, 0xC3, 1, false},
      {"\x80", 0, 0x80, 1, false},
      // The walk resumes on the byte after an invalid one.
      {"\xe2\x82\xac", 1, 0x82, 1, false},
  };
  // Every row is checked even after one fails, since EXPECT_EQ does not stop the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(bytes(c.input));
    const Utf8Step step = decodeUtf8(c.input, c.at);
    EXPECT_EQ(step.cp, c.cp);
    EXPECT_EQ(step.len, c.len);
    EXPECT_EQ(step.valid, c.valid);
  }
}

TEST(TextUtf8, AppendsAndDecodesBack) {
  struct Case {
    char32_t cp;
    std::size_t len;
    char32_t decoded;
  };
  // Rows give the code point to append, the encoded length and what decodes back. The last three
  // are not code points, so appendUtf8 writes U+FFFD, which takes three bytes whatever the input.
  const Case cases[] = {
      {0x00, 1, 0x00},
      {0x7F, 1, 0x7F},
      {0x80, 2, 0x80},
      {0x7FF, 2, 0x7FF},
      {0x800, 3, 0x800},
      {0xFFFF, 3, 0xFFFF},
      {0x10000, 4, 0x10000},
      {0x10FFFF, 4, 0x10FFFF},
      // Not code points: written as U+FFFD.
      {0xD800, 3, kReplacement},
      {0xDFFF, 3, kReplacement},
      {0x110000, 3, kReplacement},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.cp));
    // The leading "x" checks that appending keeps what is already there, and the decode then
    // starts at offset 1.
    std::string out = "x";
    appendUtf8(out, c.cp);
    // ASSERT, not EXPECT: with nothing appended, offset 1 would be past the end of out, which
    // decodeUtf8 does not allow.
    ASSERT_EQ(out.size(), 1 + c.len);
    const Utf8Step step = decodeUtf8(out, 1);
    EXPECT_TRUE(step.valid);
    EXPECT_EQ(step.len, c.len);
    EXPECT_EQ(step.cp, c.decoded);
  }
}

TEST(TextUtf8, ReplacesEachInvalidByte) {
  struct Case {
    std::string_view input;
    std::string_view want;
  };
  // Every invalid byte is replaced on its own: the three-byte surrogate row gives three U+FFFD,
  // the truncated and overlong rows one per byte, and the text around them stays.
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xc3\xa9\xf0\x9f\x98\x80", "\xc3\xa9\xf0\x9f\x98\x80"},
      {"a\xffz", "a\xef\xbf\xbdz"},
      {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xc0\xafx", "\xef\xbf\xbd\xef\xbf\xbdx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(bytes(c.input));
    EXPECT_EQ(bytes(toValidUtf8(c.input)), bytes(c.want));
  }
}

TEST(TextSpace, KnowsTheWhiteSpaceSet) {
  struct Case {
    char32_t cp;
    bool space;
  };
  // Values on both sides of the ranges 0x09 to 0x0D and 0x2000 to 0x200A, each single listed
  // point, and near misses 0x180E, 0x200B and 0xFEFF, which isUnicodeSpace must reject.
  const Case cases[] = {
      {0x08, false},   {0x09, true},   {0x0D, true},   {0x0E, false},   {0x1F, false},
      {0x20, true},    {0x85, true},   {0xA0, true},   {0x1680, true},  {0x180E, false},
      {0x1FFF, false}, {0x2000, true}, {0x200A, true}, {0x200B, false}, {0x2028, true},
      {0x2029, true},  {0x202F, true}, {0x205F, true}, {0x3000, true},  {0xFEFF, false},
      {'a', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.cp));
    EXPECT_EQ(isUnicodeSpace(c.cp), c.space);
  }
}

TEST(TextSpace, TrimsBothEnds) {
  struct Case {
    std::string_view input;
    std::string_view want;
  };
  // Each row goes through trimSpace, so trimSpaceView is covered too; rows with text between
  // spaces, such as "  a b  ", check that inner white space stays.
  const Case cases[] = {
      {"", ""},
      {" \t\r\n ", ""},
      {"  a b  ", "a b"},
      {"\xe3\x80\x80x\xe3\x80\x80", "x"},                          // U+3000
      {"\xc2\xa0x\t\n", "x"},                                      // U+00A0
      {"\xc2\x85\xe1\x9a\x80x\xe2\x80\xa8\xe2\x80\xaf", "x"},      // U+0085 U+1680, U+2028 U+202F
      {"\xe2\x80\x80 x \xe2\x80\x8a", "x"},                        // U+2000, U+200A
      {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},  // U+200B stays
      {"\xef\xbb\xbfx", "\xef\xbb\xbfx"},                          // U+FEFF stays
      {"\xe1\xa0\x8ex", "\xe1\xa0\x8ex"},                          // U+180E stays
      {" \xff ", "\xff"},
      // Lone bytes whose values are space code points are still invalid bytes.
      {" \xa0 x", "\xa0 x"},
      {"x \x85 ", "x \x85"},
      // Each byte of a truncated sequence is invalid on its own, so none is trimmed.
      {"x \xe3\x80", "x \xe3\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(bytes(c.input));
    EXPECT_EQ(bytes(trimSpace(c.input)), bytes(c.want));
  }
}

TEST(TextCase, FoldsSimply) {
  struct Case {
    char32_t cp;
    char32_t want;
  };
  // Pairs of code point and expected fold. Rows such as 0x100 to 0x101 beside 0x101 unchanged, or
  // 0x1E921 to 0x1E943 beside 0x1E922 unchanged, check that a mapping does not spill onto
  // neighbours; 0x10FFFF, with no mapping, must come back as itself.
  const Case cases[] = {
      {'A', 'a'},         {'Z', 'z'},         {'@', '@'},           {'[', '['},
      {'a', 'a'},         {0xDF, 0xDF},       {0x1E9E, 0xDF},       {0x1F88, 0x1F80},
      {0x130, 0x130},     {0x131, 0x131},     {0x3C2, 0x3C3},       {0x3A3, 0x3C3},
      {0x212A, 'k'},      {0x17F, 's'},       {0x345, 0x3B9},       {0x1C5, 0x1C6},
      {0x100, 0x101},     {0x101, 0x101},     {0x12E, 0x12F},       {0x12F, 0x12F},
      {0x13F8, 0x13F0},   {0xAB70, 0x13A0},   {0x13A0, 0x13A0},     {0x10400, 0x10428},
      {0x1E921, 0x1E943}, {0x1E922, 0x1E922}, {0x10FFFF, 0x10FFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.cp));
    // Both sides are cast to std::uint32_t, so a failure prints plain numbers.
    EXPECT_EQ(static_cast<std::uint32_t>(simpleFold(c.cp)), static_cast<std::uint32_t>(c.want));
  }
}

TEST(TextCase, ComparesUnderFolding) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  // Rows compare texts of different byte lengths, a text against its own prefix in both orders,
  // and invalid bytes beside letters: "a\xff" equals "A\xff" because the invalid byte matches
  // itself and only the letter is folded.
  const Case cases[] = {
      {"", "", true},
      {"yes", "YES", true},
      {"YE\xc5\xbf", "yes", true},  // U+017F
      {"\xe2\x84\xaa", "k", true},  // U+212A
      {"\xe2\x84\xaa", "K", true},
      {"\xc3\x9f", "ss", false},
      {"\xe1\xba\x9e", "\xc3\x9f", true},  // U+1E9E, U+00DF
      {"\xcf\x82", "\xce\xa3", true},      // final sigma and capital sigma
      {"\xc4\xb0", "i", false},            // U+0130 has no simple folding
      {"yes", "ye", false},
      {"ye", "yes", false},
      {"y", "", false},
      {"a\xff", "A\xff", true},
      {"\xff", "\xfe", false},
      // An invalid byte is not the code point that has its value.
      {"\xc3", "\xc3\x83", false},
      {"\xc3\x83", "\xc3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(bytes(c.a) + " vs " + bytes(c.b));
    EXPECT_EQ(equalFold(c.a, c.b), c.equal);
  }
}

TEST(TextCase, LowersCodePoints) {
  struct Case {
    char32_t cp;
    char32_t want;
  };
  // Lowering differs from folding: 0x130 lowers to 'i' but folds to itself, 0x3C2 and 0x17F lower
  // to themselves but fold to 0x3C3 and 's', 0x345 lowers to itself but folds to 0x3B9, and 0x13A0
  // lowers to 0xAB70 while 0xAB70 folds to 0x13A0.
  const Case cases[] = {
      {'A', 'a'},     {'Z', 'z'},         {'@', '@'},       {'[', '['},
      {0x130, 'i'},   {0x212A, 'k'},      {0x3A3, 0x3C3},   {0x3C2, 0x3C2},
      {0x17F, 0x17F}, {0x1E9E, 0xDF},     {0x1F88, 0x1F80}, {0x13A0, 0xAB70},
      {0x1C5, 0x1C6}, {0x1E900, 0x1E922}, {0x345, 0x345},   {0x10FFFF, 0x10FFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.cp));
    EXPECT_EQ(static_cast<std::uint32_t>(simpleLower(c.cp)), static_cast<std::uint32_t>(c.want));
  }
}

TEST(TextCase, LowersText) {
  struct Case {
    std::string_view input;
    std::string_view want;
  };
  // Rows where lowering changes the byte length in either direction, since toLower re-encodes each
  // code point, and rows where an invalid byte must survive next to a letter that is lowered.
  const Case cases[] = {
      {"", ""},
      {"Hello, World 42", "hello, world 42"},
      {"\xc4\xb0stanbul", "istanbul"},                           // U+0130 shrinks to one byte
      {"\xe2\x84\xaaM", "km"},                                   // U+212A
      {"\xc8\xba", "\xe2\xb1\xa5"},                              // U+023A grows to U+2C65
      {"\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x83"},  // no final-sigma rule
      {"A\xffZ", "a\xffz"},
      {"\xc3X", "\xc3x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(bytes(c.input));
    EXPECT_EQ(bytes(toLower(c.input)), bytes(c.want));
  }
}

TEST(TextCase, ChangesAsciiLettersOnly) {
  struct Case {
    std::string_view input;
    std::string_view upper;
    std::string_view lower;
  };
  // '@', '[', '`' and '{' sit just outside the letter ranges; in the multi-byte and invalid rows
  // only the ASCII letters may change.
  const Case cases[] = {
      {"", "", ""},
      {"aZ09_@[`{", "AZ09_@[`{", "az09_@[`{"},
      {"\xc3\xa9\xc3\x89", "\xc3\xa9\xc3\x89", "\xc3\xa9\xc3\x89"},
      {"\xc4\xb1x\xff", "\xc4\xb1X\xff", "\xc4\xb1x\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(bytes(c.input));
    EXPECT_EQ(bytes(asciiUpper(c.input)), bytes(c.upper));
    EXPECT_EQ(bytes(asciiLower(c.input)), bytes(c.lower));
  }
}

TEST(TextQuote, KnowsPrintableCodePoints) {
  struct Case {
    char32_t cp;
    bool printable;
  };
  // Among the white-space code points only U+0020 counts as printable; the others from the
  // white-space test (0x85, 0xA0, 0x2028, 0x3000) must not, so quote escapes them.
  const Case cases[] = {
      {0x1F, false},    {0x20, true},      {0x7E, true},    {0x7F, false},   {0x85, false},
      {0xA0, false},    {0xAD, false},     {0xE9, true},    {0x300, true},   {0x378, false},
      {0x2028, false},  {0x3000, false},   {0x200B, false}, {0xD800, false}, {0xE000, false},
      {0xFEFF, false},  {0xFFFD, true},    {0x1F600, true}, {0x1FAE0, true},  // new in Unicode 14
      {0x1FAE8, false},  // not assigned before Unicode 15
      {0xE0001, false}, {0x10FFFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.cp));
    EXPECT_EQ(isPrintable(c.cp), c.printable);
  }
}

TEST(TextQuote, EscapesLikePercentQ) {
  struct Case {
    std::string_view input;
    std::string_view want;
  };
  // One row per branch of quote, in its order. "\x00"sv needs the literal suffix: without it the
  // string_view would stop at the NUL and be empty.
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"'", R"("'")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\x00"sv, R"("\x00")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x7f", R"("\x7f")"},
      {"\xc3\xa9", "\"\xc3\xa9\""},
      {"e\xcc\x81", "\"e\xcc\x81\""},  // combining acute accent
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xc2\x85", R"("\u0085")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xff", R"("\xff")"},
      {"\xc3", R"("\xc3")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"a\tb\xffz", R"("a\tb\xffz")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(bytes(c.input));
    EXPECT_EQ(bytes(quote(c.input)), bytes(c.want));
  }
}

TEST(TextWidth, PadsByCodePoints) {
  struct Case {
    std::string_view input;
    std::size_t width;
    std::size_t count;
    std::string_view want;
  };
  // The count column checks codePointCount on its own before padRight relies on it; the truncated
  // two-byte row counts two, one per invalid byte.
  const Case cases[] = {
      {"", 2, 0, "  "},
      {"ab", 5, 2, "ab   "},
      {"abc", 3, 3, "abc"},
      {"abcdef", 3, 6, "abcdef"},
      {"\xc3\xa9", 3, 1, "\xc3\xa9  "},
      {"\xf0\x9f\x98\x80", 2, 1, "\xf0\x9f\x98\x80 "},
      {"\xff", 3, 1, "\xff  "},
      {"\xe2\x82", 3, 2, "\xe2\x82 "},
      {"x\xe2\x82\xac\xff", 4, 3, "x\xe2\x82\xac\xff "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(bytes(c.input));
    EXPECT_EQ(codePointCount(c.input), c.count);
    EXPECT_EQ(bytes(padRight(c.input, c.width)), bytes(c.want));
  }
}

TEST(TextNumber, FormatsFixed) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    int precision;
    std::string_view want;
  };
  // The first rows are exact binary halves, so they show ties going to the even digit: 1280/1024 =
  // 1.25 gives 1.2, 1792/1024 = 1.75 gives 1.8, 12.5 gives 12 and 37.5 gives 38. The 1e308 row
  // needs far more than the 64-byte buffer, so it takes formatFixed's second snprintf.
  const Case cases[] = {
      {1280 / 1024.0, 1, "1.2"},
      {2304 / 1024.0, 1, "2.2"},
      {1792 / 1024.0, 1, "1.8"},
      {0.125 * 100, 0, "12"},
      {0.375 * 100, 0, "38"},
      {0.995 * 100, 0, "100"},
      // Rounded from the binary value, not from the shortest decimal form.
      {0.05, 1, "0.1"},
      {0.15, 1, "0.1"},
      {0.35, 1, "0.3"},
      {0.1, 20, "0.10000000000000000555"},
      {0.0, 0, "0"},
      {0.0, 1, "0.0"},
      {-1.25, 1, "-1.2"},
      {-2.5, 0, "-2"},
      {-1e-7, 1, "-0.0"},
      {123456789.0, 2, "123456789.00"},
      {1e308, 1,
       "100000000000000001097906362944045541740492309677311846336810682903157585404911491537163"
       "328978494688899061249669721172515611590283743140088328307009198146046031271664502933027"
       "185697489699588559043338384466165001178426897626212945177628091195786707458122783970171"
       "784415105291802893207873272974885715430223118336.0"},
      {kInf, 1, "inf"},
      {-kInf, 0, "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), 1, "nan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(formatFixed(c.value, c.precision), c.want);
  }
}

TEST(TextAffix, MatchesPrefixAndSuffix) {
  struct Case {
    std::string_view s;
    std::string_view affix;
    bool starts;
    bool ends;
  };
  // The empty affix matches at both ends, and an affix longer than the text matches at neither.
  const Case cases[] = {
      {"abc", "", true, true},    {"abc", "ab", true, false},  {"abc", "bc", false, true},
      {"abc", "abc", true, true}, {"ab", "abc", false, false}, {"", "a", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.s) + " / " + std::string(c.affix));
    EXPECT_EQ(startsWith(c.s, c.affix), c.starts);
    EXPECT_EQ(endsWith(c.s, c.affix), c.ends);
  }
}

TEST(TextTerminalSafe, ReplacesWhatATerminalWouldObey) {
  struct Case {
    std::string_view input;
    std::string_view want;
  };
  const Case cases[] = {
      {"plain text\twith tab\n", "plain text\twith tab\n"},
      {"line\r\nnext\r\n", "line\nnext\n"},
      // A lone CR could overwrite a line; only the pair is a line end.
      {"over\rwrite", "over\uFFFDwrite"},
      {"\r\r\n", "\uFFFD\n"},
      {"\x1b[31mred\x1b[0m", "\uFFFD[31mred\uFFFD[0m"},
      {"bell\x07ring", "bell\uFFFDring"},
      {"a\0z"sv, "a\uFFFDz"},
      {"\x0b\x0c\x7f", "\uFFFD\uFFFD\uFFFD"},
      // C1 controls: CSI (U+009B) starts an escape sequence on its own.
      {"\u009b2J", "\uFFFD2J"},
      {"\u0080\u009f\u00a0", "\uFFFD\uFFFD\u00a0"},
      {"caf\u00e9 \u20ac \U0001F600", "caf\u00e9 \u20ac \U0001F600"},
      // Invalid bytes, including a raw C1 byte that is not UTF-8.
      {"\x9bJ\xff", "\uFFFDJ\uFFFD"},
      {"\xe2\x82", "\uFFFD\uFFFD"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(bytes(c.input));
    EXPECT_EQ(bytes(terminalSafe(c.input)), bytes(c.want));
  }
}

}  // namespace
}  // namespace base
