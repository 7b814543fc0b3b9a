#pragma once
// The two contents that fault_helper saves in turn, shared with the tests that
// check what a killed save left behind: one small, one tens of kilobytes, so a
// kill can land in the middle of the longer write.

#include <string>

#include "client/cookies.hpp"
#include "config/store.hpp"

namespace faults {

inline config::Config smallConfig() {
  config::Config c;
  c.current = "a";
  c.profiles["a"] = {"a", "http://127.0.0.1:1", "morvane", 12, "contest", "A", {{".cpp", 2}}, {1}};
  return c;
}

// Profiles with other names than smallConfig's, so that saving one over the
// other replaces every profile and the result is exactly the one saved.
inline config::Config largeConfig() {
  config::Config c;
  c.current = "b00";
  for (int i = 0; i < 40; ++i) {
    const std::string name = (i < 10 ? "b0" : "b") + std::to_string(i);
    config::Profile p;
    p.name = name;
    p.server = "https://judge.example:8443";
    p.module = "morvane";
    p.cid = 1000 + i;
    p.kind = "contest";
    p.title = std::string(200, static_cast<char>('a' + i % 26));
    p.lang = {{".cpp", 2}, {".py", 7}, {".java", 3}};
    for (int run = 0; run < 20; ++run) p.recent.push_back(100000 + i * 100 + run);
    c.profiles[name] = std::move(p);
  }
  return c;
}

inline client::CookieMap smallJar() { return {{"session", "a"}}; }

inline client::CookieMap largeJar() {
  client::CookieMap jar;
  for (int i = 0; i < 50; ++i) {
    jar["cookie" + std::to_string(i)] = std::string(100, static_cast<char>('A' + i % 26));
  }
  return jar;
}

}  // namespace faults
