// A session file as found on disk: only cookies that could have come from the judge are taken,
// and writing them back gives the same cookies.

#include "check.hpp"
#include "client/cookies.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const client::CookieMap jar = client::parseCookieFile(fuzz::asText(data, size));
  for (const auto& [name, value] : jar) {
    FUZZ_CHECK(client::isCookieName(name));
    FUZZ_CHECK(client::isCookieValue(value));
  }
  const std::string saved = client::cookieFileText(jar);
  FUZZ_CHECK(client::parseCookieFile(saved) == jar);
  // The Cookie header is built from these alone, so no line break can reach it.
  FUZZ_CHECK(client::cookieHeader(jar).find_first_of("\r\n") == std::string::npos);
  return 0;
}
