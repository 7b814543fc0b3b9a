// config.json and binding files: the reader never fails badly, and what it reads survives being
// written and read again unchanged.

#include <string>

#include "check.hpp"
#include "config/store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asText(data, size);

  if (auto cfg = config::parseConfig(text)) {
    const std::string saved = cfg->serialize();
    FUZZ_CHECK(fuzz::isValidUtf8(saved));
    auto again = config::parseConfig(saved);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *cfg);
    FUZZ_CHECK(again->serialize() == saved);
    for (const auto& [name, profile] : cfg->profiles) FUZZ_CHECK(profile.name == name);
  }

  if (auto profile = config::parseProfile(text)) {
    const std::string saved = config::profileText(*profile);
    auto again = config::parseProfile(saved);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *profile);
  }
  return 0;
}
