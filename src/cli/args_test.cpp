/*
 * Checks parseArgs against a table of argument lists and the fields each should give, the error
 * for a value option left without its value, and which program names applyAlias takes as
 * printfile.
 */
#include "cli/args.hpp"

#include <gtest/gtest.h>

namespace cli {
namespace {

using Words = std::vector<std::string>;

TEST(Args, ParsesEveryRow) {
  struct Case {
    Words args;
    Words rest;
    bool yes, here;
    std::string lang, profile;
  };
  // Rows show a value option taking a flag as its value, the last value winning, and joined forms
  // like "--lang=cpp" or "-lcpp" staying positional.
  const Case cases[] = {
      {{}, {}, false, false, "", ""},
      {{"A.cpp", "-y", "--here"}, {"A.cpp"}, true, true, "", ""},
      {{"--yes", "x"}, {"x"}, true, false, "", ""},
      {{"-l", "-y"}, {}, false, false, "-y", ""},
      {{"-l", "a", "--lang", "b"}, {}, false, false, "b", ""},
      {{"-c", "c12", "--profile", "p"}, {}, false, false, "", "p"},
      {{"A.cpp", "-h"}, {"help", "A.cpp"}, false, false, "", ""},
      {{"-v", "-h"}, {"help", "version"}, false, false, "", ""},
      {{"-h", "-v"}, {"version", "help"}, false, false, "", ""},
      {{"url", "--init", "x"}, {"url", "init", "x"}, false, false, "", ""},
      {{"--init", "url"}, {"init", "url"}, false, false, "", ""},
      {{"-x", "--lang=cpp", "-lcpp", "-yl", ""},
       {"-x", "--lang=cpp", "-lcpp", "-yl", ""},
       false,
       false,
       "",
       ""},
  };
  for (const auto& c : cases) {
    std::string trace;
    // Brackets keep an empty argument visible in the trace.
    for (const auto& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    auto o = parseArgs(c.args);
    ASSERT_TRUE(o) << o.error().message;
    EXPECT_EQ(o->rest, c.rest);
    EXPECT_EQ(o->yes, c.yes);
    EXPECT_EQ(o->here, c.here);
    EXPECT_EQ(o->lang, c.lang);
    EXPECT_EQ(o->profile, c.profile);
  }
}

TEST(Args, ValueOptionAtTheEndNamesItselfAsTyped) {
  for (std::string opt : {"-l", "--lang", "-c", "--profile"}) {
    SCOPED_TRACE(opt);
    auto o = parseArgs({"A.cpp", opt});
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error().message, opt + " needs a value");
  }
}

TEST(Args, PrintfileAlias) {
  struct Case {
    std::string argv0;
    bool alias;
  };
  // Matching is on the last path part without one ".exe": "printfile.exe.exe" does not match, and
  // "printfile/" is expected to.
  const Case cases[] = {
      {"printfile", true},     {"/usr/bin/printfile", true}, {"C:\\bin\\PrintFile.EXE", true},
      {"PRINTFILE.exe", true}, {"printfile.exe.exe", false}, {"tarnwick", false},
      {"printfiles", false},   {"printfile/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv0);
    Options o;
    // rest starts non-empty so front() can be read when no alias applies.
    o.rest = {"help"};
    applyAlias(o, c.argv0);
    EXPECT_EQ(o.rest.front() == "printfile", c.alias);
  }
}

}  // namespace
}  // namespace cli
