/*
 * Checks that the judge's records decode from a whole reply envelope: each test builds the
 * envelope text, runs it through parseEnvelope and then decode<T>, and compares every field it
 * fills. Later tests drive submittedRun and detailText through tables of cases, each traced by its
 * input text, so the cases double as the rules those two functions keep.
 */
#include "client/records.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

#include "client/envelope.hpp"

namespace client {
namespace {

// The data member of an accepted envelope, as the transport hands it on.
std::optional<base::json::Value> dataOf(std::string_view dataJson) {
  // The given text becomes the envelope's "data" unchanged, so duplicate keys, huge numbers and
  // odd strings reach submittedRun exactly as written.
  std::string body = R"({"code":1,"msg":"","data":)";
  body += dataJson;
  body += "}";
  auto env = parseEnvelope(body);
  // EXPECT rather than ASSERT because the helper returns a value; a parse failure is still
  // reported, and that case then sees no data and reads 0.
  EXPECT_TRUE(env) << env.error().message;
  return env ? env->data : std::nullopt;
}

TEST(Records, ReadsInfoWithAllItsParts) {
  // The trailing "unknown" member checks that members Info does not name are passed over instead
  // of failing the decode.
  auto env = parseEnvelope(R"({"code":1,"data":{
    "kind":"cpc","module":"cpcsys","contest_id":1000,"title":"Final",
    "start_time":"2026-05-01 09:00:00","end_time":"2026-05-01 14:00:00",
    "server_time":"2026-05-01 10:00:00","status":1,"print":true,"need_password":true,
    "identity":{"id":"team01","type":"team","name":"Red","joined":true,"staff":false,"hold":"late"},
    "problems":[{"label":"A","title":"Sum"},{"label":"B","title":"Walk"}],
    "languages":[{"id":0,"name":"C"},{"id":1,"name":"C++17"}],
    "problem":{"problem_id":1001,"title":"Sum"},"unknown":{"x":[1]}}})");
  ASSERT_TRUE(env);
  auto info = decode<Info>(env);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->kind, "cpc");
  EXPECT_EQ(info->module, "cpcsys");
  EXPECT_EQ(info->contestId, 1000);
  EXPECT_EQ(info->title, "Final");
  EXPECT_EQ(info->startTime, "2026-05-01 09:00:00");
  EXPECT_EQ(info->endTime, "2026-05-01 14:00:00");
  EXPECT_EQ(info->serverTime, "2026-05-01 10:00:00");
  // 1 is kContestRunning.
  EXPECT_EQ(info->status, 1);
  EXPECT_TRUE(info->print);
  EXPECT_TRUE(info->needPassword);
  ASSERT_TRUE(info->identity.has_value());
  EXPECT_EQ(info->identity->id, "team01");
  EXPECT_EQ(info->identity->type, "team");
  EXPECT_EQ(info->identity->name, "Red");
  EXPECT_TRUE(info->identity->joined);
  EXPECT_FALSE(info->identity->staff);
  EXPECT_EQ(info->identity->hold, "late");
  ASSERT_EQ(info->problems.size(), 2u);
  EXPECT_EQ(info->problems[1].label, "B");
  EXPECT_EQ(info->problems[1].title, "Walk");
  ASSERT_EQ(info->languages.size(), 2u);
  EXPECT_EQ(info->languages[1].id, 1);
  EXPECT_EQ(info->languages[1].name, "C++17");
  ASSERT_TRUE(info->problem.has_value());
  EXPECT_EQ(info->problem->problemId, 1001);
  EXPECT_EQ(info->problem->title, "Sum");
}

TEST(Records, ReadsSolution) {
  auto env = parseEnvelope(R"({"code":1,"data":{
    "solution_id":42,"problem":"A","result":4,"result_short":"AC","result_name":"Accepted",
    "final":true,"time":15,"memory":1024,"pass_rate":0.375,"language":"C++17",
    "in_date":"2026-05-01 10:00:00"}})");
  ASSERT_TRUE(env);
  auto run = decode<Solution>(env);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->solutionId, 42);
  EXPECT_EQ(run->problem, "A");
  // 4 is kAccepted.
  EXPECT_EQ(run->result, 4);
  EXPECT_EQ(run->resultShort, "AC");
  EXPECT_EQ(run->resultName, "Accepted");
  EXPECT_TRUE(run->final);
  EXPECT_EQ(run->time, 15);
  EXPECT_EQ(run->memory, 1024);
  EXPECT_DOUBLE_EQ(run->passRate, 0.375);
  EXPECT_EQ(run->language, "C++17");
  EXPECT_EQ(run->inDate, "2026-05-01 10:00:00");
}

