#pragma once
// Bytes kept in memory pages of their own, so that a reader working through them
// from the front can hand back what it has read while it goes on. A judge's reply
// of megabytes is then held once while it is read: the part already turned into
// values is gone before the values are complete.

#include <cstddef>
#include <string_view>

namespace base {

class PageBuffer {
 public:
  PageBuffer() = default;
  ~PageBuffer();
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  // Room for `total` bytes in all, so that appending up to there never copies.
  // False when the system refuses the memory.
  bool reserve(std::size_t total);
  // False when the system refuses the memory; the buffer is then unchanged.
  bool append(std::string_view bytes);

  // Everything appended. Bytes before the released offset must not be read.
  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Gives the whole pages below `offset` back to the system; nothing is appended
  // after the first release.
  void release(std::size_t offset);

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // bytes mapped from data_, a multiple of the page size
  std::size_t released_ = 0;  // bytes from data_ already given back
};

}  // namespace base
