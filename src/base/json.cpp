#include "base/json.hpp"

#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/text.hpp"

namespace base::json {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at i (at the backslash), if well formed.
std::optional<unsigned> escapeUnit(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    int h = hexValue(s[k]);
    if (h < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(h);
  }
  return unit;
}

bool isHigh(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// What the JSON library would refuse but the reading rules accept (invalid UTF-8,
// lone surrogate escapes) rewritten, and the nesting depth bounded before the
// library sees the text, so a hostile reply cannot make it recurse deeply. Nothing
// when the text can be read as it is: a reply of megabytes is then not copied.
Result<std::optional<std::string>> normalise(std::string_view in) {
  std::optional<std::string> out;
  std::size_t kept = 0;  // in[0, kept) is already in out
  auto replace = [&](std::size_t at, std::size_t length, std::string_view with) {
    if (!out) {
      out.emplace();
      out->reserve(in.size());
    }
    out->append(in.substr(kept, at - kept));
    out->append(with);
    kept = at + length;
  };
  const std::string replacement = [] {
    std::string r;
    appendUtf8(r, kReplacement);
    return r;
  }();
  int depth = 0;
  bool inString = false;
  std::size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c >= 0x80) {
      Utf8Step step = decodeUtf8(in, i);
      if (!step.valid) replace(i, step.len, replacement);
      i += step.len;
      continue;
    }
    if (inString) {
      if (c == '\\') {
        if (auto unit = escapeUnit(in, i)) {
          if (isHigh(*unit)) {
            auto next = escapeUnit(in, i + 6);
            if (next && isLow(*next)) {
              i += 12;
            } else {
              replace(i, 6, "\\ufffd");
              i += 6;
            }
            continue;
          }
          if (isLow(*unit)) {
            replace(i, 6, "\\ufffd");
            i += 6;
            continue;
          }
        }
        ++i;
        // Skip the escaped character too, so an escaped quote does not end the string.
        if (i < in.size() && static_cast<unsigned char>(in[i]) < 0x80) ++i;
        continue;
      }
      if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) {
        return Error("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
    ++i;
  }
  if (out) out->append(in.substr(kept));
  return out;
}

// Builds the value the library's own reader would, except that a repeated key moves
// to the end of its object. Members are applied in document order and a later
// duplicate wins, so {"code":1,"Code":2,"code":3} must apply 3 last; the library
// would keep "code" in its first place and apply "Code" after it.
//
// An object's members are gathered with a hash index and put in place when it closes:
// the ordered object finds keys by a linear search, so inserting each key through it
// made a reply with a few hundred thousand keys take minutes to read.
class OrderedBuilder {
 public:
  explicit OrderedBuilder(Value& root) : root_(root) {}

  bool null() { return place(nullptr); }
  bool boolean(bool b) { return place(b); }
  bool number_integer(Value::number_integer_t n) { return place(n); }
  bool number_unsigned(Value::number_unsigned_t n) { return place(n); }
  bool number_float(Value::number_float_t d, const Value::string_t& /*text*/) { return place(d); }
  // Copied, not moved: the reader's buffer has grown by doubling, so moving it would keep up
  // to twice each string's size, and the copy leaves the buffer to be reused.
  bool string(Value::string_t& s) { return place(Value::string_t(s)); }
  bool binary(Value::binary_t& b) { return place(Value::binary(std::move(b))); }

  bool start_object(std::size_t /*size*/) {
    Value* target = put(Value::object());
    stack_.push_back(Frame{target, {}, {}});
    return true;
  }
  bool key(Value::string_t& k) {
    Frame& frame = stack_.back();
    auto [at, added] = frame.index.try_emplace(k, frame.members.size());
    if (!added) {
      frame.members[at->second].second = Dead{};
      at->second = frame.members.size();
    }
    frame.members.emplace_back(Value::string_t(k), Value());
    return true;
  }
  bool end_object() {
    Frame& frame = stack_.back();
    auto& object = frame.target->get_ref<Value::object_t&>();
    object.reserve(frame.index.size());
    for (auto& [name, member] : frame.members) {
      if (auto* value = std::get_if<Value>(&member)) {
        // Keys are unique by now, so the linear search for an existing one is skipped.
        object.Container::emplace_back(std::move(name), std::move(*value));
      }
    }
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t /*size*/) {
    stack_.push_back(Frame{put(Value::array()), {}, {}});
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  struct Dead {};
  // An open container. An object's members wait in `members` (a replaced one marked dead)
  // until it closes; an array's elements go straight into it.
  struct Frame {
    Value* target;
    std::vector<std::pair<std::string, std::variant<Value, Dead>>> members;
    std::unordered_map<std::string, std::size_t> index;
  };

  // Only the innermost open container grows, so pointers into the outer ones stay valid.
  Value* put(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& frame = stack_.back();
    if (frame.target->is_array()) {
      frame.target->push_back(std::move(v));
      return &frame.target->back();
    }
    auto& slot = std::get<Value>(frame.members.back().second);
    slot = std::move(v);
    return &slot;
  }
  bool place(Value v) {
    put(std::move(v));
    return true;
  }

  Value& root_;
  std::vector<Frame> stack_;
  std::string error_;
};

// Hands the text to the library's reader one character at a time and tells the
// owner every so often how far it has got. The reader keeps what it may need again
// (the current token, a character put back) in its own buffers, so the text behind
// this point is never looked at again.
class TellingReader {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TellingReader(const char* at, const char* begin, const ReadProgress* progress)
      : at_(at), begin_(begin), progress_(progress) {}

  reference operator*() const { return *at_; }
  TellingReader& operator++() {
    ++at_;
    const auto done = static_cast<std::size_t>(at_ - begin_);
    if (progress_ && done % kTellEvery == 0) (*progress_)(done);
    return *this;
  }
  TellingReader operator++(int) {
    TellingReader before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TellingReader& other) const { return at_ == other.at_; }

 private:
  static constexpr std::size_t kTellEvery = 64 * 1024;
  const char* at_;
  const char* begin_;
  const ReadProgress* progress_;
};

// The library prefixes its messages with an exception id nobody needs to see.
std::string readerMessage(const std::exception& e) {
  std::string_view what = e.what();
  if (!what.empty() && what.front() == '[') {
    auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

void writeValue(std::string& out, const Value& v, int indent, bool pretty) {
  auto newline = [&](int level) {
    if (!pretty) return;
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  switch (v.type()) {
    case Value::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member] : v.items()) {
        if (!first) out += ',';
        first = false;
        newline(indent + 1);
        out += quoteString(key);
        out += pretty ? ": " : ":";
        writeValue(out, member, indent + 1, pretty);
      }
      newline(indent);
      out += '}';
      return;
    }
    case Value::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& element : v) {
        if (!first) out += ',';
        first = false;
        newline(indent + 1);
        writeValue(out, element, indent + 1, pretty);
      }
      newline(indent);
      out += ']';
      return;
    }
    case Value::value_t::string:
      out += quoteString(v.get_ref<const std::string&>());
      return;
    default:
      out += v.dump();
      return;
  }
}

}  // namespace

