// Addresses: the general parser, the problem-page reader of --init, the host tag of session file
// names, and the query encoding that carries cid.

#include <string>

#include "base/url.hpp"
#include "check.hpp"
#include "config/address.hpp"
#include "config/store.hpp"

namespace {

bool isModuleName(std::string_view s) {
  if (s.empty() || s[0] < 'a' || s[0] > 'z') return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asText(data, size);

  if (auto url = base::parseUrl(text)) {
    FUZZ_CHECK(url->host == url->hostname || url->host == url->hostname + ":" + url->port);
    FUZZ_CHECK(url->hasAuthority || url->host.empty());
    FUZZ_CHECK(url->port.find_first_not_of("0123456789") == std::string::npos);
    FUZZ_CHECK(config::hostTag(text) == (url->hasAuthority ? url->host : ""));
  } else {
    FUZZ_CHECK(config::hostTag(text) == "server");
  }

  if (auto place = config::ParseInitURL(text)) {
    FUZZ_CHECK(place->server.starts_with("http://") || place->server.starts_with("https://"));
    FUZZ_CHECK(isModuleName(place->module));
    FUZZ_CHECK(place->kind == "problemset" || place->kind == "contest" || place->kind == "cpc");
    FUZZ_CHECK((place->kind == "problemset") == (place->cid == 0));
    FUZZ_CHECK(place->cid >= 0);
    // The place's own address leads back to it.
    std::string again = place->server + "/" + place->module + "/problem";
    if (place->cid > 0) again += "?cid=" + std::to_string(place->cid);
    auto back = config::ParseInitURL(again);
    FUZZ_CHECK(back.ok());
    FUZZ_CHECK(back->server == place->server && back->module == place->module &&
               back->cid == place->cid && back->kind == place->kind);
  }

  // Whatever a value holds, the query encoding carries it through unchanged.
  const std::string value(text);
  const std::string query = base::formEncode({{"a b", {"x"}}, {"cid", {value, "second"}}});
  const auto first = base::firstQueryValue(query, "cid");
  if (value.empty()) {
    FUZZ_CHECK(!first);
  } else {
    FUZZ_CHECK(first && *first == value);
  }
  FUZZ_CHECK(base::firstQueryValue(query, "a b") == "x");
  return 0;
}
