/*
 * Tests for reading and writing JSON. A Sample record is decoded through parse and then
 * readRecord, with one field of each typed helper. The cases check key folding, the order of
 * duplicates, null handling, type rules, the strict grammar, the replacement of invalid text, the
 * depth bound, and the writer's escapes and layout. decodeSample stops at the first parse or field
 * error, so a false result can come from either step.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

namespace base::json {
namespace {

struct Sample {
  std::string name;
  std::int64_t count = 0;
  bool on = false;
  double rate = 0;
  std::string code;
  std::vector<std::int64_t> ids;
};

Status readSample(Value& v, Sample& s) {
  return readRecord(v, {text("name", s.name), integer("count", s.count), flag("on", s.on),
                        real("rate", s.rate), raw("code", s.code), list("ids", s.ids)});
}

// Returns the parse error unchanged, or the first error readRecord hits; fields applied before
// that error are lost along with s.
Result<Sample> decodeSample(std::string_view text) {
  auto v = parse(text);
  if (!v) return v.error();
  Sample s;
  if (auto err = readSample(*v, s)) return *err;
  return s;
}

TEST(JsonRead, KeysFoldCaseAndLaterDuplicatesWin) {
  auto s = decodeSample(
      R"({"NAME":"a","Count":1,"name":"b","id\u017F":[7],"extra":{"x":[1]},"ON":true})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->name, "b");
  EXPECT_EQ(s->count, 1);
  EXPECT_EQ(s->ids, std::vector<std::int64_t>{7});  // LONG S folds to s
  EXPECT_TRUE(s->on);
  // The last of the keys in the text wins, also when an earlier one is spelt the same.
  auto order = decodeSample(R"({"name":"1","Name":"2","name":"3","count":4,"COUNT":5,"count":6})");
  ASSERT_TRUE(order) << order.error().message;
  // The builder drops the first "name" and moves the third to the end, leaving Name then name, so
  // 2 is applied and then 3; count likewise ends on 6.
  EXPECT_EQ(order->name, "3");
  EXPECT_EQ(order->count, 6);
  auto nested = parse(R"({"a":{"x":1,"y":2,"x":3},"b":[{"k":1,"K":2,"k":3}]})");
  ASSERT_TRUE(nested) << nested.error().message;
  // Exact duplicates are dropped inside nested objects too, each object in its own frame, while
  // keys that differ only in case stay as separate members.
  EXPECT_EQ(writeCompact(*nested), R"({"a":{"y":2,"x":3},"b":[{"K":2,"k":3}]})");
  // Simple folding only: a key that needs full folding does not match.
  auto k = decodeSample(R"({"nam\u00e9":"x"})");
  // An unmatched key is skipped without error, so name keeps its default.
  ASSERT_TRUE(k);
  EXPECT_EQ(k->name, "");
}

// A hostile reply may hold hundreds of thousands of keys; reading them must not search the
// object once per key (that took minutes), and the last-duplicate rule still holds.
TEST(JsonRead, ManyKeysKeepTheirOrder) {
  constexpr int kKeys = 300000;
  std::string text = "{";
  for (int i = 0; i < kKeys; ++i)
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += R"("k0":"again","name":"n"})";
  auto v = parse(text);
  ASSERT_TRUE(v) << v.error().message;
  // The 300000 distinct keys plus name: the second k0 replaces the first rather than adding a
  // member.
  ASSERT_EQ(v->size(), static_cast<std::size_t>(kKeys + 1));
  const auto& members = v->get_ref<const Value::object_t&>();
  // k0 left the front when its duplicate moved it to the end, so k1 comes first.
  EXPECT_EQ(members.front().first, "k1");
  EXPECT_EQ((members.end() - 3)->first, "k299999");
  EXPECT_EQ((members.end() - 2)->first, "k0");
  EXPECT_EQ((members.end() - 2)->second, "again");
  Sample s;
  // A Status converts to true only when it holds an error, so this asserts that reading succeeds.
  ASSERT_FALSE(readSample(*v, s));
  EXPECT_EQ(s.name, "n");
}

TEST(JsonRead, NullAndMissingLeaveFieldsEmpty) {
  auto s = decodeSample(R"({"name":null,"count":null,"ids":null,"code":null})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "");
  EXPECT_EQ(s->count, 0);
  EXPECT_TRUE(s->ids.empty());
  // code is a raw field, which dumps null as its text instead of leaving the field untouched.
  EXPECT_EQ(s->code, "null");
  // A top-level null reads as an empty record, so every field keeps its default.
  auto top = decodeSample("null");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->code, "");
}

TEST(JsonRead, TypeRules) {
  struct Case {
    const char* input;
    bool ok;
  };
  // 9223372036854775808 is read as an unsigned number one above the int64 maximum, so readInteger
  // refuses it. 1.0 and 1e2 are floats and never count as integers, while rate takes the integer 1
  // because real accepts any number.
  const Case cases[] = {
      {R"({"count":12})", true},
      {R"({"count":-0})", true},
      {R"({"count":9223372036854775807})", true},
      {R"({"count":9223372036854775808})", false},
      {R"({"count":1.0})", false},
      {R"({"count":1e2})", false},
      {R"({"count":"1"})", false},
      {R"({"name":1})", false},
      {R"({"on":1})", false},
      {R"({"rate":"0.5"})", false},
      {R"({"rate":1})", true},
      {R"({"ids":[1,2.5]})", false},
      {R"({"ids":{}})", false},
      {R"([1])", false},
      {R"({"unknown":[{"deep":null}]})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto s = decodeSample(c.input);
    EXPECT_EQ(static_cast<bool>(s), c.ok);
  }
  auto bad = decodeSample(R"({"count":"7"})");
  ASSERT_FALSE(bad);
  // The error names the field because typeError is given the key as its what argument.
  EXPECT_NE(bad.error().message.find("count"), std::string::npos);
}

TEST(JsonRead, RawMembersKeepTheirJsonText) {
  auto s = decodeSample(R"({"code":"1"})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->code, R"("1")");
  s = decodeSample(R"({"code": { "a" : [1, 2] }})");
  ASSERT_TRUE(s);
  // raw dumps the value again in compact form, so the input's spaces are gone.
  EXPECT_EQ(s->code, R"({"a":[1,2]})");
}

TEST(JsonRead, GrammarIsStrict) {
  // The byte-order mark is refused by parse itself before the library sees the text; 1e400 is
  // beyond the range of a double.
  const char* bad[] = {"",    "\xEF\xBB\xBF{}", "{} x",    "{\"a\":1,}", "[1,]",
                       "NaN", "// c\n{}",       "{'a':1}", "[1e400]"};
  for (const char* input : bad) {
    SCOPED_TRACE(input);
    EXPECT_FALSE(parse(input));
  }
  EXPECT_TRUE(parse(" \t\r\n{}\n"));
  // The library alone would stop at a NUL byte and keep the value before it.
  using namespace std::string_literals;
  // Each input holds a NUL somewhere, even inside a string, and parse refuses it by offset before
  // normalising.
  const std::string withNul[] = {"{}\0"s, "{\"a\":1}\0{\"b\":2}"s, "[1]\0 "s, "\0"s, "\"a\0\""s,
                                 "1\0 2"s};
  for (const std::string& input : withNul) {
    SCOPED_TRACE(testing::PrintToString(input));
    EXPECT_FALSE(parse(input));
  }
}

TEST(JsonRead, InvalidTextBecomesReplacementCharacter) {
  struct Case {
    std::string input;
    std::string want;
  };
  // If the escaped quote in the last case ended the string, the lone surrogate after it would not
  // be rewritten; in the case before it, the escaped backslash makes ud800 plain text.
  const Case cases[] = {
      {"\"a\xFF"
       "b\"",
       "a\xEF\xBF\xBD"
       "b"},
      {R"("\ud800x")", "\xEF\xBF\xBDx"},
      {R"("\udc00")", "\xEF\xBF\xBD"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\\ud800")", "\\ud800"},
      {R"("q\"\ud800")", "q\"\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto v = parse(c.input);
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(v->get<std::string>(), c.want);
  }
}

TEST(JsonRead, NestingIsBounded) {
  std::string deep(100000, '[');
  // The 100000 opening brackets pass kMaxDepth long before the text ends, so normalise fails and
  // the library never reads the text.
  auto v = parse(deep);
  ASSERT_FALSE(v);
  // Exactly kMaxDepth levels is accepted, since the check is depth > kMaxDepth.
  std::string fine = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(parse(fine));
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(parse("\"" + std::string(10000, '[') + "\""));
}

TEST(JsonWrite, EscapesAndLayout) {
  EXPECT_EQ(quoteString("a<b>&c\"\\\n\r\t\b\f\x01\x7f/"),
            R"("a\u003cb\u003e\u0026c\"\\\n\r\t\b\f\u0001)"
            "\x7f"
            R"(/")");
  EXPECT_EQ(quoteString("\xE2\x80\xA8\xE2\x80\xA9 \xC3\xA9 \xFF"), R"("\u2028\u2029 é \ufffd")");

  Value v = Value::object();
  v["b"] = 1;
  v["a"] = Value::object();
  v["list"] = {3, 4};
  v["s"] = "x";
  EXPECT_EQ(writeIndented(v),
            "{\n  \"b\": 1,\n  \"a\": {},\n  \"list\": [\n    3,\n    4\n  ],\n  \"s\": \"x\"\n}");
  EXPECT_EQ(writeCompact(v), R"({"b":1,"a":{},"list":[3,4],"s":"x"})");
  EXPECT_EQ(writeCompact(Value::object()), "{}");
}

}  // namespace
}  // namespace base::json
