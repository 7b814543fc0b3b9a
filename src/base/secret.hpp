#pragma once
// Passwords in memory: kept in one place, wiped before their memory goes back,
// and out of reach of core dumps and debuggers while any is held.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/url.hpp"

namespace base {

// Writes zeros over the whole room of a string, not only its text, and empties it.
// A short string keeps its text inside the object, so this also wipes that.
void wipe(std::string& s);
// Every value of a form.
void wipe(FormValues& form);
// Zeros over size bytes at data, which the compiler cannot leave out.
void wipe(char* data, std::size_t size);

// A password as typed. Its text always lives on the heap, never inside the object,
// so that moving it leaves no copy behind, and it is wiped as it grows and when it
// goes. While at least one exists (on Linux) the process cannot be dumped to a
// core file or read by a debugger of the same user.
class Secret {
 public:
  Secret();
  explicit Secret(std::string_view text);
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();

  void append(std::string_view more);
  // Drops every occurrence of c, in place.
  void erase(char c);

  std::string_view view() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
};

// Writes zeros over the stack below the caller's frame, where functions that
// handled a password have left their locals.
void wipeStackBelow();

}  // namespace base