TEST(Records, LeavesMissingAndNullPartsEmpty) {
  // Null parts read as absent: the optionals stay empty, the vector stays empty, and the missing
  // contest_id keeps its default 0.
  auto env = parseEnvelope(R"({"code":1,"data":{"identity":null,"problems":null,"problem":null}})");
  ASSERT_TRUE(env);
  auto info = decode<Info>(env);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_FALSE(info->identity.has_value());
  EXPECT_TRUE(info->problems.empty());
  EXPECT_FALSE(info->problem.has_value());
  EXPECT_EQ(info->contestId, 0);
}

TEST(Records, ReadsTheSubmittedRunNumber) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string_view data;  // the envelope's "data" as the judge wrote it
    std::int64_t want;
  };
  // The key matches in any letter case, and the last duplicate wins. Only whole numbers count, so
  // 1.5, 1e3 and 7.0 give 0. Out of range values clamp: 9223372036854775808 is one past the
  // maximum and gives kMax. A string must be plain decimal, so a leading "+", a leading zero, a
  // space, trailing text or an empty string gives 0, and "-0" reads as 0. Data that is not an
  // object gives 0.
  const Case cases[] = {
      {R"({"solution_id":7})", 7},
      {R"({"solution_id":"7"})", 7},
      {R"({"solution_id":"-5"})", -5},
      {R"({"Solution_ID":9})", 9},
      {R"({"solution_id":1,"solution_id":2})", 2},
      {R"({"solution_id":"1.5"})", 0},
      {R"({"solution_id":1.5})", 0},
      {R"({"solution_id":"1e3"})", 0},
      {R"({"solution_id":1e3})", 0},
      {R"({"solution_id":7.0})", 0},
      {R"({"solution_id":99999999999999999999})", kMax},
      {R"({"solution_id":"99999999999999999999"})", kMax},
      {R"({"solution_id":9223372036854775808})", kMax},
      {R"({"solution_id":-99999999999999999999})", kMin},
      {R"({"solution_id":"-9223372036854775809"})", kMin},
      {R"({"solution_id":"9223372036854775807"})", kMax},
      {R"({"solution_id":"-0"})", 0},
      {R"({"solution_id":"+7"})", 0},
      {R"({"solution_id":"07"})", 0},
      {R"({"solution_id":" 7"})", 0},
      {R"({"solution_id":"7x"})", 0},
      {R"({"solution_id":""})", 0},
      {R"({"solution_id":true})", 0},
      {R"({"solution_id":[7]})", 0},
      {R"({"solution_id":null})", 0},
      {R"({"id":7})", 0},
      {"[7]", 0},
      {"7", 0},
      {"null", 0},
  };
  for (const Case& c : cases) {
    // Names the failing case's data in the report, since every case shares one assertion.
    SCOPED_TRACE(c.data);
    EXPECT_EQ(submittedRun(dataOf(c.data)), c.want);
  }
  // An envelope without "data" at all.
  EXPECT_EQ(submittedRun(std::nullopt), 0);
}

TEST(Records, GivesCompileDetailsAsText) {
  struct Case {
    std::string_view data;
    std::string_view want;
  };
  // A string gives its content. An object or array comes back as compact JSON with the spaces
  // dropped, and a number as its text. A null or missing inner "data", or a null envelope data,
  // gives empty text.
  const Case cases[] = {
      {R"({"data":"a.cpp:3: error: x\n"})", "a.cpp:3: error: x\n"},
      {R"({"data":""})", ""},
      {R"({"data":{"line": 3, "text": "x"}})", R"({"line":3,"text":"x"})"},
      {R"({"data":[1, "a"]})", R"([1,"a"])"},
      {R"({"data":12})", "12"},
      {R"({"data":null})", ""},
      {R"({"other":"x"})", ""},
      {"null", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    // Each case is the envelope's data, and that data in turn holds the detail's own "data"
    // member.
    auto env = parseEnvelope(R"({"code":1,"data":)" + std::string(c.data) + "}");
    ASSERT_TRUE(env);
    auto d = decode<detail>(env);
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(detailText(*d), c.want);
  }
}

}  // namespace
}  // namespace client
