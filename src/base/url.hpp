#pragma once
// Address parsing and form encoding, with the same rules everywhere an address
// or a query is read or written.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace base {

struct Url {
  std::string scheme;         // lower case; empty when the address has none
  bool hasAuthority = false;  // the address had "//" and an authority
  std::string host;           // host with ":port" when one was written; no user info
  std::string hostname;       // host without the port (IPv6 keeps its brackets)
  std::string port;           // digits as written; may be empty
  std::string path;           // percent-decoded
  std::string rawQuery;       // text after the first "?", before any "#"; undecoded
};

// Parses an absolute or relative address. Fails on control bytes, a bad scheme,
// a malformed authority, a non-numeric port or a bad %-escape in the path.
Result<Url> parseUrl(std::string_view text);

// Multi-valued map for queries and forms; keys in ascending byte order, the values
// of one key in the order they were added.
using FormValues = std::map<std::string, std::vector<std::string>>;

// application/x-www-form-urlencoded: A-Z a-z 0-9 - _ . ~ kept, space as "+",
// every other byte as %XX (upper-case hex); "key=value" pairs joined by "&".
std::string formEncode(const FormValues& values);
// The same, appended to out in one piece (out grows once, by exactly the form's size).
void formEncodeInto(std::string& out, const FormValues& values);
std::string formEscape(std::string_view s);

// The first value of key in a raw query, decoded ("+" is a space). Pairs holding
// ";" or an invalid %-escape are skipped; the key must match exactly. An empty
// value counts as absent.
std::optional<std::string> firstQueryValue(std::string_view rawQuery, std::string_view key);

// A path made safe for the request line: unreserved bytes, sub-delims, ":", "@",
// "/" and valid %XX escapes are kept; every other byte is percent-encoded.
std::string escapeRequestTarget(std::string_view path);

}  // namespace base
