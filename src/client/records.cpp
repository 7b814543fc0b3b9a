#include "client/records.hpp"

namespace client {

namespace json = base::json;

base::Status readInto(const json::Value& v, Identity& out) {
  return json::readRecord(v, {json::text("id", out.id), json::text("type", out.type),
                              json::text("name", out.name), json::flag("joined", out.joined),
                              json::flag("staff", out.staff), json::text("hold", out.hold)});
}

base::Status readInto(const json::Value& v, Language& out) {
  return json::readRecord(v, {json::integer("id", out.id), json::text("name", out.name)});
}

base::Status readInto(const json::Value& v, ProblemEntry& out) {
  return json::readRecord(v, {json::text("label", out.label), json::text("title", out.title)});
}

base::Status readInto(const json::Value& v, ProblemDetail& out) {
  return json::readRecord(v,
                          {json::integer("problem_id", out.problemId), json::text("title", out.title)});
}

base::Status readInto(const json::Value& v, Info& out) {
  return json::readRecord(
      v, {json::text("kind", out.kind), json::text("module", out.module),
          json::integer("contest_id", out.contestId), json::text("title", out.title),
          json::text("start_time", out.startTime), json::text("end_time", out.endTime),
          json::text("server_time", out.serverTime), json::integer("status", out.status),
          json::flag("print", out.print), json::flag("need_password", out.needPassword),
          json::record("identity", out.identity), json::list("problems", out.problems),
          json::list("languages", out.languages), json::record("problem", out.problem)});
}

base::Status readInto(const json::Value& v, Solution& out) {
  return json::readRecord(
      v, {json::integer("solution_id", out.solutionId), json::text("problem", out.problem),
          json::integer("result", out.result), json::text("result_short", out.resultShort),
          json::text("result_name", out.resultName), json::flag("final", out.final),
          json::integer("time", out.time), json::integer("memory", out.memory),
          json::real("pass_rate", out.passRate), json::text("language", out.language),
          json::text("in_date", out.inDate)});
}

base::Status readInto(const json::Value& v, detail& out) {
  return json::readRecord(v, {json::raw("data", out.data)});
}

}  // namespace client
