#pragma once
// The file a command sends to the judge: read and vetted under a size limit, and
// described in one line with a warning when it looks stale.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"

namespace cli {

struct SourceFile {
  std::string text;  // exactly as read
  std::int64_t size = 0;
  base::Duration modified;  // since the epoch
};

// Refuses a folder or anything else but a regular file (before opening it), a
// file over the limit (reading at most limit + 1 bytes, so a growing file cannot
// make it read without end) and one with fewer than 6 bytes of text once white
// space is trimmed.
base::Result<SourceFile> readSource(const std::string& path, std::int64_t limit);

struct FileLine {
  std::string line;
  std::vector<std::string> warnings;
};
// "<path>  <size>, modified <age> ago"; a file older than two hours draws a warning.
FileLine fileLine(const std::string& path, const SourceFile& file);
FileLine fileLine(const std::string& path, const SourceFile& file, const base::Duration& now);

// "512B", or "1.5KB" from 1024 bytes on.
std::string humanSize(std::int64_t bytes);

base::Duration wallClockNow();

}  // namespace cli
