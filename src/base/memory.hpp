#pragma once
// What the program asks of the system about its memory, one job per function:
// pages taken and given back, bytes wiped for certain, and keeping a password out
// of core dumps. The build picks the platform's file (memory_posix.cpp,
// memory_win.cpp).

#include <cstddef>

namespace base {

// The size of a page of memory.
std::size_t pageSize();

// Fresh zeroed pages of `room` bytes (a multiple of the page size); null when
// refused. A prefix of them may be given back on its own (unmapPages), so a
// platform that can only free whole allocations decommits the prefix instead.
char* mapPages(std::size_t room);
void unmapPages(char* from, std::size_t bytes);

// Zeroes the bytes in a way the compiler may not leave out.
void wipeBytes(void* data, std::size_t size);

// Keeps the process out of core dumps (and the reach of other processes of the
// user) while a secret is held; true when it was allowed before and so must be
// allowed again with allowCoreDumps once the secret is gone.
bool refuseCoreDumps();
void allowCoreDumps();

}  // namespace base