Result<Value> parse(std::string_view text, const ReadProgress& readUpTo) {
  // The library skips a byte-order mark; strict JSON does not allow one.
  if (startsWith(text, "\xEF\xBB\xBF")) return Error("byte-order mark before the value");
  // The library takes a NUL byte for the end of the text, so whatever followed a
  // value would be dropped unseen. Strict JSON has no place for one anywhere.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return Error("NUL byte at offset " + std::to_string(nul));
  }
  auto normalised = normalise(text);
  if (!normalised) return normalised.error();
  // Progress is told in the caller's text only; a rewritten copy is read whole.
  const ReadProgress* progress = readUpTo && !*normalised ? &readUpTo : nullptr;
  const std::string_view readable = *normalised ? std::string_view(**normalised) : text;
  try {
    Value value;
    OrderedBuilder builder(value);
    const char* begin = readable.data();
    const char* end = begin + readable.size();
    if (!Value::sax_parse(TellingReader(begin, begin, progress), TellingReader(end, begin, nullptr),
                          &builder)) {
      return Error(readerMessage(std::runtime_error(builder.error())));
    }
    return value;
  } catch (const std::exception& e) {
    return Error(readerMessage(e));
  }
}

Error typeError(std::string_view what, std::string_view expected) {
  return Error(std::string(what) + ": expected " + std::string(expected));
}

Status readRecord(Value& value, std::initializer_list<Field> fields) {
  if (value.is_null()) return ok();
  if (!value.is_object()) return typeError("value", "an object");
  for (auto& [key, member] : value.items()) {
    for (const Field& field : fields) {
      if (!equalFold(key, field.key)) continue;
      if (auto err = field.read(member)) return err;
      break;
    }
  }
  return ok();
}

Status readText(Value& v, std::string_view what, std::string& out) {
  if (v.is_null()) return ok();
  if (!v.is_string()) return typeError(what, "a string");
  out = std::move(v.get_ref<std::string&>());
  return ok();
}

Status readInteger(const Value& v, std::string_view what, std::int64_t& out) {
  if (v.is_null()) return ok();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return typeError(what, "an integer within 64 bits");
    }
    out = static_cast<std::int64_t>(u);
    return ok();
  }
  if (!v.is_number_integer()) return typeError(what, "an integer");
  out = v.get<std::int64_t>();
  return ok();
}

Field text(std::string_view key, std::string& out) {
  return {key, [&out, key](Value& v) { return readText(v, key, out); }};
}

Field integer(std::string_view key, std::int64_t& out) {
  return {key, [&out, key](Value& v) { return readInteger(v, key, out); }};
}

Field flag(std::string_view key, bool& out) {
  return {key, [&out, key](Value& v) -> Status {
            if (v.is_null()) return ok();
            if (!v.is_boolean()) return typeError(key, "true or false");
            out = v.get<bool>();
            return ok();
          }};
}

Field real(std::string_view key, double& out) {
  return {key, [&out, key](Value& v) -> Status {
            if (v.is_null()) return ok();
            if (!v.is_number()) return typeError(key, "a number");
            double d = v.get<double>();
            if (!std::isfinite(d)) return typeError(key, "a number within range");
            out = d;
            return ok();
          }};
}

Field raw(std::string_view key, std::string& out) {
  return {key, [&out](Value& v) -> Status {
            out = v.dump();
            return ok();
          }};
}

std::string quoteString(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      Utf8Step step = decodeUtf8(s, i);
      if (!step.valid) {
        out += "\\ufffd";
      } else if (step.cp == 0x2028) {
        out += "\\u2028";
      } else if (step.cp == 0x2029) {
        out += "\\u2029";
      } else {
        out.append(s.substr(i, step.len));
      }
      i += step.len;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string writeIndented(const Value& value) {
  std::string out;
  writeValue(out, value, 0, true);
  return out;
}

std::string writeCompact(const Value& value) {
  std::string out;
  writeValue(out, value, 0, false);
  return out;
}

}  // namespace base::json
