/*
 * Table-driven tests for address parsing, profile lookup by place, and the step from a profile to
 * its problem set. The ParseInitURL cases pin both the parsed fields and the exact message of the
 * first fault. The profileFor cases start from an empty Config and show naming, reuse, and that no
 * stored profile is overwritten. The problemsetProfileFor cases show which set each kind of
 * profile leads to and how many profiles exist afterwards.
 */
#include "config/address.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace config {
namespace {

// These messages are compared word for word with the ones ParseInitURL returns.
constexpr const char* kNeedFull = "need the full http(s) address of a problem page";
constexpr const char* kUnrecognised = "unrecognised page address; copy it from a problem page";
constexpr const char* kNoCid = "contest address without cid";
constexpr const char* kBadCid = "bad cid in address";

TEST(ParseInitURL, ReadsThePlaceOrNamesTheFirstFault) {
  struct Case {
    std::string text;
    const char* server;  // empty when an error is expected
    const char* module;
    std::int64_t cid;
    const char* kind;
    const char* error;
  };
  // The success cases come first. In the first, surrounding space goes, the scheme is lowered
  // while the host's case and port stay, the module is lowered, the fragment is dropped and cid
  // 0012 reads as 12. Later cases show that userinfo is dropped, empty path segments are skipped,
  // the first of two cids wins, an empty cid counts as none, and a percent-encoded plus is
  // accepted where a raw plus is not.
  const Case cases[] = {
      {" HTTPS://Judge.Example:8443/Morvane/x?cid=0012#top ", "https://Judge.Example:8443",
       "morvane", 12, "contest", ""},
      {"\u3000\thttp://h/morvane/problem\u2029", "http://h", "morvane", 0, "problemset", ""},
      {"https://u:p@h/m/p", "https://h", "m", 0, "problemset", ""},
      {"https://h/m%2Fp", "https://h", "m", 0, "problemset", ""},
      {"http://[::1]:8080/m/p", "http://[::1]:8080", "m", 0, "problemset", ""},
      {"http://h//MorVane_2//p//x/", "http://h", "morvane_2", 0, "problemset", ""},
      {"http://h/cpcsys/contest/problem?cid=3", "http://h", "cpcsys", 3, "cpc", ""},
      // The second segment is never consulted: a problem-set page with a cid is a contest.
      {"http://h/morvane/problemset/problem?id=1000&cid=9", "http://h", "morvane", 9, "contest",
       ""},
      {"http://h/m/p?cid=3&cid=5", "http://h", "m", 3, "contest", ""},
      {"http://h/m/p?cid=", "http://h", "m", 0, "problemset", ""},
      {"http://h/m/p?CID=5", "http://h", "m", 0, "problemset", ""},
      {"http://h/m/p?cid=%2B5", "http://h", "m", 5, "contest", ""},
      {"http://h/m/p?cid=9223372036854775807", "http://h", "m", 9223372036854775807, "contest", ""},

      {"https:/h/m/p", "", "", 0, "", kNeedFull},
      {"https:///m/p", "", "", 0, "", kNeedFull},
      {"https://h:ab/m/p", "", "", 0, "", kNeedFull},
      {"https://h/m/%zz", "", "", 0, "", kNeedFull},
      {"judge.example/morvane/problem", "", "", 0, "", kNeedFull},
      {"/morvane/problem", "", "", 0, "", kNeedFull},
      {"ftp://h/morvane/problem", "", "", 0, "", kNeedFull},
      {"", "", "", 0, "", kNeedFull},

      {"http://h/morvane", "", "", 0, "", kUnrecognised},
      {"http://h/", "", "", 0, "", kUnrecognised},
      {"http://h", "", "", 0, "", kUnrecognised},
      {"http://h/2021/p", "", "", 0, "", kUnrecognised},
      {"http://h/my-mod/p", "", "", 0, "", kUnrecognised},
      {"http://h/_m/p", "", "", 0, "", kUnrecognised},
      {"http://h/morvane%0A/p", "", "", 0, "", kUnrecognised},
      {"http://h/morvane?cid=abc", "", "", 0, "", kUnrecognised},

      {"http://h/cpcsys/contest/problem", "", "", 0, "", kNoCid},
      {"http://h/CPCSYS/contest/problem?cid=", "", "", 0, "", kNoCid},

      {"http://h/cpcsys/x?cid=0", "", "", 0, "", kBadCid},
      {"http://h/m/p?cid=-3", "", "", 0, "", kBadCid},
      {"http://h/m/p?cid=-0", "", "", 0, "", kBadCid},
      {"http://h/m/p?cid=abc", "", "", 0, "", kBadCid},
      {"http://h/m/p?cid=12a", "", "", 0, "", kBadCid},
      {"http://h/m/p?cid=+5", "", "", 0, "", kBadCid},
      {"http://h/m/p?cid=x&cid=5", "", "", 0, "", kBadCid},
      {"http://h/m/p?cid=9223372036854775808", "", "", 0, "", kBadCid},
      {"http://h/m/p?cid=1234567890123456789012345", "", "", 0, "", kBadCid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto place = ParseInitURL(c.text);
    // A non-empty error text marks a case that must fail with exactly that message.
    if (*c.error) {
      ASSERT_FALSE(place);
      EXPECT_EQ(place.error().message, c.error);
      continue;
    }
    // The failure message is printed so that an unexpected rejection shows which check fired.
    ASSERT_TRUE(place) << place.error().message;
    EXPECT_EQ(place->server, c.server);
    EXPECT_EQ(place->module, c.module);
    EXPECT_EQ(place->cid, c.cid);
    EXPECT_EQ(place->kind, c.kind);
  }
}

TEST(ProfileFor, NamesNewPlacesAndFindsKnownOnes) {
  // Each case starts from an empty configuration and matches its places in order.
  struct Case {
    const char* what;
    std::vector<Place> places;
    std::vector<const char*> names;  // the name each call returns
  };
  const Case cases[] = {
      {"same cid on two servers",
       {{"https://a", "morvane", 12, "contest"}, {"https://b:8443", "morvane", 12, "contest"}},
       {"c12", "c12@b:8443"}},
      {"two problem sets on one server",
       {{"https://h", "morvane", 0, "problemset"}, {"https://h", "other", 0, "problemset"}},
       {"problemset", "problemset@h"}},
      {"one contest reached through two modules",
       {{"https://h", "morvane", 5, "contest"}, {"https://h", "other", 5, "contest"}},
       {"c5", "c5"}},
      {"server text compared exactly",
       {{"https://h", "m", 5, "contest"},
        {"http://h", "m", 5, "contest"},
        {"https://H", "m", 5, "contest"},
        {"https://h", "m", 5, "contest"}},
       {"c5", "c5@h", "c5@H", "c5"}},
      {"both names taken on one host",
       {{"https://h", "m", 5, "contest"},
        {"http://h", "m", 5, "contest"},
        {"https://h", "cpcsys", 5, "cpc"},
        {"http://h", "cpcsys", 5, "cpc"},
        {"https://h", "cpcsys", 5, "cpc"}},
       {"c5", "c5@h", "c5@h-2", "c5@h-3", "c5@h-2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Config cfg;
    // No call should touch this value; it is checked at the end to show that profileFor leaves the
    // current profile alone.
    cfg.current = "keep";
    for (std::size_t i = 0; i < c.places.size(); ++i) {
      const Place& place = c.places[i];
      Profile& p = cfg.profileFor(place.server, place.module, place.cid, place.kind);
      EXPECT_EQ(p.name, c.names[i]) << "call " << i;
      // The returned reference must be the stored entry itself, not a copy.
      EXPECT_EQ(&p, &cfg.profiles.at(c.names[i]));
      EXPECT_EQ(p.server, place.server);
      EXPECT_EQ(p.cid, place.cid);
      EXPECT_EQ(p.kind, place.kind);
    }
    EXPECT_EQ(cfg.current, "keep");
  }
}

TEST(ProfileFor, NeverReplacesAStoredProfile) {
  Config cfg;
  // This profile is stored under c5@h but is on another server, so it fills the second name
  // without matching the place. The name c5 is taken by yet another server, which leaves c5@h-2
  // for the new profile.
  Profile stored{"c5@h", "https://other", "m", 9, "contest", "Kept", {{".cpp", 2}}, {7}};
  cfg.profiles["c5"] = {"c5", "https://x", "m", 1, "contest", "", {}, {}};
  cfg.profiles["c5@h"] = stored;

  Profile& fresh = cfg.profileFor("https://h", "m", 5, "contest");
  EXPECT_EQ(fresh.name, "c5@h-2");
  // The new profile starts empty rather than taking anything from the profile whose name it skips.
  EXPECT_TRUE(fresh.title.empty());
  EXPECT_TRUE(fresh.lang.empty());
  EXPECT_TRUE(fresh.recent.empty());
  const Profile& after = cfg.profiles.at("c5@h");
  EXPECT_EQ(after.server, stored.server);
  EXPECT_EQ(after.title, stored.title);
  EXPECT_EQ(after.recent, stored.recent);
}

TEST(ProfileFor, SeveralMatchesGiveTheFirstByName) {
  Config cfg;
  cfg.profiles["zeta"] = {"zeta", "https://h", "m", 0, "problemset", "", {}, {}};
  cfg.profiles["alpha"] = {"alpha", "https://h", "m", 0, "problemset", "", {}, {}};
  // Both profiles match. alpha is returned even though it was inserted second, and no third
  // profile is made.
  EXPECT_EQ(cfg.profileFor("https://h", "m", 0, "problemset").name, "alpha");
  EXPECT_EQ(cfg.profiles.size(), 2u);
}

TEST(ProblemsetProfileFor, LeadsToTheProblemSetOfTheSameServer) {
  struct Case {
    const char* what;
    Profile from;
    const char* wantName;
    const char* wantModule;
    std::size_t wantCount;  // profiles afterwards
  };
  // Stored beside `from`: the main module's problem set of https://h.
  const Profile mainSet{"ps", "https://h", "morvane", 0, "problemset", "", {}, {}};
  const Case cases[] = {
      {"team contest uses the main module",
       {"t3", "http://h", "cpcsys", 3, "cpc", "", {}, {}},
       "problemset",
       "morvane",
       3},
      {"contest of another module",
       {"c4", "https://h", "other", 4, "contest", "", {}, {}},
       "problemset",
       "other",
       3},
      {"contest of the main module finds the stored set",
       {"c4", "https://h", "morvane", 4, "contest", "", {}, {}},
       "ps",
       "morvane",
       2},
      {"problem set is its own",
       {"own", "https://h", "x", 0, "problemset", "", {}, {}},
       "own",
       "x",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Config cfg;
    cfg.profiles["ps"] = mainSet;
    // The case's profile is copied into cfg and the reference is bound to that stored copy, so the
    // function works on an entry of cfg.
    Profile& from = cfg.profiles[c.from.name] = c.from;
    Profile& set = problemsetProfileFor(cfg, from);
    EXPECT_EQ(set.name, c.wantName);
    EXPECT_EQ(set.server, c.from.server);
    EXPECT_EQ(set.module, c.wantModule);
    EXPECT_EQ(set.kind, "problemset");
    EXPECT_EQ(set.cid, 0);
    // The result must live in cfg under the expected name.
    EXPECT_EQ(&set, &cfg.profiles.at(c.wantName));
    EXPECT_EQ(cfg.profiles.size(), c.wantCount);
  }
}

}  // namespace
}  // namespace config
