#include "support/figures.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace support {

void figure(std::string_view name, double value) {
  const char* path = std::getenv("TARNWICK_FIGURES");
  if (path == nullptr || *path == '\0') return;
  char number[64];
  std::snprintf(number, sizeof number, " %.17g\n", value);
  std::string line = std::string(name) + number;
  // One write with O_APPEND: lines from tests running in parallel never interleave.
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace support
