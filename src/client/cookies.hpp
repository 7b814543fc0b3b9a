#pragma once
// Session cookies as the judge client keeps them: name -> value only, read from
// Set-Cookie headers, sent back in one Cookie header and kept in a small JSON file
// per host (or per team contest).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/store.hpp"

namespace client {

using CookieMap = std::map<std::string, std::string>;

struct SetCookie {
  std::string name;
  std::string value;    // quotes already stripped
  bool remove = false;  // Max-Age <= 0, an empty value or "deleted"
};

// One Set-Cookie header value; nothing when it does not hold a usable cookie.
std::optional<SetCookie> parseSetCookie(std::string_view header);

// Applies the headers in order; true when at least one of them was a cookie.
bool applySetCookies(CookieMap& jar, const std::vector<std::string>& headers);

// "a=1; b=2" in name order; empty for an empty map.
std::string cookieHeader(const CookieMap& jar);

// What may be sent back in a Cookie header without changing its meaning.
bool isCookieName(std::string_view name);
bool isCookieValue(std::string_view value);

// The file name inside the sessions folder, from the profile's host, kind and
// scheme: "<host>_sys.json" or "<host>_cpc<cid>.json" with the host escaped; a hash
// of the host when the escaping could merge it with another; "_tls" before ".json"
// for HTTPS.
std::string sessionFileName(const config::Profile& prof);

// Sessions learnt over HTTPS used to share the plain file of their host. When that
// old file (in the folder of `path`) was this host's alone and the HTTPS file does
// not exist yet, the old file becomes the HTTPS file: the user stays logged in,
// and the session leaves the name that plain HTTP reads. Failures are ignored.
void adoptSharedSession(const config::Profile& prof, const std::string& path);

// The cookies a cookie file's text holds. Unusable text gives none; entries that
// could not have come from a Set-Cookie header are dropped, so a planted file
// cannot add header bytes.
CookieMap parseCookieFile(std::string_view text);
// The file's text: compact JSON with sorted keys, "{}" when empty.
std::string cookieFileText(const CookieMap& jar);

// A missing or unusable file gives no cookies (see parseCookieFile), and so does
// anything but a regular file of at most 64 KiB.
CookieMap readCookieFile(const std::string& path);
// cookieFileText, 0600, its folder made 0700; failures are ignored.
void writeCookieFile(const std::string& path, const CookieMap& jar);

}  // namespace client
