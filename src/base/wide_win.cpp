// UTF-8 and UTF-16 on Windows, and the words for the system's error codes.
#include "base/wide.hpp"

#include <windows.h>

#include <string>
#include <string_view>

#include "base/text.hpp"

namespace base {

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  // Made valid first, so that the system's converter cannot refuse it and every
  // invalid byte counts as one replacement, as the rest of the program counts them.
  const std::string valid = toValidUtf8(text);
  const int size = static_cast<int>(valid.size());
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, valid.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(needed > 0 ? needed : 0), L'\0');
  if (needed > 0 &&
      ::MultiByteToWideChar(CP_UTF8, 0, valid.data(), size, out.data(), needed) == needed) {
    return out;
  }
  // Not expected for valid text; the code points converted one by one say the same.
  out.clear();
  for (std::size_t i = 0; i < valid.size();) {
    const Utf8Step step = decodeUtf8(valid, i);
    const char32_t cp = step.valid ? step.cp : kReplacement;
    if (cp >= 0x10000) {
      out += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<wchar_t>(cp);
    }
    i += step.len;
  }
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  // A lone surrogate is replaced here, not by the system's converter, whose choice
  // varies between versions.
  std::wstring valid(text);
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const wchar_t c = valid[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < valid.size() && valid[i + 1] >= 0xDC00 &&
        valid[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      valid[i] = static_cast<wchar_t>(kReplacement);
    }
  }
  const int size = static_cast<int>(valid.size());
  const int needed =
      ::WideCharToMultiByte(CP_UTF8, 0, valid.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
  if (needed > 0 && ::WideCharToMultiByte(CP_UTF8, 0, valid.data(), size, out.data(), needed,
                                          nullptr, nullptr) == needed) {
    return out;
  }
  out.clear();
  for (std::size_t i = 0; i < valid.size(); ++i) {
    char32_t cp = static_cast<char32_t>(valid[i]);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(valid[++i]) - 0xDC00);
    }
    appendUtf8(out, cp);
  }
  return out;
}

namespace {

struct CodeWords {
  DWORD code;
  const char* words;
};

// The errno a C library gives for each of these codes, in glibc's words.
constexpr CodeWords kWords[] = {
    {ERROR_FILE_NOT_FOUND, "no such file or directory"},
    {ERROR_PATH_NOT_FOUND, "no such file or directory"},
    {ERROR_INVALID_DRIVE, "no such file or directory"},
    {ERROR_BAD_NETPATH, "no such file or directory"},
    {ERROR_BAD_NET_NAME, "no such file or directory"},
    {ERROR_BAD_PATHNAME, "no such file or directory"},
    {ERROR_TOO_MANY_OPEN_FILES, "too many open files"},
    {ERROR_ACCESS_DENIED, "permission denied"},
    {ERROR_SHARING_VIOLATION, "permission denied"},
    {ERROR_LOCK_VIOLATION, "permission denied"},
    {ERROR_NETWORK_ACCESS_DENIED, "permission denied"},
    {ERROR_INVALID_HANDLE, "bad file descriptor"},
    {ERROR_NOT_ENOUGH_MEMORY, "cannot allocate memory"},
    {ERROR_OUTOFMEMORY, "cannot allocate memory"},
    {ERROR_WRITE_PROTECT, "read-only file system"},
    {ERROR_NOT_SAME_DEVICE, "invalid cross-device link"},
    {ERROR_CRC, "input/output error"},
    {ERROR_WRITE_FAULT, "input/output error"},
    {ERROR_READ_FAULT, "input/output error"},
    {ERROR_GEN_FAILURE, "input/output error"},
    {ERROR_IO_DEVICE, "input/output error"},
    {ERROR_HANDLE_DISK_FULL, "no space left on device"},
    {ERROR_DISK_FULL, "no space left on device"},
    {ERROR_NOT_SUPPORTED, "operation not supported"},
    {ERROR_FILE_EXISTS, "file exists"},
    {ERROR_ALREADY_EXISTS, "file exists"},
    {ERROR_INVALID_PARAMETER, "invalid argument"},
    {ERROR_INVALID_NAME, "invalid argument"},
    {ERROR_NEGATIVE_SEEK, "invalid argument"},
    {ERROR_BROKEN_PIPE, "broken pipe"},
    {ERROR_NO_DATA, "broken pipe"},
    {ERROR_PIPE_NOT_CONNECTED, "broken pipe"},
    {ERROR_BUFFER_OVERFLOW, "file name too long"},
    {ERROR_FILENAME_EXCED_RANGE, "file name too long"},
    {ERROR_DIR_NOT_EMPTY, "directory not empty"},
    {ERROR_DIRECTORY, "not a directory"},
    {ERROR_CANT_RESOLVE_FILENAME, "too many levels of symbolic links"},
    {ERROR_BUSY, "device or resource busy"},
};

// The system's text, in English where the system has it: trimmed, without the final
// full stop, its first letter in lower case as the C library's texts are given.
std::string systemText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length =
      ::FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                       reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0) {
    length =
        ::FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  }
  std::string text;
  if (length > 0 && buffer) text = narrow(std::wstring_view(buffer, length));
  if (buffer) ::LocalFree(buffer);
  text = trimSpace(text);
  while (!text.empty() && text.back() == '.') text.pop_back();
  if (text.empty()) return "error " + std::to_string(code);
  if (text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::string systemMessage(unsigned long code) {
  for (const CodeWords& entry : kWords) {
    if (entry.code == code) return entry.words;
  }
  return systemText(code);
}

}  // namespace base
