#pragma once
// A private folder for one test, gone when the test is.

#include <string>

namespace support {

// Made private to the user under the system's temporary folder ($TMPDIR, or /tmp) and removed
// with everything in it when the object dies, even folders a test made read-only. The path is
// canonical, so it compares equal to what the working folder reads inside it. It builds on
// every platform, for the Windows unit tests too.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;

  const std::string& path() const { return path_; }

 private:
  void remove() noexcept;

  std::string path_;  // empty once moved from
};

}  // namespace support
