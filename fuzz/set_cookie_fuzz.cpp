// Set-Cookie headers: the input is several header values separated by NUL bytes, applied in
// order to a jar that already holds a cookie.

#include <string>
#include <vector>

#include "check.hpp"
#include "client/cookies.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::asText(data, size);
  std::vector<std::string> headers;
  for (;;) {
    const std::size_t nul = text.find('\0');
    headers.emplace_back(text.substr(0, nul));
    if (nul == std::string_view::npos) break;
    text.remove_prefix(nul + 1);
  }

  bool anyCookie = false;
  for (const std::string& header : headers) {
    const auto cookie = client::parseSetCookie(header);
    if (!cookie) continue;
    anyCookie = true;
    FUZZ_CHECK(client::isCookieName(cookie->name));
    FUZZ_CHECK(client::isCookieValue(cookie->value));
    FUZZ_CHECK(header.find(cookie->name) != std::string::npos);
    if (!cookie->remove) {
      FUZZ_CHECK(!cookie->value.empty() && cookie->value != "deleted");
      // The pair alone reads as the same cookie; the ";" keeps a value's own spaces from
      // being trimmed as the header's.
      const auto plain = client::parseSetCookie(cookie->name + "=" + cookie->value + ";");
      FUZZ_CHECK(plain && plain->name == cookie->name && plain->value == cookie->value &&
                 !plain->remove);
    }
  }

  client::CookieMap jar{{"sid", "kept"}};
  FUZZ_CHECK(client::applySetCookies(jar, headers) == anyCookie);
  for (const auto& [name, value] : jar) {
    FUZZ_CHECK(client::isCookieName(name));
    FUZZ_CHECK(client::isCookieValue(value) && !value.empty());
  }
  FUZZ_CHECK(client::cookieHeader(jar).find_first_of("\r\n") == std::string::npos);
  return 0;
}
