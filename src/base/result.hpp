#pragma once
// Errors are values: a failing operation returns an Error, never throws across units.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace base {

// An error that callers must recognise by identity (not by its text) carries a
// pointer to a process-wide tag; every other error leaves it null.
struct ErrorTag {
  const char* name;
};

struct Error {
  std::string message;
  const ErrorTag* tag = nullptr;

  Error() = default;
  explicit Error(std::string msg, const ErrorTag* t = nullptr) : message(std::move(msg)), tag(t) {}
  bool is(const ErrorTag& t) const { return tag == &t; }
};

// The outcome of an operation without a value: empty means success.
using Status = std::optional<Error>;

inline Status ok() { return std::nullopt; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }

  const Error& error() const { return std::get<1>(v_); }
  // The error as a Status, for passing on from a function that returns one.
  Status status() const { return ok() ? Status{} : Status{error()}; }

 private:
  std::variant<T, Error> v_;
};

}  // namespace base
