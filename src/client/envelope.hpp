#pragma once
// The judge's reply envelope {code, msg, data} and turning it into a record or an error.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/text.hpp"

namespace client {

// The ways an exchange with the judge fails, for callers that act on the kind;
// each error keeps its own text.
// No reply: an address that cannot be sent, resolution, connection, TLS, time limit.
inline constexpr base::ErrorTag kTransportFailure{"no reply"};
// A redirect: not logged in, or no permission.
inline constexpr base::ErrorTag kRedirected{"redirected"};
// A reply that is not the judge's envelope.
inline constexpr base::ErrorTag kNotEnvelope{"not an envelope"};
// The judge's refusal; the text is its message.
inline constexpr base::ErrorTag kRefused{"refused"};

struct apiResp {
  std::string code;  // raw JSON text of "code"; empty when absent
  std::string msg;   // the judge's message, cleaned of HTML by the transport
  // "data" as read, absent when the envelope has none. Kept parsed: a payload of
  // megabytes is then held once, not written out as text and read again.
  std::optional<base::json::Value> data;

  // The code with every surrounding '"' stripped is exactly "1".
  bool ok() const;
};

// Reads an envelope from a reply body; an error when it is not one. `readUpTo`
// lets the body's owner give back what has been read (see base::json::parse).
base::Result<apiResp> parseEnvelope(std::string_view body,
                                    const base::json::ReadProgress& readUpTo = nullptr);

// The judge's refusal in an envelope whose code is not "1": its message, as kRefused.
inline base::Error refusal(const apiResp& reply) { return base::Error(reply.msg, &kRefused); }

// The compact JSON text of the data; empty when absent.
std::string dataText(const apiResp& reply);

// "<br>" forms to spaces, tags removed, white space trimmed.
std::string cleanMsg(std::string_view text);

// The payload of an accepted envelope as record T (readInto(Value&, T&) must
// exist); a refusal gives the cleaned message as the error text. The record takes
// its strings from the payload, so the reply is taken by value.
template <class T>
base::Result<T> decode(base::Result<apiResp> reply) {
  if (!reply) return reply.error();
  if (!reply->ok()) return refusal(*reply);
  if (!reply->data) return base::Error("bad data from server: no data");
  T record{};
  if (auto err = readInto(*reply->data, record))
    return base::Error("bad data from server: " + err->message);
  return record;
}

}  // namespace client
