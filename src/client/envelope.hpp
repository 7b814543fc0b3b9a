#pragma once
// The judge's reply envelope {code, msg, data} and turning it into a record or an error.

#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/text.hpp"

namespace client {

struct apiResp {
  std::string code;  // raw JSON text of "code"; empty when absent
  std::string msg;   // the judge's message, cleaned of HTML by the transport
  std::string data;  // raw JSON text of "data"; empty when absent

  // The code with every surrounding '"' stripped is exactly "1".
  bool ok() const;
};

// Reads an envelope from a reply body; an error when it is not one.
base::Result<apiResp> parseEnvelope(std::string_view body);

// "<br>" forms to spaces, tags removed, white space trimmed.
std::string cleanMsg(std::string_view text);

// The payload of an accepted envelope as record T (readInto(const Value&, T&) must
// exist); a refusal gives the cleaned message as the error text.
template <class T>
base::Result<T> decode(const base::Result<apiResp>& reply) {
  if (!reply) return reply.error();
  if (!reply->ok()) return base::Error(reply->msg);
  auto value = base::json::parse(reply->data);
  // The reader's message may quote the judge's bytes.
  if (!value) return base::Error("bad data from server: " + base::terminalSafe(value.error().message));
  T record{};
  if (auto err = readInto(*value, record)) return base::Error("bad data from server: " + err->message);
  return record;
}

}  // namespace client
