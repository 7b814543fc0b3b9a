/*
 * Tests the envelope reader, its code check, the message cleaner and decode<Info> against tables
 * of raw reply bodies, with each row traced by its input so that a failing case names itself.
 */
#include "client/envelope.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "client/records.hpp"

namespace client {
namespace {

TEST(Envelope, ReadsCodeMessageAndRawData) {
  struct Case {
    std::string_view body;
    bool parses;
    std::string_view code = "";
    std::string_view msg = "";
    std::string_view data = "";
  };
  // Keys are matched case-insensitively (Code, MSG), and data is compared in its compact dump, so
  // spacing in the body vanishes. A data of JSON null dumps as null, while an absent data gives
  // empty text. A non-string msg or trailing text fails the whole parse.
  const Case cases[] = {
      {R"({"code":1,"msg":"done","data":{"a": [1, 2]}})", true, "1", "done", R"({"a":[1,2]})"},
      {R"({"Code":"1","MSG":"x","extra":{"k":[]}})", true, R"("1")", "x"},
      {R"({"code":0,"msg":null,"data":null})", true, "0", "", "null"},
      {R"({"code":1,"data":"text"})", true, "1", "", R"("text")"},
      // A top-level null is an envelope without a code: a refusal with no message.
      {"null", true},
      {"{}", true},
      {R"({"code":1,"msg":5})", false},
      {R"({"code":1,"msg":["a"]})", false},
      {"[1]", false},
      {"\"text\"", false},
      {"", false},
      {"<html><body>Not Found</body></html>", false},
      {R"({"code":1,"msg":"cut)", false},
      {R"({"code":1} trailing)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto env = parseEnvelope(c.body);
    // ASSERT, because reading the fields of an envelope that did not parse would be invalid.
    ASSERT_EQ(env.ok(), c.parses);
    if (!c.parses) continue;
    EXPECT_EQ(env->code, c.code);
    EXPECT_EQ(env->msg, c.msg);
    EXPECT_EQ(dataText(*env), c.data);
  }
}

TEST(Envelope, AcceptsOnlyCodeOne) {
  struct Case {
    std::string_view body;
    bool ok;
  };
  // Only a code whose stripped text is 1 passes: 1.0, true, 01 and 11 are all other texts.
  const Case cases[] = {
      {R"({"code":1})", true},
      {R"({"code":"1"})", true},
      {R"({"cOdE":1})", true},
      // Escapes are decoded before the code is compared.
      {R"({"code":"\u0031"})", true},
      {R"({"code":"01"})", false},
      {R"({"code":1.0})", false},
      {R"({"code":true})", false},
      {R"({"code":0})", false},
      {R"({"code":"1 "})", false},
      {R"({"code":11})", false},
      {R"({"code":null})", false},
      {R"({"msg":"no code"})", false},
      {"null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto env = parseEnvelope(c.body);
    ASSERT_TRUE(env) << env.error().message;
    EXPECT_EQ(env->ok(), c.ok);
  }
}

TEST(Envelope, CleansJudgeMessages) {
  struct Case {
    std::string_view input;
    std::string_view want;
  };
  // Break forms are matched exactly and in lower case, so <BR> is stripped as an ordinary tag and
  // joins the words. A lone < with no later > ends tag removal and the rest is kept, as in
  // x<b>y<z. The table expects leading and trailing no-break spaces to be trimmed as white space.
  const Case cases[] = {
      {"two<br/>words", "two words"},
      {"two<br>words", "two words"},
      {"two<br />words", "two words"},
      {"a<br/><br>b", "a  b"},
      // Only the exact lower-case forms become spaces; others are plain tags.
      {"two<BR>words", "twowords"},
      {"two<br  />words", "twowords"},
      {"<b>bold</b>   ", "bold"},
      {"<p>line one</p>\n<p class=\"x\">line two</p>", "line one\nline two"},
      {"a<b\nc>d", "ad"},
      {"a<>b", "a<>b"},
      {"<>", "<>"},
      {"<<b>>", ">"},
      {"1 < 2 and 3 > 2", "1  2"},
      {"a < b", "a < b"},
      {"<", "<"},
      {"x<b>y<z", "xy<z"},
      {"\xc2\xa0 text \xe3\x80\x80", "text"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(cleanMsg(c.input), c.want);
  }
}

// Inputs on which a backtracking cleaner takes hours; ctest's time limit for the unit tests
// turns that into a failure.
TEST(Envelope, CleansHugeMessagesInLinearTime) {
  // Four MiB of each shape: only open brackets, one open bracket that is never closed, and empty
  // <> pairs. None of them holds a tag, so each must come back unchanged.
  constexpr std::size_t kSize = 4 * 1024 * 1024;
  const std::string opens(kSize, '<');
  const std::string open = "<" + std::string(kSize, 'x');
  const std::string pairs = [] {
    std::string s;
    for (std::size_t i = 0; i < kSize / 2; ++i) s += "<>";
    return s;
  }();
  EXPECT_EQ(cleanMsg(opens), opens);
  EXPECT_EQ(cleanMsg(open), open);
  EXPECT_EQ(cleanMsg(pairs), pairs);
}

TEST(Envelope, DecodesPayloadOrRefusal) {
  struct Case {
    std::string_view body;  // empty: the exchange itself failed
    bool decodes;
    std::string_view error = "";  // whole text, or the start of it when prefixOnly
    bool prefixOnly = false;
  };
  const Case cases[] = {
      {"", false, "cannot reach http://h: timeout"},
      {R"({"code":1,"data":{"contest_id":12}})", true},
      {R"({"code":1,"data":null})", true},
      {R"({"code":1})", false, "bad data from server: ", true},
      {R"({"code":1,"data":[]})", false, "bad data from server: ", true},
      {R"({"code":1,"data":{"contest_id":"12"}})", false, "bad data from server: contest_id", true},
      {R"({"code":1,"data":{"contest_id":1.5}})", false, "bad data from server: contest_id", true},
      {R"({"code":1,"data":{"identity":{"joined":"yes"}}})", false, "bad data from server: joined",
       true},
      {R"({"code":0,"msg":"contest is over"})", false, "contest is over"},
      {R"({"code":0,"msg":""})", false, ""},
      {R"({"code":"01","msg":"no","data":{}})", false, "no"},
      {"null", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // For an empty body the reply is built directly as an error, with no parsing, and decode must
    // pass that error through without the refusal tag.
    const base::Result<apiResp> reply =
        c.body.empty() ? base::Result<apiResp>(base::Error("cannot reach http://h: timeout"))
                       : parseEnvelope(c.body);
    ASSERT_TRUE(c.body.empty() || reply.ok());
    // decode takes its reply by value, so each call copies the const reply here and leaves it
    // readable for the checks below.
    auto info = decode<Info>(reply);
    ASSERT_EQ(info.ok(), c.decodes) << (info ? "" : info.error().message);
    if (c.decodes) continue;
    // Only the judge's own refusal is one; a payload that does not fit is not.
    EXPECT_EQ(info.error().is(kRefused), reply.ok() && !reply->ok());
    if (c.prefixOnly) {
      EXPECT_TRUE(info.error().message.starts_with(c.error)) << info.error().message;
      // The reader's own words follow the prefix.
      EXPECT_GT(info.error().message.size(), std::string_view("bad data from server: ").size());
    } else {
      EXPECT_EQ(info.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace client
