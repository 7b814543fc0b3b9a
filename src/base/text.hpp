#pragma once
// Text rules shared by every unit: UTF-8 walking, Unicode white space, simple case
// folding and lower-casing, "%q" quoting, padding by code points and locale-free
// fixed-point formatting. Invalid UTF-8 is never an error here: each invalid byte
// is treated as one unit of its own.

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

inline constexpr char32_t kReplacement = 0xFFFD;

// One step of a UTF-8 walk from byte offset i (i < s.size()). An invalid or
// truncated sequence, an overlong form, a surrogate or a value above U+10FFFF
// yields valid=false, len=1 and cp set to the byte's value.
struct Utf8Step {
  char32_t cp;
  std::size_t len;
  bool valid;
};
Utf8Step decodeUtf8(std::string_view s, std::size_t i);
void appendUtf8(std::string& out, char32_t cp);
// Every invalid byte replaced by U+FFFD; valid text comes back unchanged.
std::string toValidUtf8(std::string_view s);

bool isUnicodeSpace(char32_t cp);
// Removes Unicode white space at both ends; an invalid byte is not white space.
std::string trimSpace(std::string_view s);
// The same, as a part of s.
std::string_view trimSpaceView(std::string_view s);

// Unicode simple case folding (not full folding: "ß" does not fold to "ss").
char32_t simpleFold(char32_t cp);
// Equality under simple case folding; invalid bytes compare as themselves.
bool equalFold(std::string_view a, std::string_view b);
// Simple lower-case mapping of each code point; invalid bytes are kept as they are.
std::string toLower(std::string_view s);
char32_t simpleLower(char32_t cp);
// ASCII letters only, for texts already known to be ASCII.
std::string asciiUpper(std::string_view s);
std::string asciiLower(std::string_view s);

// General category L, M, N, P or S, or U+0020.
bool isPrintable(char32_t cp);
// The "%q" form: double quotes around the text with backslash escapes.
std::string quote(std::string_view s);

// Number of code points, each invalid byte counting as one.
std::size_t codePointCount(std::string_view s);
// Pads with spaces on the right up to width code points; never cuts.
std::string padRight(std::string_view s, std::size_t width);

// printf "%.Nf" without the locale: correctly rounded from the exact binary
// value, ties to even.
std::string formatFixed(double value, int precision);

// Outside text made harmless for a terminal: CR LF becomes LF, then every
// invalid byte, C0 control other than LF and TAB, DEL and C1 control becomes
// U+FFFD, so a reply, a file name, a folder or an argument cannot move the
// cursor, recolour or retitle the console. Every such text passes here before
// it is printed, and before it is styled.
std::string terminalSafe(std::string_view outsideText);

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

}  // namespace base
