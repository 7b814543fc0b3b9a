/*
 * Reads and vets the file a command sends, then describes it. readSource takes the kind, size and
 * modification time from a look at the path before opening it, refuses folders, anything else but
 * a regular file and files over the limit, reads with the limit as a bound, and refuses text under
 * six bytes once trimmed. fileLine turns the file and a clock reading into the summary line and a
 * stale warning; humanSize formats the size.
 */
#include "cli/source.hpp"

#include <chrono>

#include "base/files.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "cli/display.hpp"

namespace cli {
namespace {

// Two hours: 7200 seconds.
constexpr std::int64_t kStaleSeconds = 2 * 3600;

std::string sizeError(const std::string& path, std::int64_t size, std::int64_t limit) {
  return base::terminalSafe(path) + " is " + std::to_string(size) + " bytes; the limit is " +
         std::to_string(limit);
}

}  // namespace

// The whole time since the epoch goes in as nanoseconds, with zero in the seconds part.
base::Duration wallClockNow() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return base::fromNanos(0, ns);
}

base::Result<SourceFile> readSource(const std::string& path, std::int64_t limit) {
  auto info = base::fileInfo(path);
  if (!info) return info.error();
  if (info->kind == base::FileInfo::Kind::Folder) {
    return base::Error(base::terminalSafe(path) + " is a directory");
  }
  // Refused before it is opened: a FIFO would wait for a writer, a device may
  // never end, and opening either may have effects of its own.
  if (info->kind != base::FileInfo::Kind::Regular) {
    return base::Error(base::terminalSafe(path) + " is not a regular file");
  }
  // From the look above: limit 100 and a 101-byte file give "is 101 bytes; the limit is 100".
  if (info->size > limit) return base::Error(sizeError(path, info->size, limit));
  auto data = base::readRegularFile(path, static_cast<std::size_t>(limit));
  if (!data) {
    // Replaced or grown since the look above: worded as if seen then.
    if (data.error().is(base::kNotRegularFile)) {
      return base::Error(base::terminalSafe(path) + " is not a regular file");
    }
    // The true size is unknown here; limit + 1 is the least the file must have grown to.
    if (data.error().is(base::kFileTooLarge)) return base::Error(sizeError(path, limit + 1, limit));
    return data.error();
  }
  // Trimming is only for this test: "abcd\n" trims to 4 bytes and is refused, "  abcdef  " to 6
  // and passes, and the text is kept as read.
  if (base::trimSpace(*data).size() < 6) {
    return base::Error(base::terminalSafe(path) + " is empty or too short");
  }
  SourceFile file;
  // The size of what was read, which may differ from the size seen before opening.
  file.size = static_cast<std::int64_t>(data->size());
  file.text = std::move(*data);
  file.modified = base::fromNanos(info->modifiedSeconds, info->modifiedNanos);
  return file;
}

FileLine fileLine(const std::string& path, const SourceFile& file) {
  return fileLine(path, file, wallClockNow());
}

FileLine fileLine(const std::string& path, const SourceFile& file, const base::Duration& now) {
  // Negative when the clock is behind the file's time; such an age never counts as stale.
  const base::Duration age = now - file.modified;
  FileLine out;
  out.line =
      base::terminalSafe(path) + "  " + humanSize(file.size) + ", modified " + fmtDur(age) + " ago";
  // Strictly past two hours: 7200 s and 0 ns gives no warning, 7200 s and 1 ns does.
  const bool stale = age.seconds > kStaleSeconds || (age.seconds == kStaleSeconds && age.nanos > 0);
  if (stale) {
    out.warnings.push_back("the file was last modified " + fmtDur(age) +
                           " ago \u2014 is it the right file?");
  }
  return out;
}

std::string humanSize(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + "B";
  // One decimal, ties to even: 1536 bytes gives "1.5KB" and 1280 bytes (1.25) gives "1.2KB".
  return base::formatFixed(static_cast<double>(bytes) / 1024.0, 1) + "KB";
}

}  // namespace cli
