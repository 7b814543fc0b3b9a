#include "base/secret.hpp"

#include <algorithm>
#include <utility>

#include "base/memory.hpp"

namespace base {
namespace {

// Above the short-string room of every standard library, so the text is on the heap.
constexpr std::size_t kHeapRoom = 64;

// How many Secrets exist, and whether the process was dumpable before the first.
std::size_t gHeld = 0;
bool gWasDumpable = false;

void holdOne() {
  if (gHeld++ > 0) return;
  gWasDumpable = refuseCoreDumps();
}

void releaseOne() {
  if (--gHeld > 0) return;
  // Back as it was, so a crash after the password is gone can still be looked into.
  if (gWasDumpable) allowCoreDumps();
}

}  // namespace

void wipe(char* data, std::size_t size) { wipeBytes(data, size); }

void wipe(std::string& s) {
  // Within the room the string has, so nothing is moved elsewhere first.
  s.resize(s.capacity());
  wipe(s.data(), s.size());
  s.clear();
}

void wipe(FormValues& form) {
  for (auto& [name, values] : form) {
    for (std::string& value : values) wipe(value);
  }
}

Secret::Secret() {
  holdOne();
  text_.reserve(kHeapRoom);
}

Secret::Secret(std::string_view text) : Secret() { append(text); }

Secret::Secret(Secret&& other) noexcept : Secret() { std::swap(text_, other.text_); }

Secret& Secret::operator=(Secret&& other) noexcept {
  // Swapped, not moved: both stay on the heap, and the old text goes with other.
  std::swap(text_, other.text_);
  return *this;
}

Secret::~Secret() {
  wipe(text_);
  releaseOne();
}

void Secret::append(std::string_view more) {
  if (text_.size() + more.size() > text_.capacity()) {
    // Grown by hand: std::string would free the old room without wiping it.
    std::string bigger;
    bigger.reserve(std::max(text_.capacity() * 2, text_.size() + more.size()));
    bigger.append(text_);
    wipe(text_);
    std::swap(text_, bigger);
  }
  text_.append(more);
}

void Secret::erase(char c) { std::erase(text_, c); }

[[gnu::noinline]] void wipeStackBelow() {
  char room[64 * 1024];
  wipeBytes(room, sizeof room);
  // Keeps the compiler from treating the array as unused.
  asm volatile("" : : "r"(room) : "memory");
}

}  // namespace base
