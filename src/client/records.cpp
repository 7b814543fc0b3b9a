/*
 * Turns the data payload of judge replies into client records. Each readInto overload lists a
 * record's JSON members together with the field and reader each one fills, and hands that list to
 * readRecord. submittedRun pulls a run number out of a submission reply whatever JSON type it
 * arrives in. detailText unwraps a detail payload that is kept as raw JSON text.
 */
#include "client/records.hpp"

#include <charconv>
#include <limits>

#include "base/text.hpp"

namespace client {

namespace json = base::json;

namespace {

constexpr std::int64_t kMaxRun = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinRun = std::numeric_limits<std::int64_t>::min();

// A JSON number literal: an integer is read in base 10 and clamped to 64 bits; a
// fraction, an exponent or anything that is no number gives 0.
std::int64_t runFromLiteral(std::string_view s) {
  // Rejects a bare sign, any non-digit and leading zeros, so "007" and "-" give 0, while "0" and
  // "-0" pass on to from_chars.
  const std::string_view digits = s.starts_with('-') ? s.substr(1) : s;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos ||
      (digits.size() > 1 && digits.front() == '0')) {
    return 0;
  }
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // Only a well-formed integer reaches here, so out of range means too many digits:
  // "99999999999999999999" clamps to kMaxRun and its negative to kMinRun.
  if (ec == std::errc::result_out_of_range) return s.starts_with('-') ? kMinRun : kMaxRun;
  return ec == std::errc() && end == s.data() + s.size() ? n : 0;
}

}  // namespace

std::int64_t submittedRun(const std::optional<base::json::Value>& value) {
  if (!value || !value->is_object()) return 0;
  const base::json::Value* id = nullptr;
  // Keys match case-insensitively, and the last match wins.
  for (const auto& [key, member] : value->items()) {
    if (base::equalFold(key, "solution_id")) id = &member;
  }
  if (!id) return 0;
  if (id->is_string()) return runFromLiteral(id->get_ref<const std::string&>());
  // Values above the signed range, such as 18446744073709551615, clamp to kMaxRun instead of
  // wrapping to a negative number.
  if (id->is_number_unsigned()) {
    const auto u = id->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(kMaxRun) ? kMaxRun : static_cast<std::int64_t>(u);
  }
  if (id->is_number_integer()) return id->get<std::int64_t>();
  if (id->is_number_float()) {
    // The envelope keeps "data" as re-serialised JSON, so the literal is gone. The
    // reader only turns integers into floating point beyond 64 bits; so a value out
    // there was most likely such an integer and is clamped, and anything nearer is
    // a fraction or an exponent.
    const double d = id->get<double>();
    if (d >= 18446744073709551616.0) return kMaxRun;
    if (d <= -9223372036854775808.0) return kMinRun;
  }
  // Booleans, null, arrays, objects and any float inside the clamping bounds all give 0.
  return 0;
}

base::Status readInto(json::Value& v, Identity& out) {
  return json::readRecord(v, {json::text("id", out.id), json::text("type", out.type),
                              json::text("name", out.name), json::flag("joined", out.joined),
                              json::flag("staff", out.staff), json::text("hold", out.hold)});
}

base::Status readInto(json::Value& v, Language& out) {
  return json::readRecord(v, {json::integer("id", out.id), json::text("name", out.name)});
}

base::Status readInto(json::Value& v, ProblemEntry& out) {
  return json::readRecord(v, {json::text("label", out.label), json::text("title", out.title)});
}

base::Status readInto(json::Value& v, ProblemDetail& out) {
  return json::readRecord(
      v, {json::integer("problem_id", out.problemId), json::text("title", out.title)});
}

base::Status readInto(json::Value& v, Info& out) {
  return json::readRecord(
      v, {json::text("kind", out.kind), json::text("module", out.module),
          json::integer("contest_id", out.contestId), json::text("title", out.title),
          json::text("start_time", out.startTime), json::text("end_time", out.endTime),
          json::text("server_time", out.serverTime), json::integer("status", out.status),
          json::flag("print", out.print), json::flag("need_password", out.needPassword),
          json::record("identity", out.identity), json::list("problems", out.problems),
          json::list("languages", out.languages), json::record("problem", out.problem)});
}

base::Status readInto(json::Value& v, Solution& out) {
  return json::readRecord(
      v, {json::integer("solution_id", out.solutionId), json::text("problem", out.problem),
          json::integer("result", out.result), json::text("result_short", out.resultShort),
          json::text("result_name", out.resultName), json::flag("final", out.final),
          json::integer("time", out.time), json::integer("memory", out.memory),
          json::real("pass_rate", out.passRate), json::text("language", out.language),
          json::text("in_date", out.inDate)});
}

base::Status readInto(json::Value& v, detail& out) {
  return json::readRecord(v, {json::raw("data", out.data)});
}

std::string detailText(const detail& d) {
  // Both an empty member and a JSON null mean there is no detail.
  if (d.data.empty() || d.data == "null") return {};
  // A JSON string is unquoted and unescaped, so a stored "a\nb" in quotes comes back with a real
  // newline. Any other JSON, or text that fails to parse, is returned as it was stored.
  if (auto value = json::parse(d.data); value && value->is_string())
    return value->get<std::string>();
  return d.data;
}

}  // namespace client
