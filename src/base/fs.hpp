#pragma once
// The path rules every unit shares, and the wording of the system's errors.
// What is done with files is in base/files.hpp.

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace base {

// "<op> <path>: <reason>", the reason being the system's text in lower case.
Error systemError(std::string_view op, std::string_view path, int errnum);

// folder + separator + name: a backslash for a folder written the Windows way
// ("C:\a", "\\server\share"), "/" otherwise; none after one that ends with either.
std::string joinPath(std::string_view folder, std::string_view name);

// Last element of a path: a drive "X:" and trailing separators are dropped, both
// "/" and "\" separate, an empty path gives ".".
std::string baseName(std::string_view path);
// From the last "." of the last element to the end; empty when there is none.
std::string extension(std::string_view path);

// The parent by dropping the last element, "/" and "\" both separating; a root
// ("/", "C:\", "\\server\share\") is its own parent.
std::string parentDir(std::string_view path);

}  // namespace base
