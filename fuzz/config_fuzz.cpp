// config.json and binding files: the reader never fails badly, what it reads survives being
// written and read again unchanged, and of several keys that name one member the last wins.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "check.hpp"
#include "config/store.hpp"

namespace {

bool equalsAsciiFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The "current" the text holds, found with the library's event reader alone: the last string
// among the top-level members whose key is "current" in any ASCII case (no other code point
// folds to one of its letters); null ones leave it as it was.
class LastCurrent : public nlohmann::json_sax<nlohmann::ordered_json> {
 public:
  std::string value;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t& s) override {
    if (depth_ == 1 && matching_) value = s;
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t& k) override {
    matching_ = depth_ == 1 && equalsAsciiFold(k, "current");
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool open() {
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool matching_ = false;
};

}  // namespace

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

    // Only text the library reads as it is (valid UTF-8, no lone surrogates) has an answer here.
    LastCurrent oracle;
    if (nlohmann::ordered_json::sax_parse(text, &oracle)) FUZZ_CHECK(cfg->current == oracle.value);
  }

  if (auto profile = config::parseProfile(text)) {
    const std::string saved = config::profileText(*profile);
    auto again = config::parseProfile(saved);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *profile);
  }
  return 0;
}
