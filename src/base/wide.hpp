#pragma once
// Text at the edge of a system whose own text is UTF-16: the program keeps UTF-8
// inside and converts where it calls the system. Only the platform files of such a
// system use this (wide_win.cpp).

#include <string>
#include <string_view>

namespace base {

// UTF-8 to UTF-16. Each invalid byte becomes one U+FFFD, as everywhere else in the
// program, so a conversion never fails and never loses the rest of the text.
std::wstring widen(std::string_view text);

// UTF-16 to UTF-8. A lone surrogate becomes U+FFFD.
std::string narrow(std::wstring_view text);

// The reason for a system error code, worded as the C library words the errno of
// the same cause ("no space left on device"), so that an error reads the same on
// every platform; a code without such a counterpart gets the system's own text.
std::string systemMessage(unsigned long code);

}  // namespace base
