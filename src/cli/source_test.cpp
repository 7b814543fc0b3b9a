#include "cli/source.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>

#include "base/fs.hpp"
#include "support/temp_home.hpp"

namespace cli {
namespace {

namespace fs = std::filesystem;

TEST(SourceSize, BytesThenKilobytesTiesToEven) {
  struct Case {
    std::int64_t bytes;
    const char* want;
  };
  const Case cases[] = {{0, "0B"},         {512, "512B"},          {1023, "1023B"}, {1024, "1.0KB"},
                        {1280, "1.2KB"},   {1536, "1.5KB"},        {1792, "1.8KB"}, {2304, "2.2KB"},
                        {65536, "64.0KB"}, {10485760, "10240.0KB"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(humanSize(c.bytes), c.want);
  }
}

TEST(SourceLine, WarnsOnlyPastTwoHours) {
  SourceFile file;
  file.size = 1536;
  file.modified = base::fromNanos(1000000, 0);
  struct Case {
    std::int64_t ageSeconds, ageNanos;
    bool warns;
    const char* age;
  };
  const Case cases[] = {
      {7200, 0, false, "02:00:00"}, {7200, 1, true, "02:00:00"}, {7201, 0, true, "02:00:01"},
      {5, 0, false, "00:00:05"},    {-30, 0, false, "00:00:30"}, {90000, 0, true, "1d 01:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age);
    auto now = base::fromNanos(1000000 + c.ageSeconds, c.ageNanos);
    auto out = fileLine("src/A.cpp", file, now);
    EXPECT_EQ(out.line, std::string("src/A.cpp  1.5KB, modified ") + c.age + " ago");
    if (c.warns) {
      ASSERT_EQ(out.warnings.size(), 1u);
      EXPECT_EQ(out.warnings[0], std::string("the file was last modified ") + c.age +
                                     " ago \xE2\x80\x94 is it the right file?");
    } else {
      EXPECT_TRUE(out.warnings.empty());
    }
  }
}

// Source files in a private folder for each test.
class SourceRead : public support::TempHome {
 protected:
  std::string make(const std::string& name, const std::string& data) {
    std::string path = base::joinPath(root(), name);
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }
};

TEST_F(SourceRead, LimitsAndContent) {
  struct Case {
    std::string name;
    std::string data;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"exact", std::string(100, 'x'), ""},
      {"over", std::string(101, 'x'), "is 101 bytes; the limit is 100"},
      {"short", "abcd\n", "is empty or too short"},
      {"blank",
       " \t\n\xE3\x80\x80"
       "abcd\xE3\x80\x80\n",
       "is empty or too short"},
      {"six", "  abcdef  ", ""},
      {"empty", "", "is empty or too short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = make(c.name, c.data);
    auto got = readSource(path, 100);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->text, c.data);
      EXPECT_EQ(got->size, static_cast<std::int64_t>(c.data.size()));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, path + " " + c.error);
    }
  }
  EXPECT_EQ(readSource(root(), 100).error().message, root() + " is a directory");
  const std::string none = base::joinPath(root(), "none.cpp");
  EXPECT_EQ(readSource(none, 100).error().message, "stat " + none + ": no such file or directory");
}

TEST_F(SourceRead, AnythingButARegularFileIsRefusedUnopened) {
#ifdef _WIN32
  // NUL is a device in every folder; a pipe would be read from its server.
  const std::string pipe =
      "\\\\.\\pipe\\tarnwick-source-" + std::to_string(::GetCurrentProcessId());
  HANDLE server =
      ::CreateNamedPipeW(fs::path(pipe).wstring().c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                         PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  for (const std::string& path : {std::string("NUL"), root() + "\\NUL", pipe}) {
#else
  // /dev/zero never ends; a FIFO would wait for a writer for ever.
  const std::string fifo = base::joinPath(root(), "A.cpp");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ::alarm(20);  // a hang ends the run instead of stalling it
  for (const std::string& path : {std::string("/dev/zero"), fifo}) {
#endif
    SCOPED_TRACE(path);
    auto got = readSource(path, 65536);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, path + " is not a regular file");
  }
#ifdef _WIN32
  ::CloseHandle(server);
#else
  ::alarm(0);
#endif
}

}  // namespace
}  // namespace cli
