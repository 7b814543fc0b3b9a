/*
 * POSIX calls behind memory.hpp: pages come from anonymous private mmap, wiping uses memset_s on
 * macOS and explicit_bzero elsewhere, and only Linux can change dumpability, through prctl.
 */
#include "base/memory.hpp"

// memset_s, macOS's call for a wipe the compiler may not leave out.
#define __STDC_WANT_LIB_EXT1__ 1
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace base {

std::size_t pageSize() {
  // sysconf is asked once, and the static keeps its answer for later calls.
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

char* mapPages(std::size_t room) {
  void* fresh = ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return fresh == MAP_FAILED ? nullptr : static_cast<char*>(fresh);
}

void unmapPages(char* from, std::size_t bytes) { ::munmap(from, bytes); }

void wipeBytes(void* data, std::size_t size) {
#if defined(__APPLE__)
  ::memset_s(data, size, 0, size);
#else
  ::explicit_bzero(data, size);
#endif
}

bool refuseCoreDumps() {
#if defined(__linux__)
  // PR_GET_DUMPABLE gives 1 only when dumps are allowed; otherwise they were already off, and
  // false tells the caller not to turn them back on.
  if (::prctl(PR_GET_DUMPABLE) != 1) return false;
  ::prctl(PR_SET_DUMPABLE, 0);
  return true;
#else
  return false;
#endif
}

void allowCoreDumps() {
#if defined(__linux__)
  ::prctl(PR_SET_DUMPABLE, 1);
#endif
}

}  // namespace base
