/*
 * Table-driven tests for the cookie helpers: each row feeds one header, header list, jar or
 * profile through parseSetCookie, applySetCookies, cookieHeader or sessionFileName and compares
 * the whole result. A change to any of their rules then shows up as a failing row named by
 * SCOPED_TRACE.
 */
#include "client/cookies.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace client {
namespace {

TEST(CookiesSetCookie, ParsesNameValueAndRemoval) {
  // kNone expects no cookie at all; kStore and kRemove expect a cookie whose remove flag is false
  // or true, with name and value defaulting to sid and abc.
  enum Want { kNone, kStore, kRemove };
  struct Case {
    std::string_view header;
    Want want;
    std::string_view name = "sid";
    std::string_view value = "abc";
  };
  // The Max-Age rows follow the last-valid-wins rule: in "Max-Age=0; Max-Age=x" the x is no number
  // and leaves the 0 in place, so the cookie is removed, while "-5; 10" ends at 10 and is stored.
  // Overflowing values are no number, but -9223372036854775808 fits in 64 bits and removes.
  // "Max-Age = 0" is ignored because its name is compared with the inner space. Values keep inner
  // and leading spaces, yet a tab, a byte from 0x80 up or an unmatched quote rejects the whole
  // header.
  const Case cases[] = {
      {"sid=abc; Path=/; HttpOnly", kStore},
      {"sid=abc; Max-Age=0", kRemove},
      {"sid=abc; Max-Age=-1", kRemove},
      {"sid=abc; MAX-AGE=0", kRemove},
      {"sid=abc;Max-Age=0", kRemove},
      {"sid=abc; Max-Age=00", kRemove},
      {"sid=abc; Max-Age=-0", kRemove},
      // A non-zero value written with a leading zero is no number, so it is ignored.
      {"sid=abc; Max-Age=01", kStore},
      {"sid=abc; Max-Age=+5", kStore},
      {"sid=abc; Max-Age=+-5", kStore},
      {"sid=abc; Max-Age=soon", kStore},
      {"sid=abc; Max-Age=", kStore},
      {"sid=abc; Max-Age=99999999999999999999", kStore},
      {"sid=abc; Max-Age=-99999999999999999999", kStore},
      {"sid=abc; Max-Age=-9223372036854775808", kRemove},
      {"sid=abc; Max-Age = 0", kStore},
      {"sid=abc; Max-Age=\"0\"", kStore},
      {"sid=abc; Max-Age=-5; Max-Age=10", kStore},
      {"sid=abc; Max-Age=10; Max-Age=0", kRemove},
      {"sid=abc; Max-Age=0; Max-Age=x", kRemove},
      {"sid=abc; Expires=Thu, 01 Jan 1970 00:00:00 GMT", kStore},
      {"sid=; Path=/", kRemove, "sid", ""},
      {"sid=deleted; Expires=Thu, 01 Jan 1970 00:00:00 GMT", kRemove, "sid", "deleted"},
      {"sid=Deleted", kStore, "sid", "Deleted"},
      {"sid=\"abc\"", kStore},
      {"sid=\"deleted\"", kRemove, "sid", "deleted"},
      {"sid=\"\"", kRemove, "sid", ""},
      {" \t sid=abc \r\n", kStore},
      {" sid =abc", kStore},
      {"sid= abc", kStore, "sid", " abc"},
      {"sid=a b", kStore, "sid", "a b"},
      {"sid=a=b", kStore, "sid", "a=b"},
      {"Session.ID_1!=x", kStore, "Session.ID_1!", "x"},
      // Not cookies at all.
      {"sid", kNone},
      {"=abc", kNone},
      {"s id=abc", kNone},
      {"s:id=abc", kNone},
      {"sid=\"abc", kNone},
      {"sid=a\"b", kNone},
      {"sid=a\\b", kNone},
      {"sid=a\x01z", kNone},
      {"sid=a\x7fz", kNone},
      {"sid=a\tb", kNone},
      {"sid=caf\xc3\xa9", kNone},
      {"", kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    auto got = parseSetCookie(c.header);
    if (c.want == kNone) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    // ASSERT rather than EXPECT, because the field checks below would dereference an empty
    // optional.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->name, c.name);
    EXPECT_EQ(got->value, c.value);
    EXPECT_EQ(got->remove, c.want == kRemove);
  }
}

TEST(CookiesSetCookie, AppliesHeadersInOrder) {
  struct Case {
    std::string_view what;
    CookieMap before;
    std::vector<std::string> headers;
    CookieMap after;
    bool carried;
  };
  // The second row shows that carried stays false only when no header parses at all; the fourth
  // shows that removing a name the jar never held still counts as a cookie and leaves the jar as
  // it was.
  const Case cases[] = {
      {"nothing", {{"a", "1"}}, {}, {{"a", "1"}}, false},
      {"only broken headers", {{"a", "1"}}, {"a", "b c=1", "x=\"y"}, {{"a", "1"}}, false},
      {"later value wins", {}, {"a=1", "b=2; Max-Age=3600", "a=3"}, {{"a", "3"}, {"b", "2"}}, true},
      {"removal, also of a cookie never held",
       {{"a", "1"}, {"b", "2"}},
       {"a=deleted", "zz=; Max-Age=0"},
       {{"b", "2"}},
       true},
      {"set again after removal", {{"a", "1"}}, {"a=x; Max-Age=0", "a=2"}, {{"a", "2"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CookieMap jar = c.before;
    EXPECT_EQ(applySetCookies(jar, c.headers), c.carried);
    EXPECT_EQ(jar, c.after);
  }
}

TEST(CookiesHeader, JoinsPairsInNameOrder) {
  EXPECT_EQ(cookieHeader({}), "");
  EXPECT_EQ(cookieHeader({{"sid", "1"}}), "sid=1");
  // std::map orders keys by byte value, so upper-case B (0x42) comes before a (0x61); values go
  // out unchecked, so the space in "x y" stays.
  EXPECT_EQ(cookieHeader({{"b", "2"}, {"a", "x y"}, {"B", "3"}}), "B=3; a=x y; b=2");
}

TEST(CookiesFile, NamesTheFileAfterHostSchemeAndKind) {
  struct Case {
    std::string_view server;
    std::string_view kind;
    std::int64_t cid;
    std::string_view want;
  };
  // The hashes are FNV-1a 64 of the host (or of the whole address when it names
  // no host), folded to 32 bits.
  const Case cases[] = {
      // Plain HTTP to a name of letters, digits, "." and "-", with or without a port.
      {"http://10.0.0.5:81", "contest", 3, "10.0.0.5_81_sys.json"},
      {"http://judge.example", "contest", 9, "judge.example_sys.json"},
      {"http://judge.example", "problemset", 0, "judge.example_sys.json"},
      {"HTTP://Judge-1.example:8443", "cpc", 1000, "Judge-1.example_8443_cpc1000.json"},
      {"http://judge.example", "CPC", 1000, "judge.example_sys.json"},
      {"http://oj:8080", "contest", 1, "oj_8080_sys.json"},
      {"http://oj:", "contest", 1, "oj__sys.json"},
      {"http://u:p@oj", "cpc", -5, "oj_cpc-5.json"},
      // HTTPS sessions never share a file with plain HTTP.
      {"https://judge.example", "problemset", 0, "judge.example_sys_tls.json"},
      {"https://judge.example", "CPC", 1000, "judge.example_sys_tls.json"},
      {"HTTPS://Judge-1.example:8443", "cpc", 1000, "Judge-1.example_8443_cpc1000_tls.json"},
      // Hosts whose escaped form another host can share carry a hash of the exact host.
      {"http://oj_8080", "contest", 1, "oj_8080_0d5dede1_sys.json"},
      {"http://[1::2]", "contest", 1, "_1_2__f69a6e76_sys.json"},
      {"http://[::1:2]", "contest", 1, "_1_2__86b99d68_sys.json"},
      {"https://[::1]:8443", "contest", 0, "_1_8443_dcac6c85_sys_tls.json"},
      {"https://u:p@h~x!y$z:1", "contest", 0, "h_x_y_z_1_84a465c5_sys_tls.json"},
      {"http://a_b.localhost", "cpc", 7, "a_b.localhost_471896f0_cpc7.json"},
      {"http://\xC3\xA9", "contest", 0, "__bdda0906_sys.json"},
      {"http://%C3%A9", "contest", 0, "__bdda0906_sys.json"},
      // No host to read: the whole address is hashed.
      {"judge.example", "contest", 0, "_5dfad0b4_sys.json"},
      {"http://bad host", "cpc", 4, "server_ea45b3a5_cpc4.json"},
      {"http://h:ab", "contest", 0, "server_5bc666ed_sys.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    config::Profile prof;
    // Only server, kind and cid are set, because sessionFileName reads nothing else of the
    // profile.
    prof.server = c.server;
    prof.kind = c.kind;
    prof.cid = c.cid;
    EXPECT_EQ(sessionFileName(prof), c.want);
  }
}

}  // namespace
}  // namespace client
