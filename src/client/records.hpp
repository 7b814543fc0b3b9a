#pragma once
// The records the judge's replies carry. Read only, never written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace client {

struct Identity {
  std::string id;
  std::string type;  // "team" marks a team account
  std::string name;
  bool joined = false;
  bool staff = false;
  std::string hold;  // non-empty when the team is on hold
};

struct Language {
  std::int64_t id = 0;
  std::string name;
};

struct ProblemEntry {
  std::string label;
  std::string title;
};

struct ProblemDetail {
  std::int64_t problemId = 0;
  std::string title;
};

// A contest's state by the judge's clock (Info::status); any value but these
// two counts as running.
enum ContestState : std::int64_t {
  kNotStarted = -1,
  kContestRunning = 1,
  kEnded = 2,
};

struct Info {
  std::string kind;
  std::string module;
  std::int64_t contestId = 0;
  std::string title;
  std::string startTime;
  std::string endTime;
  std::string serverTime;
  std::int64_t status = 0;  // a ContestState, or another value the judge sent
  bool print = false;
  bool needPassword = false;
  std::optional<Identity> identity;
  std::vector<ProblemEntry> problems;
  std::vector<Language> languages;
  std::optional<ProblemDetail> problem;
};

// The run result codes (Solution::result) this program tells apart. Any other
// code of a final run is a failed verdict, shown by the judge's name for it.
enum RunResult : std::int64_t {
  kChecking = -10,
  kPending = 0,
  kPendingRejudge = 1,
  kCompiling = 2,
  kRunning = 3,
  kAccepted = 4,
  kTimeLimit = 7,
  kMemoryLimit = 8,
  kOutputLimit = 9,
  kCompileError = 11,
};

struct Solution {
  std::int64_t solutionId = 0;
  std::string problem;
  std::int64_t result = 0;  // a RunResult, or another code the judge sent
  std::string resultShort;
  std::string resultName;
  bool final = false;
  std::int64_t time = 0;
  std::int64_t memory = 0;
  double passRate = 0;
  std::string language;
  std::string inDate;
};

// The reply of the compile-details endpoint: its own "data" member, kept raw.
struct detail {
  std::string data;
};

// The run number in an accepted submission's data: "solution_id" as a JSON number
// or a string holding one, an integer clamped to 64 bits. 0 when it holds none, since
// the accepted code alone says that the submission went in.
std::int64_t submittedRun(const std::optional<base::json::Value>& data);

// Compile details as text: a JSON string's content, any other value as its JSON,
// null or nothing as empty text.
std::string detailText(const detail& d);

base::Status readInto(base::json::Value& v, Identity& out);
base::Status readInto(base::json::Value& v, Language& out);
base::Status readInto(base::json::Value& v, ProblemEntry& out);
base::Status readInto(base::json::Value& v, ProblemDetail& out);
base::Status readInto(base::json::Value& v, Info& out);
base::Status readInto(base::json::Value& v, Solution& out);
base::Status readInto(base::json::Value& v, detail& out);

}  // namespace client
