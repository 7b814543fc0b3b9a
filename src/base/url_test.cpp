/*
 * Table-driven tests for the address parser, the form encoder, the query lookup and the
 * request-target escaper. Each row gives an input and the exact fields or output expected, and
 * SCOPED_TRACE labels each failure with that input.
 */
#include "base/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace base {
namespace {

// The expected value for each Url field, in the same order as the struct, next to the text to
// parse.
struct ParsedCase {
  std::string input;
  std::string scheme;
  bool hasAuthority;
  std::string host;
  std::string hostname;
  std::string port;
  std::string path;
  std::string rawQuery;
};

TEST(UrlParse, Accepts) {
  const ParsedCase cases[] = {
      {"HTTPS://Judge.Example:8443/Morvane/x?cid=0012#top", "https", true, "Judge.Example:8443",
       "Judge.Example", "8443", "/Morvane/x", "cid=0012"},
      {"https://u:p@h/m/p", "https", true, "h", "h", "", "/m/p", ""},
      // The user info runs up to the last "@".
      {"https://a@b:c@h/p", "https", true, "h", "h", "", "/p", ""},
      {"https://@h/p", "https", true, "h", "h", "", "/p", ""},
      {"https://u%40x@h/p", "https", true, "h", "h", "", "/p", ""},
      {"https://h/m%2Fp", "https", true, "h", "h", "", "/m/p", ""},
      {"https:/h/m/p", "https", false, "", "", "", "/h/m/p", ""},
      {"https:///m/p", "https", true, "", "", "", "/m/p", ""},
      {"https://h", "https", true, "h", "h", "", "", ""},
      {"https://:81/p", "https", true, ":81", "", "81", "/p", ""},
      {"http://h:/x", "http", true, "h:", "h", "", "/x", ""},
      {"http://10.0.0.5:81/p", "http", true, "10.0.0.5:81", "10.0.0.5", "81", "/p", ""},
      {"http://[::1]:8080/x", "http", true, "[::1]:8080", "[::1]", "8080", "/x", ""},
      {"http://[::ffff:10.0.0.5]/", "http", true, "[::ffff:10.0.0.5]", "[::ffff:10.0.0.5]", "", "/",
       ""},
      {"http://[fe80::1]:/", "http", true, "[fe80::1]:", "[fe80::1]", "", "/", ""},
      {"http://caf%C3%A9.example:1/", "http", true, "caf\xC3\xA9.example:1", "caf\xC3\xA9.example",
       "1", "/", ""},
      {"http://caf\xC3\xA9.example/", "http", true, "caf\xC3\xA9.example", "caf\xC3\xA9.example",
       "", "/", ""},
      {"http://a-b._~!$&'()*+,;=c/", "http", true, "a-b._~!$&'()*+,;=c", "a-b._~!$&'()*+,;=c", "",
       "/", ""},
      {"http://h/a+b%20c%2b", "http", true, "h", "h", "", "/a+b c+", ""},
      {"http://h?x#y?z", "http", true, "h", "h", "", "", "x"},
      {"http://h/p?a=1?b&c=%zz#f", "http", true, "h", "h", "", "/p", "a=1?b&c=%zz"},
      // A bad escape after "#" is cut off with the fragment.
      {"http://h/p#%zz", "http", true, "h", "h", "", "/p", ""},
      // "/" after "?" belongs to the query, not to the authority.
      {"http://h?a/b", "http", true, "h", "h", "", "", "a/b"},
      {"//h:1/p", "", true, "h:1", "h", "1", "/p", ""},
      {"judge.example/m/p", "", false, "", "", "", "judge.example/m/p", ""},
      // Letters followed by ":" always make a scheme, even where a host was meant.
      {"judge.example:443/m", "judge.example", false, "", "", "", "443/m", ""},
      {"a:b/c", "a", false, "", "", "", "b/c", ""},
      {"a+1-b.c:x", "a+1-b.c", false, "", "", "", "x", ""},
      {"/a:b", "", false, "", "", "", "/a:b", ""},
      {"a/b:c", "", false, "", "", "", "a/b:c", ""},
      {"a?b:c", "", false, "", "", "", "a", "b:c"},
      {"", "", false, "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parseUrl(c.input);
    // ASSERT stops the case before the field checks dereference a failed result, and prints the
    // parse error.
    ASSERT_TRUE(url.ok()) << url.error().message;
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->hasAuthority, c.hasAuthority);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->hostname, c.hostname);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->rawQuery, c.rawQuery);
  }
}

TEST(UrlParse, Rejects) {
  // Grouped by the stage that must fail: control bytes anywhere (fragment and query included),
  // scheme, user info, host (raw delimiters and escapes below 0x80), IPv6 literals, port digits
  // and path escapes.
  const std::string cases[] = {
      // control bytes, wherever they are
      "https://h/\x01",
      "\thttps://h/",
      "https://h/p#top\x7F",
      "https://h/p?q=\n",
      // scheme
      ":x",
      "://h/p",
      "1a:b",
      "a b:c",
      "-x:y/z",
      // user info
      "https://u v@h/p",
      "https://u<v@h/p",
      "https://\xC3\xA9@h/p",
      "https://u%zz@h/p",
      "https://u%4@h/p",
      // host
      "https://ju dge/p",
      "https://h<x/p",
      "https://h\"/p",
      "https://h[x]/p",
      "https://%41.example/p",
      "https://h%2F/p",
      "https://h%zz/p",
      "https://h%C/p",
      // IPv6
      "http://[::1/p",
      "http://[::1]x/p",
      "http://[::1]:8a/p",
      "http://[g::1]/p",
      "http://[1.2.3.4]/p",
      "http://[]/p",
      "http://[::1%25eth0]/p",
      // port
      "https://h:ab/m/p",
      "https://h:1:2/p",
      "https://h:-1/p",
      "https://h: 1/p",
      // path
      "https://h/m/%zz",
      "https://h/m/%4",
      "https://h/m/%",
      "https://h/m/%g0",
  };
  for (const auto& input : cases) {
    SCOPED_TRACE(input);
    auto url = parseUrl(input);
    // If parsing unexpectedly succeeds, the message shows the path it produced.
    EXPECT_FALSE(url.ok()) << "path " << url->path;
  }
}

