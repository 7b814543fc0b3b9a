#pragma once
// JSON as every file and every judge reply is read and written here.
//
// Reading: strict JSON; invalid UTF-8 and lone surrogate escapes become U+FFFD;
// nesting depth is bounded. Records match member keys under simple case folding,
// in document order (a later duplicate wins); unknown members are skipped; null
// or a missing member leaves a field untouched; a value of the wrong JSON type is
// an error that names the field. A record takes its strings out of the value it
// reads, which is spent afterwards: a reply of megabytes is then not held twice.
//
// Writing: members in the order given, "<", ">", "&", U+2028 and U+2029 escaped,
// invalid UTF-8 as U+FFFD, no line end after the last brace.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace base::json {

using Value = nlohmann::ordered_json;

inline constexpr int kMaxDepth = 256;

// `readUpTo`, when given, hears from time to time that the reader is done with
// text[0, n): the reader never looks back, so the owner may give that part back.
using ReadProgress = std::function<void(std::size_t)>;
Result<Value> parse(std::string_view text, const ReadProgress& readUpTo = nullptr);

// One field of a record: its key (compared under simple case folding) and how to
// take a member's value into it. `read` also sees null; the typed helpers below
// leave their field untouched on null.
struct Field {
  std::string_view key;
  std::function<Status(Value&)> read;
};

// Applies an object's members to the fields. A top-level null is an empty record;
// any other non-object is a type error.
Status readRecord(Value& value, std::initializer_list<Field> fields);

Field text(std::string_view key, std::string& out);
Field integer(std::string_view key, std::int64_t& out);
Field flag(std::string_view key, bool& out);
Field real(std::string_view key, double& out);
// The member's JSON text, compact; null gives "null". Untouched when absent.
Field raw(std::string_view key, std::string& out);

// Typed readers usable for nested values; each returns a type error naming `what`.
Status readText(Value& v, std::string_view what, std::string& out);
Status readInteger(const Value& v, std::string_view what, std::int64_t& out);

// A nested record: `readInto(Value&, T&)` must be declared for T.
template <class T>
Field record(std::string_view key, std::optional<T>& out) {
  return {key, [&out](Value& v) -> Status {
            if (v.is_null()) return ok();
            T item{};
            if (auto err = readInto(v, item)) return err;
            out = std::move(item);
            return ok();
          }};
}

// A list of records or integers; null gives an empty list.
template <class T>
Field list(std::string_view key, std::vector<T>& out) {
  return {key, [&out, key](Value& v) -> Status {
            out.clear();
            if (v.is_null()) return ok();
            if (!v.is_array()) return Error(std::string(key) + ": expected an array");
            for (auto& element : v) {
              T item{};
              Status err;
              if constexpr (std::is_same_v<T, std::int64_t>) {
                err = readInteger(element, key, item);
              } else {
                err = readInto(element, item);
                if (err) err = Error(std::string(key) + ": " + err->message);
              }
              if (err) return err;
              out.push_back(std::move(item));
            }
            return ok();
          }};
}

Error typeError(std::string_view what, std::string_view expected);

// --- Writing

std::string quoteString(std::string_view s);
// Two spaces per level, one member per line, "{}" for an empty object.
std::string writeIndented(const Value& value);
std::string writeCompact(const Value& value);

}  // namespace base::json
