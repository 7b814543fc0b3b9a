// A judge's reply body: the envelope, then each record a command decodes from it, as the client
// would (its message cleaned first).

#include <string>

#include "base/json.hpp"
#include "check.hpp"
#include "cli/display.hpp"
#include "cli/poll.hpp"
#include "client/envelope.hpp"
#include "client/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reply = client::parseEnvelope(fuzz::asText(data, size));
  if (reply) {
    reply->msg = base::terminalSafe(client::cleanMsg(reply->msg));
    FUZZ_CHECK(fuzz::isTerminalSafe(reply->msg));
    // Raw members hold the compact text of a value, which reads back as the same text.
    for (const std::string& raw : {reply->code, client::dataText(*reply)}) {
      if (raw.empty()) continue;
      auto value = base::json::parse(raw);
      FUZZ_CHECK(value.ok());
      FUZZ_CHECK(value->dump() == raw);
    }
    (void)client::submittedRun(reply->data);
  }

  auto info = client::decode<client::Info>(reply);
  if (info) {
    // What info, submit and poll print of it (unstyled, as in a pipe).
    FUZZ_CHECK(fuzz::isTerminalSafe(cli::statusLine(*info)));
    FUZZ_CHECK(fuzz::isTerminalSafe(cli::whoLine(info->identity)));
  }
  auto solution = client::decode<client::Solution>(reply);
  if (solution) {
    FUZZ_CHECK(fuzz::isTerminalSafe(cli::verdictColor(*solution)));
    FUZZ_CHECK(fuzz::isTerminalSafe(cli::runState(*solution)));
  }
  auto detail = client::decode<client::detail>(reply);
  if (detail) (void)client::detailText(*detail);
  if (reply && !reply->ok()) {
    // A refusal's text is the cleaned message, whichever record was asked for.
    FUZZ_CHECK(!info && info.error().message == reply->msg);
    FUZZ_CHECK(!solution && solution.error().message == reply->msg);
  }
  return 0;
}
