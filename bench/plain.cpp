// The floors for start-up: a C++ program that prints one line and, given a path,
// one that also replaces that file the way a saved configuration is replaced
// (a fresh file beside it, flushed to disk, renamed over it).
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
  std::cout << "tarnwick bench\n";
  if (argc < 2) return 0;
  std::string tmp = std::string(argv[1]) + ".tmp.XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  const std::string text = "{\"current\": \"bench\"}\n";
  const bool written = fd >= 0 &&
                       ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  return written && ::rename(tmp.c_str(), argv[1]) == 0 ? 0 : 1;
}
