#pragma once
// One environment variable, changed for a test and put back as it was afterwards.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace support {

// For the few tests whose code really reads the environment; everything else is handed
// what it needs. Not thread-safe, as the environment is not.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::string name) : name_(std::move(name)) {
    if (const char* value = std::getenv(name_.c_str())) saved_ = value;
  }
  ScopedEnv(std::string name, const std::string& value) : ScopedEnv(std::move(name)) { set(value); }
  ~ScopedEnv() {
    if (saved_) {
      set(*saved_);
    } else {
      unset();
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

#ifdef _WIN32
  // The C library's copy and the process's own (which the program reads) both change.
  void set(const std::string& value) const { ::_putenv_s(name_.c_str(), value.c_str()); }
  void unset() const { ::_putenv_s(name_.c_str(), ""); }
#else
  void set(const std::string& value) const { ::setenv(name_.c_str(), value.c_str(), 1); }
  void unset() const { ::unsetenv(name_.c_str()); }
#endif

 private:
  std::string name_;
  std::optional<std::string> saved_;  // empty: the variable was not set
};

}  // namespace support
