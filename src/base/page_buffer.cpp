/*
 * A byte buffer held in whole mapped pages. append grows it by mapping a larger run and copying
 * into it, and release gives back whole pages at the front. released_ counts the bytes already
 * unmapped from data_, so the destructor and later releases unmap only the rest; after any
 * release, append refuses to grow.
 */
#include "base/page_buffer.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/memory.hpp"

namespace base {
namespace {

std::size_t roundUpToPage(std::size_t n) {
  const std::size_t page = pageSize();
  // With 4096-byte pages, for example, 5000 rounds to 8192 and 4096 stays 4096.
  return (n + page - 1) / page * page;
}

constexpr std::size_t kFirstRoom = 64 * 1024;

}  // namespace

PageBuffer::~PageBuffer() {
  if (data_ && capacity_ > released_) unmapPages(data_ + released_, capacity_ - released_);
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      released_(std::exchange(other.released_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    // The old contents move into this temporary, which unmaps them when it leaves scope.
    PageBuffer gone(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    released_ = std::exchange(other.released_, 0);
  }
  return *this;
}

bool PageBuffer::reserve(std::size_t total) {
  if (total <= capacity_) return true;
  const std::size_t room = roundUpToPage(total);
  char* fresh = mapPages(room);
  if (!fresh) return false;
  if (size_ > 0) std::memcpy(fresh, data_, size_);
  if (data_) unmapPages(data_, capacity_);
  data_ = fresh;
  capacity_ = room;
  return true;
}

bool PageBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return true;
  // Growing copies from the front, which may be gone.
  if (released_ > 0) return false;
  if (bytes.size() > capacity_ - size_ &&
      !reserve(std::max({size_ + bytes.size(), capacity_ * 2, kFirstRoom}))) {
    return false;
  }
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return true;
}

void PageBuffer::release(std::size_t offset) {
  // Rounds down to whole pages within size_: offset 10000 with 4096-byte pages releases up to
  // 8192.
  const std::size_t upTo = std::min(offset, size_) / pageSize() * pageSize();
  if (upTo <= released_) return;
  unmapPages(data_ + released_, upTo - released_);
  released_ = upTo;
}

}  // namespace base