TEST(UrlFormEncode, Encodes) {
  struct Case {
    const char* name;
    FormValues values;
    std::string want;
  };
  // Rows cover escaping and ordering. Sub-delims are escaped in forms, std::map sorts keys by byte
  // ("Z" < "z" < "\xC3\xA9"), the values of one key keep the order they were added in, and keys
  // with no values are left out entirely.
  const Case cases[] = {
      {"empty", {}, ""},
      {"space", {{"q", {"a b"}}}, "q=a+b"},
      {"kept", {{"k", {"AZaz09-_.~"}}}, "k=AZaz09-_.~"},
      {"sub-delims", {{"k", {"*'!()"}}}, "k=%2A%27%21%28%29"},
      {"delimiters", {{"a b&c=d", {"+%/?#;@:"}}}, "a+b%26c%3Dd=%2B%25%2F%3F%23%3B%40%3A"},
      {"controls", {{"k", {"\n\x7F"}}}, "k=%0A%7F"},
      {"unicode", {{"k", {"\xC3\xA9"}}}, "k=%C3%A9"},
      {"empty value", {{"k", {""}}, {"m", {"1"}}}, "k=&m=1"},
      {"values in order added", {{"b", {"2", "1"}}, {"a", {"x"}}}, "a=x&b=2&b=1"},
      {"byte order", {{"\xC3\xA9", {"1"}}, {"z", {"2"}}, {"Z", {"3"}}}, "Z=3&z=2&%C3%A9=1"},
      {"key without values", {{"a", {}}, {"b", {"1"}}, {"c", {}}}, "b=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Goes through formEncode, and with it formEncodeInto, starting from an empty string.
    EXPECT_EQ(formEncode(c.values), c.want);
  }
}

TEST(UrlFirstQueryValue, Finds) {
  struct Case {
    std::string query;
    std::string key;
    std::optional<std::string> want;
  };
  // Rows check that '+' decodes to a space while "%2B" gives '+', and that keys match only after
  // decoding and only exactly. They also check that the first matching pair wins even with an
  // empty value, and that pairs with ';' or a bad escape are passed over.
  const Case cases[] = {
      {"cid=+5", "cid", " 5"},
      {"cid=%2B5", "cid", "+5"},
      {"cid=%C3%A9", "cid", "\xC3\xA9"},
      {"a=1&cid=7&cid=8", "cid", "7"},
      {"cidx=1&xcid=2&cid=3", "cid", "3"},
      {"cid=a=b", "cid", "a=b"},
      {"c%69d=5", "cid", "5"},
      {"ci+d=5&cid=6", "ci d", "5"},
      {"&&cid=1&", "cid", "1"},
      // Only the first pair of the key counts, even when its value is empty.
      {"cid=&cid=3", "cid", std::nullopt},
      {"cid&cid=3", "cid", std::nullopt},
      // Broken pairs are skipped as if absent.
      {"cid=1;x&cid=2", "cid", "2"},
      {"c;id=1&cid=2", "cid", "2"},
      {"cid=%zz&cid=9", "cid", "9"},
      {"c%zzid=1&cid=9", "cid", "9"},
      {"cid=%", "cid", std::nullopt},
      {"CID=4", "cid", std::nullopt},
      {"x=1", "cid", std::nullopt},
      {"", "cid", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // Compares optionals, so a found value and nullopt are told apart and not both read as empty.
    EXPECT_EQ(firstQueryValue(c.query, c.key), c.want);
  }
}

TEST(UrlEscapeRequestTarget, Escapes) {
  struct Case {
    std::string path;
    std::string want;
  };
  // Rows check that valid escapes are kept in their original case ("%c3"), that a stray or short
  // '%' becomes "%25", and that '?', '#', quotes, brackets, high bytes and controls are all
  // percent-encoded.
  const Case cases[] = {
      {"", ""},
      {"/m/p", "/m/p"},
      {"/AZaz09-._~!$&'()*+,;=:@", "/AZaz09-._~!$&'()*+,;=:@"},
      {"/a%2Fb%c3%a9", "/a%2Fb%c3%a9"},
      {"/a b", "/a%20b"},
      {"/x?y#z", "/x%3Fy%23z"},
      {"/100%", "/100%25"},
      {"/%4", "/%254"},
      {"/%zz", "/%25zz"},
      {"/\xC3\xA9", "/%C3%A9"},
      {"/\"<>\\^`{|}[]", "/%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D"},
      {"/\x01\x7F", "/%01%7F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Each escaped result must match the expected string exactly.
    EXPECT_EQ(escapeRequestTarget(c.path), c.want);
  }
}

}  // namespace
}  // namespace base
