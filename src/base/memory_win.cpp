// The memory seam on Windows. Pages come from VirtualAlloc; a prefix given back
// is decommitted, and the allocation is released once none of its pages is
// committed any more. Windows has no per-process switch that keeps a process out
// of crash dumps (Windows Error Reporting excludes registered blocks only, and
// debuggers of the same user may read any of its memory), so refuseCoreDumps
// does nothing and returns false, and allowCoreDumps has nothing to undo: a
// secret is kept short-lived and wiped instead.

#include "base/memory.hpp"

#include <windows.h>

namespace base {
namespace {

// Whether any page of the allocation that starts at base is still committed.
bool anyCommitted(char* base) {
  MEMORY_BASIC_INFORMATION region{};
  for (char* at = base;
       ::VirtualQuery(at, &region, sizeof region) == sizeof region && region.AllocationBase == base;
       at += region.RegionSize) {
    if (region.State == MEM_COMMIT) return true;
  }
  return false;
}

}  // namespace

std::size_t pageSize() {
  static const std::size_t size = [] {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return static_cast<std::size_t>(info.dwPageSize);
  }();
  return size;
}

char* mapPages(std::size_t room) {
  return static_cast<char*>(
      ::VirtualAlloc(nullptr, room, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void unmapPages(char* from, std::size_t bytes) {
  if (!from || bytes == 0) return;
  MEMORY_BASIC_INFORMATION region{};
  if (::VirtualQuery(from, &region, sizeof region) != sizeof region) return;
  char* base = static_cast<char*>(region.AllocationBase);
  ::VirtualFree(from, bytes, MEM_DECOMMIT);
  if (!anyCommitted(base)) ::VirtualFree(base, 0, MEM_RELEASE);
}

void wipeBytes(void* data, std::size_t size) { ::SecureZeroMemory(data, size); }

bool refuseCoreDumps() { return false; }

void allowCoreDumps() {}

}  // namespace base
