#pragma once
// The folders a unit test works in: a private folder and a home folder inside it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "base/files.hpp"
#include "support/tempdir.hpp"

namespace support {

// A fixture: each test gets a private folder of its own (root(), removed with everything in it
// afterwards) and a home folder inside it (home(), not made yet, as on a first run) that the test
// hands to the code it calls, as a run hands down the one it built. A test that moves into a
// folder with enter() is taken back to where it started before its folder goes.
class TempHome : public ::testing::Test {
 protected:
  ~TempHome() override {
    if (startedIn_.empty()) return;
    std::error_code ec;
    std::filesystem::current_path(startedIn_, ec);
    EXPECT_FALSE(ec) << "cannot go back to " << startedIn_.string() << ": " << ec.message();
  }

  const std::string& root() const { return dir_.path(); }
  const std::string& home() const { return home_; }

  // A file's whole text, as bytes; readText gives "<missing>" for a file it cannot read.
  static void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  static std::string readText(const std::string& path) {
    auto data = base::readFile(path);
    return data ? *data : "<missing>";
  }

  // Makes `dir` the process's working folder.
  void enter(const std::string& dir) {
    std::error_code ec;
    if (startedIn_.empty()) startedIn_ = std::filesystem::current_path(ec);
    ASSERT_FALSE(ec) << "cannot tell the working folder: " << ec.message();
    std::filesystem::current_path(dir, ec);
    ASSERT_FALSE(ec) << "cannot enter " << dir << ": " << ec.message();
  }

 private:
  TempDir dir_;
  std::string home_ = dir_.path() + "/home";
  std::filesystem::path startedIn_;  // empty until a test first calls enter()
};

}  // namespace support
