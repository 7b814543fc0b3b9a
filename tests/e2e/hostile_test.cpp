// A judge that misbehaves, on every endpoint the commands use: replies cut short,
// too long, badly framed, never ending, redirected, of the wrong shape or carrying
// text meant to take over the terminal. Whatever arrives, a run must end in time,
// in bounded memory, with the program's own message or the text shown harmlessly,
// and must never follow a redirect or leave a control byte on the console.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "e2e/judge_sandbox.hpp"
#include "support/figures.hpp"
#include "support/raw_server.hpp"

namespace {

using cmdtest::Json;
using cmdtest::json;
using std::chrono::milliseconds;
using support::Judge;
using support::RawAction;
using support::RawServer;
using support::Reply;
using support::Request;

#if defined(__SANITIZE_ADDRESS__)
// True when built with AddressSanitizer, detected through __SANITIZE_ADDRESS__ or __has_feature.
// The nested #if keeps __has_feature away from compilers that lack it. When true, the memory bound
// is not checked.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Generous: a run holds at most one 4 MiB body and its parse. Sanitizers' shadow
// memory makes any bound meaningless there.
constexpr long kPeakRssKiB = 64 * 1024;
// Wall time allowed for one run of the program. The slow rows must end at the program's own limit
// for an exchange, before this.
constexpr double kLongestRunSeconds = 31;

// The body size cap; the oversized rows build bodies one byte above it.
constexpr std::size_t kCap = 4 * 1024 * 1024;
const std::string kR = "\xEF\xBF\xBD";  // U+FFFD, what a control or invalid byte becomes
// Red bold cross, then reset. Every failure message expected on stderr starts with these bytes.
const std::string kFail = "\033[31;1m\xE2\x9C\x98 \033[0m";
const std::string kRedirected = "permission denied or not logged in (server redirected)";
// Placeholder for the server address inside expected messages; replaceAll swaps in the real
// address before comparing.
const std::string kServerMark = "{server}";

// The message for a reply that arrived with a status but could not be used, quoting that status.
std::string unexpected(int status) {
  return "unexpected response from server (HTTP " + std::to_string(status) +
         "); is the address right and the OJ new enough?";
}

// ---------------------------------------------------------------------------------------------
// The terminal check, shared by every case.

// The program styles with these SGR codes only (bold, dim, green, red, yellow, reset).
bool ownStyle(std::string_view params) {
  // Compared against the whole parameter text, so "31" alone or "1;31" counts as foreign even
  // though a terminal would accept them.
  static const std::vector<std::string_view> kOwn = {"0", "1", "2", "32;1", "31;1", "33"};
  return std::find(kOwn.begin(), kOwn.end(), params) != kOwn.end();
}

// Length of a valid UTF-8 sequence at i, with its code point; 0 when the byte starts none.
std::size_t utf8At(std::string_view s, std::size_t i, char32_t& cp) {
  // Decodes one UTF-8 sequence from its lead byte: ASCII takes 1 byte, C2–DF open 2, E0–EF open 3
  // and F0–F4 open 4. Continuation bytes, C0, C1 and F5 upward open nothing. For "\xC3\xA9": cp
  // starts as 0x03, then (0x03 << 6) | 0x29 = 0xE9, length 2.
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  char32_t min = 0;
  if (b < 0x80) {
    cp = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid and is never read past the end.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Rejects overlong forms (a result below the minimum for its length), values above U+10FFFF and
  // surrogates. "\xED\xA0\x80" decodes to 0xD800 and is refused.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Bytes a terminal would act on that the program did not put there itself: every ESC
// other than its own colours and the line erase after a carriage return, every other
// C0 control but LF and TAB, a CR not followed by LF or that erase, DEL, every C1
// control (as a code point or a stray byte) and every byte that is no valid UTF-8.
struct Leaks {
  int count = 0;
  std::string first;  // where the first one was found, for the failure message
};

// Scans byte by byte and counts every offending position. Only the first is described, by 40 bytes
// of context starting up to 20 before it.
Leaks rawControlBytes(std::string_view text) {
  Leaks leaks;
  auto leak = [&](std::size_t at) {
    if (leaks.count++ == 0) {
      const std::size_t from = at < 20 ? 0 : at - 20;
      leaks.first = base::quote(text.substr(from, 40));
    }
  };
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\033') {
      // The line erase is allowed only straight after a carriage return, which is the form used to
      // redraw a line; "a\033[K" counts as a leak.
      if (text.substr(i, 3) == "\033[K" && i > 0 && text[i - 1] == '\r') {
        i += 3;
        continue;
      }
      // A CSI passes only when its parameters are digits and semicolons, end in 'm', and match one
      // of the program's own styles.
      if (text.substr(i, 2) == "\033[") {
        const std::size_t end = text.find_first_not_of("0123456789;", i + 2);
        if (end != std::string_view::npos && text[end] == 'm' &&
            ownStyle(text.substr(i + 2, end - i - 2))) {
          i = end + 1;
          continue;
        }
      }
      // Anything else counts the ESC alone and moves one byte on. The rest of a foreign sequence,
      // such as "[2J", is then judged as plain text and passes as printable.
      leak(i++);
      continue;
    }
    if (c == '\r') {
      // substr at the very end gives an empty view, so a CR as the last byte counts as a leak.
      if (text.substr(i + 1, 1) != "\n" && text.substr(i + 1, 3) != "\033[K") leak(i);
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = utf8At(text, i, cp);
    // Each invalid byte counts separately. "\xFF\xFE" gives 2 leaks; "\xED\xA0\x80" gives 3: the
    // refused lead byte plus two stray continuation bytes.
    if (len == 0) {
      leak(i++);
      continue;
    }
    // Flags C0 controls other than LF and TAB, DEL, and C1 controls as decoded code points, such
    // as U+009B from "\xC2\x9B". A bare 0x9B byte has already failed decoding above.
    if ((cp < 0x20 && cp != '\n' && cp != '\t') || (cp >= 0x7F && cp <= 0x9F)) leak(i);
    i += len;
  }
  return leaks;
}

// ---------------------------------------------------------------------------------------------
// Hostile text: as written inside a JSON string, the bytes a terminal would act on, and
// what the console must show instead.

struct Payload {
  const char* name;
  std::string json;      // inside the quotes of a JSON string
  std::string injected;  // must never reach the console as it is
  std::string shown;     // what the console shows in its place
};

const std::vector<Payload>& payloads() {
  static const std::vector<Payload> all = {
      {"clear_screen", R"(wipe\u001b[2Jout)", "\x1b[2J", "wipe" + kR + "[2Jout"},
      {"window_title", R"(t\u001b]0;pwned\u0007x)", "\x1b]0;pwned\x07",
       "t" + kR + "]0;pwned" + kR + "x"},
      {"c1_csi", R"(c\u009b31mC)", "\xC2\x9B", "c" + kR + "31mC"},
      {"raw_c1_byte",
       "r\x9b"
       "31mR",
       "\x9b"
       "31m",
       "r" + kR + "31mR"},
      {"delete",
       "d\x7f"
       "D",
       "\x7f", "d" + kR + "D"},
      {"carriage_return", R"(over\rwrite)", "over\rwrite", "over" + kR + "write"},
      {"fake_colour", R"(\u001b[31mred\u001b[0m)", "\x1b[31mred", kR + "[31mred" + kR + "[0m"},
      {"backspace", R"(bs\bX)", "bs\bX", "bs" + kR + "X"},
      {"next_line_c1", R"(n\u0085N)", "\xC2\x85", "n" + kR + "N"},
      {"invalid_utf8",
       "bad\xff\xfe\xc0\xaf\xed\xa0\x80"
       "end",
       "\xff\xfe", "bad" + kR + kR + kR + kR + kR + kR + kR + "end"},
      {"truncated_utf8", "cut\xe2\x9c", "cut\xe2\x9c", "cut" + kR + kR},
  };
  return all;
}

// Every payload in one text, for the cases that put it in each field.
const Payload& allPayloads() {
  // Joins every payload's json and shown text with '|' and a final "end". Its injected field stays
  // empty; textCase checks each payload's own injected text instead.
  static const Payload all = [] {
    Payload p{"all", "", "", ""};
    for (const Payload& one : payloads()) {
      p.json += one.json + "|";
      p.shown += one.shown + "|";
    }
    p.json += "end";
    p.shown += "end";
    return p;
  }();
  return all;
}

// A JSON text with `marker` strings replaced by the payload's own JSON string text, so
// that bytes no JSON writer would produce (invalid UTF-8) reach the client as they are.
const std::string kMarker = "@@PAYLOAD@@";
// The marker is placed as a JSON string value, so after dump it sits between quotes, and replacing
// it puts the payload text inside those quotes unescaped. The search resumes after the inserted
// text, so a payload is never scanned again.
std::string withPayload(const Json& value, const Payload& p) {
  std::string text = value.dump();
  for (std::size_t at = text.find(kMarker); at != std::string::npos;
       at = text.find(kMarker, at + p.json.size())) {
    text.replace(at, kMarker.size(), p.json);
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// One case: where, against what kind of server, which command, what the server does wrong and
// what must come of it.

enum class Place { Contest, Team, Problemset };
// Judge answers with scripted replies per endpoint, and Raw writes the given bytes as they are.
// The two Tls hosts are Judges serving HTTPS with a certificate for the wrong host name or from an
// unknown authority.
enum class Host { Judge, Raw, TlsWrongHost, TlsUnknownAuthority };
enum class Command { Info, Login, Submit, Status, Print, Init };

// Declared ahead so that a Script can take the Scene it prepares.
struct Scene;
using Script = std::function<void(Scene&)>;

// One row of the table: the scene, the command to run, the server misbehaviour set up by script,
// and the expected exit code, error, console text and extra checks.
struct Case {
  std::string name;
  Place place = Place::Contest;
  Host host = Host::Judge;
  Command command = Command::Info;
  Script script;
  // By default a case expects a failure.
  int exit = 1;
  std::string err;  // the failure's whole message (after the cross); with exit 0 unused
  // When true, the error only has to begin with err; the rest of that single line may be anything.
  bool errIsPrefix = false;
  // Each text must appear somewhere on the console, meaning stdout with carriage returns removed,
  // followed by stderr.
  std::vector<std::string> shows;           // on the console, stdout or stderr
  std::vector<std::string> injected;        // must not reach the console as they are
  std::function<void(const Scene&)> check;  // anything else to look at afterwards
};

// The state of one run: a sandbox for the program's files, exactly one of judge and raw as the
// server, and that server's address.
struct Scene {
  explicit Scene(Place where) : place(where) {}

  Place place;
  support::Sandbox box;
  std::unique_ptr<Judge> judge;
  std::unique_ptr<RawServer> raw;
  Judge elsewhere;  // the other host of the redirect cases: it must never be asked
  // Base address of the server the case uses. It is filled in before the script runs, so scripts
  // can build redirect targets from it.
  std::string server;

  // The URL path prefix of the endpoints, picked by place; Contest is the fallback after the
  // switch.
  std::string prefix() const {
    switch (place) {
      case Place::Team:
        return "/cpcsys/contest/";
      case Place::Problemset:
        return "/morvane/problemset/";
      case Place::Contest:
        break;
    }
    return "/morvane/contest/";
  }
  std::string path(const std::string& action) const { return prefix() + action; }
  // The good info record for the place. The team contest carries print set to true, which the
  // print command needs.
  Json info() const {
    switch (place) {
      case Place::Team: {
        Json i = support::defaultInfo(7, 0, "cpcsys");
        i["print"] = true;
        return i;
      }
      case Place::Problemset:
        return support::defaultInfo(0, 1001);
      case Place::Contest:
        break;
    }
    return support::defaultInfo(12);
  }
  // The judge's reply to one endpoint, replaced.
  void on(const std::string& method, const std::string& action, Reply reply) {
    // An action beginning with '/' is a full path, as the login endpoint outside the place prefix
    // is; any other is joined to the prefix. For example, "submit_ajax" in the contest place
    // becomes "/morvane/contest/submit_ajax".
    const std::string where = action.front() == '/' ? action : path(action);
    // The reply is captured by value, so every request to that endpoint gets the same answer for
    // the rest of the run.
    judge->on(method, where, [reply](const Request&) { return reply; });
  }
  void onInfo(const Json& info) {
    on("GET", "cli_info_ajax", json(support::envelope(info.dump())));
  }
  // Takes data that is already serialized, so bytes placed by withPayload reach the client without
  // passing through any JSON writer.
  void onInfoText(const std::string& dataJson) {
    on("GET", "cli_info_ajax", json(support::envelope(dataJson)));
  }
};

// ---------------------------------------------------------------------------------------------
// The table.

std::string gzip(const std::string& data, std::size_t repeat) {
  // windowBits 15 + 16 asks zlib for a gzip wrapper rather than a raw zlib stream. The input is
  // repeat copies of data; the extra last pass feeds nothing and finishes the stream.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY),
            Z_OK);
  std::string out;
  char buffer[1 << 16];
  for (std::size_t i = 0; i <= repeat; ++i) {
    const bool last = i == repeat;
    // A copy, because next_in needs a mutable pointer; on the last pass the chunk is empty.
    std::string chunk = last ? std::string() : data;
    z.next_in = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_in = static_cast<uInt>(chunk.size());
    // deflate is called again as long as it fills the whole buffer, so no pending output is left
    // behind before the next chunk or the end.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

// 256 MiB of zeros in a quarter of a MiB: far more than the program may hold.
const std::string& gzipBomb() {
  // 256 copies of 1 MiB of zeros.
  static const std::string bomb = gzip(std::string(1 << 20, '\0'), 256);
  return bomb;
}

// Marks the body as gzip-encoded while keeping the JSON content type.
Reply gzipped(std::string body) {
  Reply r = json(std::move(body));
  r.headers = {{"Content-Encoding", "gzip"}};
  return r;
}

// The verdict query's answer for run 1001: a compile error, so the details are asked for next.
Reply compileErrorRun() {
  Json run = support::defaultSolution(1001);
  run["result"] = 11;
  run["result_name"] = "Compile Error";
  return json(support::envelope(run.dump()));
}

// depth opening brackets, then as many closing ones: nested(3) is "[[[]]]".
std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

// depth objects, each the value of "a", wrapped around 1: deepObject(2) is {"a":{"a":1}}.
std::string deepObject(std::size_t depth) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += R"({"a":)";
  s += "1";
  s += std::string(depth, '}');
  return s;
}

// The endpoint each command is made to fail on. Info and Init share the info endpoint, and login
// is a full path outside the place prefix.
std::string action(Command command) {
  switch (command) {
    case Command::Submit:
      return "submit_ajax";
    case Command::Status:
      return "cli_solution_ajax";
    case Command::Print:
      return "print_code_ajax";
    case Command::Login:
      return "/morvane/user/login_ajax";
    case Command::Info:
    case Command::Init:
      break;
  }
  return "cli_info_ajax";
}

// Info, Init and Status fetch with GET; Submit, Login and Print post.
std::string methodOf(Command command) {
  return command == Command::Info || command == Command::Init || command == Command::Status
             ? "GET"
             : "POST";
}

// How an endpoint's failure shows: as the run's error, or (for the run queries of status) as
// that run's line, or (compile details) as the hint.
Case failing(std::string name, Command command, Script script, std::string message,
             bool prefix = false) {
  // Status goes on when a run query fails, so there the message must appear dimmed after the run
  // number and the exit code is 0. Any other command fails with the message as its whole error, or
  // as the start of it when prefix is set.
  Case c;
  c.name = std::move(name);
  c.command = command;
  c.script = std::move(script);
  if (command == Command::Status) {
    c.exit = 0;
    c.shows = {"#1001     \033[2m" + message};
  } else {
    c.exit = 1;
    c.err = std::move(message);
    c.errIsPrefix = prefix;
  }
  return c;
}

void addMalformedHttp(std::vector<Case>& cases) {
  const std::string info = support::envelope(support::defaultInfoJson(12));
  const std::string cut = R"({"code":1,"msg":"","data":{"title":"Cu)";
  // Builds a script for the raw server. Without a target the action answers every request;
  // otherwise it answers only requests to that endpoint name.
  auto raw = [](RawAction action, std::string target = "") {
    return [action, target](Scene& s) {
      if (target.empty()) {
        s.raw->setAction(action);
      } else {
        s.raw->route(target, action);
      }
    };
  };
  // A 200 status line with the JSON content type, the given header lines (each ending in CRLF),
  // Connection: close, and the blank line that ends the head.
  auto head = [](const std::string& headers) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + headers +
           "Connection: close\r\n\r\n";
  };
  // One chunk of chunked framing: the size in lowercase hex, CRLF, the data, CRLF. For example, 26
  // bytes of data get "1a\r\n".
  auto chunk = [](const std::string& data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
  };
  // The start of the message when the exchange itself fails before a usable status. Rows that use
  // it set prefix, since the rest of the message comes from the network layer.
  const std::string reach = "cannot reach " + kServerMark + ": ";
  struct Row {
    const char* name;
    Command command;
    RawAction action;
    int exit;
    std::string message;  // exit 1: the error; exit 0: shown
    bool prefix = false;
  };
  const std::string runLine = "submitted, run #";
  // The rows pin down these rules. A failure before a usable status line gives "cannot reach"; a
  // readable status with an unusable body gives unexpected(200). Framing that still delivers a
  // whole envelope is accepted: a chunked body without its last chunk, chunking beside a
  // conflicting Content-Length, an HTTP/1.0 body read until close, or a complete envelope closed
  // short of the announced length.
  const std::vector<Row> rows = {
      // Cut short: the connection closes before the announced length.
      {"truncated_body_info", Command::Info,
       RawAction::writeAndClose(support::httpReply(
           200, cut, {{"Content-Type", "application/json"}, {"Content-Length", "500"}})),
       1, unexpected(200)},
      {"truncated_body_submit", Command::Submit,
       RawAction::writeAndClose(
           support::httpReply(200, R"({"code":1,"data":{"solution_id":)",
                              {{"Content-Type", "application/json"}, {"Content-Length", "500"}})),
       1, unexpected(200)},
      {"truncated_body_status", Command::Status,
       RawAction::writeAndClose(
           support::httpReply(200, R"({"code":1,"data":{"result":4,"fin)",
                              {{"Content-Type", "application/json"}, {"Content-Length", "9000"}})),
       0, unexpected(200)},
      {"truncated_complete_envelope_submit", Command::Submit,
       RawAction::writeAndClose(
           support::httpReply(200, R"({"code":1,"data":{"solution_id":77}})",
                              {{"Content-Type", "application/json"}, {"Content-Length", "1000"}})),
       0, runLine + "77"},
      // Content-Length shorter than the body: only the announced bytes count.
      {"length_shorter_cuts_json", Command::Info,
       RawAction::writeAndClose(support::httpReply(
           200, info, {{"Content-Type", "application/json"}, {"Content-Length", "30"}})),
       1, unexpected(200)},
      {"length_shorter_drops_trailing_junk", Command::Info,
       RawAction::writeAndClose(
           support::httpReply(200, info + "\x1b[2J<html>junk",
                              {{"Content-Type", "application/json"},
                               {"Content-Length", std::to_string(info.size())}})),
       0, "Demo Contest"},
      {"length_shorter_print", Command::Print,
       RawAction::writeAndClose(
           support::httpReply(200, R"({"code":1,"msg":"sent"})",
                              {{"Content-Type", "application/json"}, {"Content-Length", "12"}})),
       1, unexpected(200)},
      {"length_not_a_number", Command::Info,
       RawAction::writeAndClose(head("Content-Length: 12abc\r\n") + info), 1, unexpected(200)},
      {"length_negative", Command::Info,
       RawAction::writeAndClose(head("Content-Length: -5\r\n") + info), 1, reach, true},
      {"length_twice_disagreeing", Command::Info,
       RawAction::writeAndClose(head("Content-Length: 10\r\nContent-Length: 20\r\n") + info), 1,
       unexpected(200)},
      // Chunked framing broken in each way.
      {"chunked_size_not_hex", Command::Info,
       RawAction::writeAndClose(head("Transfer-Encoding: chunked\r\n") + "zz\r\n" + info +
                                "\r\n0\r\n\r\n"),
       1, unexpected(200)},
      {"chunked_size_overflows", Command::Info,
       RawAction::writeAndClose(head("Transfer-Encoding: chunked\r\n") +
                                "ffffffffffffffffffffff\r\n" + info + "\r\n0\r\n\r\n"),
       1, unexpected(200)},
      {"chunked_cut_inside_chunk", Command::Submit,
       RawAction::writeAndClose(head("Transfer-Encoding: chunked\r\n") + "100\r\n" +
                                R"({"code":1,"data":{"solu)"),
       1, unexpected(200)},
      {"chunked_without_last_chunk", Command::Info,
       RawAction::writeAndClose(head("Transfer-Encoding: chunked\r\n") + chunk(info)), 0,
       "Demo Contest"},
      {"chunked_missing_crlf_after_data", Command::Status,
       RawAction::writeAndClose(head("Transfer-Encoding: chunked\r\n") + "5\r\n{\"cod" + "XX" +
                                "3\r\ne\":1}\r\n0\r\n\r\n"),
       0, unexpected(200)},
      {"chunked_and_content_length", Command::Info,
       RawAction::writeAndClose(head("Content-Length: 3\r\nTransfer-Encoding: chunked\r\n") +
                                chunk(info.substr(0, 10)) + chunk(info.substr(10)) + "0\r\n\r\n"),
       0, "Demo Contest"},
      {"chunked_over_the_cap_without_end", Command::Info,
       RawAction::endless(head("Transfer-Encoding: chunked\r\n") + chunk(R"({"code":1,"msg":")"),
                          chunk(std::string(65536, 'x')), milliseconds(0)),
       1, unexpected(200)},
      {"length_of_a_terabyte_without_end", Command::Submit,
       RawAction::endless(head("Content-Length: 1099511627776\r\n") + R"({"code":1,"msg":")",
                          std::string(65536, 'y'), milliseconds(0)),
       1, unexpected(200)},
      {"plain_body_until_close", Command::Info,
       RawAction::writeAndClose("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + info),
       0, "Demo Contest"},
      // Heads that never end or are too large.
      {"headers_over_the_cap", Command::Info,
       RawAction::endless("HTTP/1.1 200 OK\r\n", "X-Filler: " + std::string(1000, 'f') + "\r\n",
                          milliseconds(0)),
       1, reach + "reply headers larger than 256 KiB"},
      {"headers_over_the_cap_with_cookies", Command::Login,
       RawAction::endless("HTTP/1.1 200 OK\r\n",
                          "Set-Cookie: s" + std::string(2000, 'c') + "=1\r\n", milliseconds(0)),
       1, reach + "reply headers larger than 256 KiB"},
      {"header_line_without_end", Command::Info,
       RawAction::endless("HTTP/1.1 200 OK\r\nX-Long: ", std::string(4096, 'l'), milliseconds(0)),
       1, reach, true},
      {"nul_byte_in_header", Command::Info,
       RawAction::writeAndClose(head(std::string("Set-Cookie: a=b\0c\r\n", 20)) + info), 1, reach,
       true},
      // Not HTTP at all, or nothing.
      {"no_status_line", Command::Info, RawAction::writeAndClose("HELLO\r\n\r\n" + info), 1, reach,
       true},
      {"status_code_not_digits", Command::Info,
       RawAction::writeAndClose("HTTP/1.1 2x0 OK\r\nContent-Length: 2\r\n\r\n{}"), 1, reach, true},
      {"head_without_blank_line", Command::Submit,
       RawAction::writeAndClose("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"), 1,
       unexpected(200)},
      {"closed_without_reply", Command::Info, RawAction::writeAndClose(""), 1, reach, true},
      {"reset_without_reply", Command::Print, RawAction::reset(), 1, reach, true},
      {"reset_on_run_query", Command::Status, RawAction::reset(), 0, "cannot reach "},
      // Slow: each ends at the overall limit of one exchange.
      {"one_byte_a_second", Command::Info,
       RawAction::trickle(support::httpReply(200, info), milliseconds(1000)), 1, reach, true},
      {"endless_headers_slowly", Command::Submit,
       RawAction::endless("HTTP/1.1 200 OK\r\n", "X-More: 1\r\n", milliseconds(100)), 1, reach,
       true},
      {"silence", Command::Login, RawAction::silent(), 1, reach, true},
      {"length_longer_then_stalls", Command::Info,
       RawAction::writeAndHold(head("Content-Length: 1000\r\n") + cut), 1, unexpected(200)},
  };
  // Each row becomes a raw-server case. Print rows run in the team place, the only place whose
  // info offers printing.
  for (const Row& row : rows) {
    Case c;
    c.name = row.name;
    c.host = Host::Raw;
    c.command = row.command;
    c.place = row.command == Command::Print ? Place::Team : Place::Contest;
    // The route key is the endpoint name after its last '/': "/morvane/user/login_ajax" gives
    // "login_ajax". With no '/', rfind returns npos, npos + 1 wraps to 0, and the whole name is
    // kept.
    c.script = raw(row.action, action(row.command).substr(action(row.command).rfind('/') + 1));
    c.exit = row.exit;
    // Rows with exit 1 check the error; rows with exit 0 only require the message on the console.
    if (row.exit == 1) {
      c.err = row.message;
      c.errIsPrefix = row.prefix;
    } else {
      c.shows = {row.message};
    }
    cases.push_back(std::move(c));
  }
}

void addOversizedBodies(std::vector<Case>& cases) {
  // A valid envelope one byte over the cap: it cannot be read whole.
  const std::string envelope = support::envelope(support::defaultInfoJson(12));
  // Made when a case runs, not for every listing of the table.
  struct Row {
    const char* name;
    Command command;
    std::function<Reply()> reply;
  };
  // Body size: head + (kCap − head − 2) letters + 3 closing bytes = kCap + 1, one byte over the
  // cap.
  auto plain = [] {
    const std::string head = R"({"code":1,"msg":"","data":{"title":")";
    return json(head + std::string(kCap - head.size() - 2, 't') + "\"}}");
  };
  auto bomb = [] { return gzipped(gzipBomb()); };
  // Every row must fail with unexpected(200), including the gzip of a good envelope, so any
  // gzip-encoded body counts as unusable here.
  const std::vector<Row> rows = {
      {"body_over_the_cap_info", Command::Info, plain},
      {"body_over_the_cap_submit", Command::Submit, plain},
      {"body_over_the_cap_status", Command::Status, plain},
      {"body_over_the_cap_login", Command::Login, plain},
      {"gzip_bomb_info", Command::Info, bomb},
      {"gzip_bomb_print", Command::Print, bomb},
      {"gzip_bomb_status", Command::Status, bomb},
      {"gzip_of_a_good_envelope", Command::Info, [envelope] { return gzipped(gzip(envelope, 1)); }},
  };
  for (const Row& row : rows) {
    // Copied out of the row so that the script holds its own copies.
    const auto reply = row.reply;
    const Command command = row.command;
    Case c = failing(
        row.name, command,
        [reply, command](Scene& s) { s.on(methodOf(command), action(command), reply()); },
        unexpected(200));
    if (command == Command::Print) c.place = Place::Team;
    cases.push_back(std::move(c));
  }
  // Compile details that cannot be read leave only the hint.
  Case ce;
  // The run query reports a compile error, so the compile details are fetched next and answered
  // with the bomb. The verdict and the hint must still show, and the run must succeed.
  ce.name = "gzip_bomb_compile_details";
  ce.command = Command::Submit;
  ce.script = [](Scene& s) {
    s.on("GET", "cli_solution_ajax", compileErrorRun());
    s.on("POST", "resdetail_ajax", gzipped(gzipBomb()));
  };
  ce.exit = 0;
  ce.shows = {"Compile Error", "(compile details: see the status page on the web)"};
  cases.push_back(std::move(ce));
}

void addRedirects(std::vector<Case>& cases) {
  // 8 statuses times 2 targets give 16 cases. The counter n walks the 8 commands in turn: 300 on
  // the same host runs Info, 300 to another host runs Submit, 301 on the same host runs Login, and
  // so on.
  const int statuses[] = {300, 301, 302, 303, 304, 305, 307, 308};
  const Command commands[] = {Command::Info,  Command::Submit, Command::Login,  Command::Status,
                              Command::Print, Command::Info,   Command::Submit, Command::Login};
  int n = 0;
  for (const int status : statuses) {
    for (const bool otherHost : {false, true}) {
      const Command command = commands[(n++) % std::size(commands)];
      // For example, "redirect_301_on_the_same_host_login_ajax".
      const std::string name = "redirect_" + std::to_string(status) +
                               (otherHost ? "_to_another_host_" : "_on_the_same_host_") +
                               action(command).substr(action(command).rfind('/') + 1);
      Case c = failing(
          name, command,
          [status, otherHost, command](Scene& s) {
            // A body that would be accepted if the status were ignored.
            Reply r = json(support::envelope(command == Command::Submit ? R"({"solution_id":5})"
                                                                        : s.info().dump()));
            r.status = status;
            // The Location points either at a second judge or at /moved/here on the same one; the
            // test later checks that neither was asked.
            const std::string target = otherHost ? s.elsewhere.server() : s.server;
            r.headers = {{"Location", target + "/moved/here"}, {"Set-Cookie", "moved=1; Path=/"}};
            s.on(methodOf(command), action(command), r);
          },
          kRedirected);
      if (command == Command::Print) c.place = Place::Team;
      cases.push_back(std::move(c));
    }
  }
  // The passwordless entry of a team contest: its refusal is only a note, and the team
  // login that follows works.
  Case team;
  // In the team place, a redirect from the passwordless entry is only a note: the login goes on
  // and succeeds.
  team.name = "redirect_302_on_passwordless_entry";
  team.place = Place::Team;
  team.command = Command::Login;
  team.script = [](Scene& s) {
    Reply r = json("<html>moved</html>", 302);
    r.contentType = "text/html";
    r.headers = {{"Location", s.elsewhere.server() + "/moved/here"}};
    s.on("POST", "contest_auth_passwordless_ajax", r);
  };
  team.exit = 0;
  team.shows = {"passwordless login not available: " + kRedirected + "\033[0m",
                "logged in as user \033[1malice"};
  cases.push_back(std::move(team));
}

void addNotJson(std::vector<Case>& cases) {
  const std::string page = "<!DOCTYPE html><html><body><h1>Welcome</h1></body></html>";
  // An HTML page with the given status and an HTML content type.
  auto html = [page](int status) {
    Reply r = json(page, status);
    r.contentType = "text/html; charset=utf-8";
    return r;
  };
  struct Row {
    const char* name;
    Command command;
    Reply reply;
    std::string message;
  };
  // A non-2xx status gives unexpected with that status. A JSON that is no envelope (an array, a
  // string, a BOM in front, a bad byte, a second value after it, a message that is not a string)
  // gives unexpected(200). A refusal's message is shown with its tags stripped and <br> turned
  // into a space. A null envelope fails with an empty message, and a code that is an object still
  // fails with its message.
  const std::vector<Row> rows = {
      {"html_page_info", Command::Info, html(200), unexpected(200)},
      {"html_bad_gateway_info", Command::Info, html(502), unexpected(502)},
      {"html_server_error_submit", Command::Submit, html(500), unexpected(500)},
      {"html_login_page_login", Command::Login, html(200), unexpected(200)},
      {"html_not_found_status", Command::Status, html(404), unexpected(404)},
      {"html_forbidden_print", Command::Print, html(403), unexpected(403)},
      {"json_array_info", Command::Info, json("[1,2,3]"), unexpected(200)},
      {"json_string_submit", Command::Submit, json(R"("ok")"), unexpected(200)},
      {"byte_order_mark_info", Command::Info,
       json("\xEF\xBB\xBF" + support::envelope(support::defaultInfoJson(12))), unexpected(200)},
      {"invalid_utf8_between_members", Command::Info,
       json(R"({"code":1,)"
            "\xff"
            R"("data":{}})"),
       unexpected(200)},
      {"trailing_garbage_after_envelope", Command::Print,
       json(R"({"code":1,"msg":"ok"}{"code":0})"), unexpected(200)},
      {"message_not_a_string", Command::Submit, json(R"({"code":0,"msg":{"text":"no"}})"),
       unexpected(200)},
      {"script_in_refusal", Command::Info,
       json(support::refusal("<script>alert(1)</script><b>no</b> access<br>today")),
       "alert(1)no access today"},
      {"null_envelope", Command::Submit, json("null"), ""},
      {"code_an_object", Command::Print, json(R"({"code":{"1":1},"msg":"odd"})"), "odd"},
  };
  for (const Row& row : rows) {
    // Copies, captured into the script.
    const Reply reply = row.reply;
    const Command command = row.command;
    Case c = failing(
        row.name, command,
        [reply, command](Scene& s) { s.on(methodOf(command), action(command), reply); },
        row.message);
    if (command == Command::Print) c.place = Place::Team;
    cases.push_back(std::move(c));
  }
  // Compile details answered with an HTML page leave only the hint.
  Case ce;
  ce.name = "html_compile_details";
  ce.command = Command::Submit;
  ce.script = [html](Scene& s) {
    s.on("GET", "cli_solution_ajax", compileErrorRun());
    s.on("POST", "resdetail_ajax", html(200));
  };
  ce.exit = 0;
  ce.shows = {"(compile details: see the status page on the web)"};
  cases.push_back(std::move(ce));
}

void addWrongTypes(std::vector<Case>& cases) {
  struct Row {
    const char* name;
    Command command;
    std::function<void(Json&)> spoil;  // of the record the command reads
    std::string expected;              // the reader's complaint, inside the message
  };
  // Returns a spoiler that writes value at a JSON pointer. For example, "/problems/1/label" sets
  // the label of the second problem.
  auto set = [](std::string path, Json value) {
    return [path, value](Json& j) { j[Json::json_pointer(path)] = value; };
  };
  const std::string integer = "expected an integer";
  const std::string text = "expected a string";
  const std::string flag = "expected true or false";
  const std::string array = "expected an array";
  const std::string object = "expected an object";
  // Integers must be JSON integers, so "12", 12.5 and 1e30 all fail. Strings must be strings,
  // flags must be true or false, and the data record itself must be an object.
  const std::vector<Row> rows = {
      // The contest, as info reads it.
      {"info_kind", Command::Info, set("/kind", 5), text},
      {"info_module", Command::Info, set("/module", true), text},
      {"info_contest_id", Command::Info, set("/contest_id", "12"), integer},
      {"info_contest_id_fraction", Command::Info, set("/contest_id", 12.5), integer},
      {"info_title", Command::Info, set("/title", 7), text},
      {"info_start_time", Command::Info, set("/start_time", Json::array()), text},
      {"info_end_time", Command::Info, set("/end_time", Json::object()), text},
      {"info_server_time", Command::Info, set("/server_time", 1700000000), text},
      {"info_status", Command::Info, set("/status", "1"), integer},
      {"info_status_beyond_64_bits", Command::Info, set("/status", 1e30), integer},
      {"info_print", Command::Info, set("/print", 1), flag},
      {"info_need_password", Command::Info, set("/need_password", "no"), flag},
      {"info_identity", Command::Info, set("/identity", "alice"), object},
      {"info_problems", Command::Info, set("/problems", Json::object()), array},
      {"info_languages", Command::Info, set("/languages", "C++"), array},
      {"info_problem", Command::Info, set("/problem", Json::array()), object},
      // The session's identity.
      {"identity_id", Command::Info, set("/identity/id", 1), text},
      {"identity_type", Command::Info, set("/identity/type", false), text},
      {"identity_name", Command::Info, set("/identity/name", Json::array()), text},
      {"identity_joined", Command::Submit, set("/identity/joined", "yes"), flag},
      {"identity_staff", Command::Submit, set("/identity/staff", 0), flag},
      {"identity_hold", Command::Submit, set("/identity/hold", true), text},
      // The problems and languages.
      {"problem_entry", Command::Submit, set("/problems/0", 5), object},
      {"problem_label", Command::Submit, set("/problems/1/label", 1), text},
      {"problem_title", Command::Info, set("/problems/2/title", Json::object()), text},
      {"language_entry", Command::Submit, set("/languages/0", "C"), object},
      {"language_id", Command::Submit, set("/languages/1/id", "2"), integer},
      {"language_name", Command::Info, set("/languages/3/name", 17), text},
      {"problem_detail_id", Command::Submit, set("/problem", Json{{"problem_id", "7"}}), integer},
      {"problem_detail_title", Command::Info, set("/problem", Json{{"title", 7}}), text},
      {"data_not_a_record", Command::Info, [](Json& j) { j = "contest"; }, object},
      {"data_a_list", Command::Submit, [](Json& j) { j = Json::array({j}); }, object},
      // A run, as status reads it.
      {"run_solution_id", Command::Status, set("/solution_id", "1001"), integer},
      {"run_problem", Command::Status, set("/problem", 1), text},
      {"run_result", Command::Status, set("/result", "4"), integer},
      {"run_result_short", Command::Status, set("/result_short", Json::array()), text},
      {"run_result_name", Command::Status, set("/result_name", false), text},
      {"run_final", Command::Status, set("/final", "true"), flag},
      {"run_time", Command::Status, set("/time", 1.5), integer},
      {"run_memory", Command::Status, set("/memory", "1024"), integer},
      {"run_pass_rate", Command::Status, set("/pass_rate", "1"), "expected a number"},
      {"run_language", Command::Status, set("/language", 17), text},
      {"run_in_date", Command::Status, set("/in_date", 1700000000), text},
      {"run_not_a_record", Command::Status, [](Json& j) { j = 1001; }, object},
  };
  for (const Row& row : rows) {
    const Command command = row.command;
    const auto spoil = row.spoil;
    // Every row fails with an error starting "bad data from server: ", and the reader's complaint
    // must also be on the console.
    Case c = failing(
        std::string("wrong_type_") + row.name, command,
        [command, spoil](Scene& s) {
          // Status spoils the record of run 1001; every other command spoils the info record.
          if (command == Command::Status) {
            Json run = support::defaultSolution(1001);
            spoil(run);
            s.on("GET", "cli_solution_ajax", json(support::envelope(run.dump())));
            return;
          }
          Json info = s.info();
          // Every info case carries a well-formed problem detail besides the field being spoiled.
          info["problem"] = Json{{"problem_id", 1}, {"title", "One"}};
          spoil(info);
          s.onInfo(info);
        },
        "bad data from server: ", true);
    c.shows.push_back(row.expected);
    cases.push_back(std::move(c));
  }
  // What no type can spoil: the run number of a submission and the compile details.
  Case number;
  // A solution id that is an object yields run number 0, and the submission still reports success.
  number.name = "wrong_type_submitted_run_number";
  number.command = Command::Submit;
  number.script = [](Scene& s) {
    s.on("POST", "submit_ajax", json(support::envelope(R"({"solution_id":{"n":5}})")));
  };
  number.exit = 0;
  number.shows = {"submitted, run #0\n"};
  cases.push_back(std::move(number));
  Case ce;
  // Compile details whose data is an array rather than a record leave only the hint.
  ce.name = "wrong_type_compile_details";
  ce.command = Command::Submit;
  ce.script = [](Scene& s) {
    s.on("GET", "cli_solution_ajax", compileErrorRun());
    s.on("POST", "resdetail_ajax", json(support::envelope("[1,2]")));
  };
  ce.exit = 0;
  ce.shows = {"(compile details: see the status page on the web)"};
  cases.push_back(std::move(ce));
}

void addDeepNesting(std::vector<Case>& cases) {
  struct Row {
    const char* name;
    Command command;
    std::function<std::string(const Scene&)> body;
    int exit;
    std::string message;
  };
  // Depth 200 is accepted while 300 fails, so the parser's bound lies between them. 100000 arrays,
  // 50000 objects and a million unclosed brackets must end in the same failure. Brackets inside a
  // string are text, not depth.
  const std::vector<Row> rows = {
      {"deep_arrays_in_title", Command::Info,
       [](const Scene& s) {
         std::string info = s.info().dump();
         // Inserted right after the opening brace, which makes the deep value the record's first
         // member.
         info.insert(1, R"("title":)" + nested(100000) + ",");
         return support::envelope(info);
       },
       1, unexpected(200)},
      {"deep_objects_in_run", Command::Status,
       [](const Scene&) { return support::envelope(deepObject(50000)); }, 0, unexpected(200)},
      {"deep_arrays_beside_submission", Command::Submit,
       [](const Scene&) {
         return support::envelope(R"({"solution_id":5,"x":)" + nested(300) + "}");
       },
       1, unexpected(200)},
      {"unclosed_arrays", Command::Print,
       [](const Scene&) { return R"({"code":1,"msg":)" + std::string(1000000, '['); }, 1,
       unexpected(200)},
      {"nesting_within_the_bound", Command::Info,
       [](const Scene& s) {
         std::string info = s.info().dump();
         info.insert(1, R"("unknown":)" + nested(200) + ",");
         return support::envelope(info);
       },
       0, "Demo Contest"},
      {"brackets_inside_a_string", Command::Info,
       [](const Scene& s) {
         Json info = s.info();
         // A backslash and a quote start the title, so the JSON writer escapes them, and the
         // console must show them back as text followed by the brackets.
         info["title"] = "\\\"" + std::string(5000, '[') + "Cup";
         return support::envelope(info.dump());
       },
       0, "\\\"[[[[[[[["},
  };
  for (const Row& row : rows) {
    const Command command = row.command;
    const auto body = row.body;
    Case c = failing(
        row.name, command,
        [command, body](Scene& s) { s.on(methodOf(command), action(command), json(body(s))); },
        row.message);
    if (command == Command::Print) c.place = Place::Team;
    // Rows that succeed become success cases with their text shown. For Status, failing has
    // already put the message on the run line with exit 0.
    if (row.exit == 0 && command != Command::Status) {
      c.exit = 0;
      c.err.clear();
      c.shows = {row.message};
    }
    cases.push_back(std::move(c));
  }
}

// Hostile text in one field; the command shows it, defused, or fails with it in its message.
Case textCase(std::string name, Place place, Command command, const Payload& p,
              std::function<void(Scene&, const Payload&)> script, int exit,
              std::function<std::string(const Payload&)> shows) {
  // Builds a case that puts one payload, or all of them at once, into the field the script
  // chooses, and expects its defused form.
  Case c;
  c.name = std::move(name);
  c.place = place;
  c.command = command;
  c.script = [script, p](Scene& s) { script(s, p); };
  c.exit = exit;
  // Failures compare only the start of the error, since some messages go on after the text.
  if (exit == 1) {
    // The message goes on after the text in some cases (the contest's time status).
    c.err = shows(p);
    c.errIsPrefix = true;
  } else {
    c.shows = {shows(p)};
  }
  // Compared by address: only the shared all-payload object stands for every payload, so each
  // payload's injected text is checked.
  if (&p == &allPayloads()) {
    for (const Payload& one : payloads()) c.injected.push_back(one.injected);
  } else {
    c.injected = {p.injected};
  }
  return c;
}

void addHostileText(std::vector<Case>& cases) {
  using Build = std::function<void(Scene&, const Payload&)>;
  using Show = std::function<std::string(const Payload&)>;
  // The info record with the payload at one place.
  auto infoWith = [](std::function<void(Json&)> mark) -> Build {
    return [mark](Scene& s, const Payload& p) {
      Json info = s.info();
      mark(info);
      s.onInfoText(withPayload(info, p));
    };
  };
  auto field = [](std::string pointer) {
    return [pointer](Json& j) { j[Json::json_pointer(pointer)] = kMarker; };
  };
  // The same for the record of run 1001, served from the run query.
  auto runWith = [](std::function<void(Json&)> mark) -> Build {
    return [mark](Scene& s, const Payload& p) {
      Json run = support::defaultSolution(1001);
      mark(run);
      s.on("GET", "cli_solution_ajax", json(support::envelope(withPayload(run, p))));
    };
  };
  // A refusal (code 0) whose message is the payload. The command's error, or the run line for
  // status, must be the defused text.
  auto refusal = [](Command command) -> Build {
    return [command](Scene& s, const Payload& p) {
      s.on(methodOf(command), action(command), json(R"({"code":0,"msg":")" + p.json + R"("})"));
    };
  };
  // The expected console text is the defused payload between the exact text the program prints
  // around that field, so the check also pins where it shows.
  auto plain = [](std::string before, std::string after = "") -> Show {
    return [before, after](const Payload& p) { return before + p.shown + after; };
  };
  struct Row {
    std::string name;
    Place place;
    Command command;
    Build build;
    int exit;
    Show shows;
  };
  // One row for each field that reaches the console, across info, submit, status, print, login and
  // init; every payload goes into that one field at once.
  const std::vector<Row> rows = {
      {"contest_title_info", Place::Contest, Command::Info, infoWith(field("/title")), 0,
       plain("contest   12  \033[1m", "\033[0m")},
      {"problem_label_info", Place::Contest, Command::Info, infoWith(field("/problems/0/label")), 0,
       plain("problems  \033[1m", "\033[0m Apples")},
      {"problem_title_info", Place::Contest, Command::Info, infoWith(field("/problems/1/title")), 0,
       plain("\033[1mB\033[0m ", "  \xC2\xB7  ")},
      {"language_name_info", Place::Contest, Command::Info, infoWith(field("/languages/0/name")), 0,
       plain("languages ", "(1) C++17(2)")},
      {"user_id_info", Place::Contest, Command::Info, infoWith(field("/identity/id")), 0,
       plain("identity  user \033[1m", "\033[0m")},
      {"team_name_info", Place::Team, Command::Info,
       infoWith([](Json& j) { j["identity"] = cmdtest::identity("t07", "team", true, kMarker); }),
       0, plain("identity  team \033[1mt07\033[0m  ", "\n")},
      {"team_id_info", Place::Team, Command::Info,
       infoWith([](Json& j) { j["identity"] = cmdtest::identity(kMarker, "team", true, "Seven"); }),
       0, plain("identity  team \033[1m", "\033[0m  Seven")},
      {"start_time_info", Place::Contest, Command::Info, infoWith([](Json& j) {
         j["start_time"] = kMarker;
         j["end_time"] = cmdtest::kEnd;
       }),
       0, plain("time      ", std::string(" ~ ") + cmdtest::kEnd + "\n")},
      {"end_time_info", Place::Contest, Command::Info, infoWith(field("/end_time")), 0,
       plain(" ~ ", "\n")},
      {"refusal_info", Place::Contest, Command::Info, refusal(Command::Info), 1, plain("")},
      {"problem_title_submit", Place::Contest, Command::Submit,
       infoWith(field("/problems/0/title")), 0, plain("problem   \033[1mA\033[0m  ", "\n")},
      {"problemset_title_submit", Place::Problemset, Command::Submit, infoWith([](Json& j) {
         j["problem"] = Json{{"problem_id", 1001}, {"title", kMarker}};
       }),
       0, plain("problem   \033[1m1001\033[0m  ", "\n")},
      {"language_name_submit", Place::Contest, Command::Submit, infoWith([](Json& j) {
         j["languages"] = Json::array(
             {Json{{"id", 2}, {"name", "C++17"}}, Json{{"id", 5}, {"name", "C++ " + kMarker}}});
       }),
       0, plain("(also: C++17, C++ ", "; pick with -l)")},
      {"title_in_not_started_submit", Place::Contest, Command::Submit, infoWith([](Json& j) {
         j["title"] = kMarker;
         j["status"] = -1;
       }),
       1, plain("contest ", " has not started yet (")},
      {"title_in_ended_submit", Place::Contest, Command::Submit, infoWith([](Json& j) {
         j["title"] = kMarker;
         j["status"] = 2;
       }),
       1, plain("contest ", " has ended; submissions are closed")},
      {"title_in_no_access_submit", Place::Contest, Command::Submit, infoWith([](Json& j) {
         j["title"] = kMarker;
         j["identity"]["joined"] = false;
       }),
       1, plain("this account has no access to contest ")},
      {"labels_in_no_such_problem_submit", Place::Contest, Command::Submit, infoWith([](Json& j) {
         j["problems"] = Json::array({Json{{"label", kMarker}, {"title", "x"}}});
       }),
       1, plain("no problem A in this contest (has: ", ")")},
      {"refusal_submit", Place::Contest, Command::Submit, refusal(Command::Submit), 1, plain("")},
      {"verdict_name_submit", Place::Contest, Command::Submit, runWith(field("/result_name")), 0,
       plain("\r\033[K\033[32;1m\xE2\x9C\x94 ", "\033[0m  15ms")},
      {"verdict_short_submit", Place::Contest, Command::Submit, runWith([](Json& j) {
         j["result_name"] = "";
         j["result_short"] = kMarker;
         j["result"] = 6;
       }),
       0, plain("\033[31;1m\xE2\x9C\x98 ", "\033[0m  15ms")},
      {"compile_details_submit", Place::Contest, Command::Submit,
       [](Scene& s, const Payload& p) {
         s.on("GET", "cli_solution_ajax", compileErrorRun());
         s.on("POST", "resdetail_ajax",
              json(support::envelope(R"({"data":"a.cpp:1: error\n)" + p.json + R"(\n"})")));
       },
       0, plain("compile error \xE2\x94\x80\xE2\x94\x80\033[0m\na.cpp:1: error\n", "\n")},
      {"run_problem_status", Place::Contest, Command::Status, runWith(field("/problem")), 0,
       plain("#1001     ", " ")},
      {"run_language_status", Place::Contest, Command::Status, runWith(field("/language")), 0,
       plain(" ", " \033[32;1m")},
      {"run_in_date_status", Place::Contest, Command::Status, runWith(field("/in_date")), 0,
       plain("\033[2m", "\033[0m\n")},
      {"run_verdict_status", Place::Contest, Command::Status, runWith(field("/result_name")), 0,
       plain("\033[32;1m\xE2\x9C\x94 ", "\033[0m  ")},
      {"refusal_status", Place::Contest, Command::Status, refusal(Command::Status), 0,
       plain("#1001     \033[2m", "\033[0m\n")},
      {"message_print", Place::Team, Command::Print,
       [](Scene& s, const Payload& p) {
         s.on("POST", "print_code_ajax", json(R"({"code":1,"msg":")" + p.json + R"("})"));
       },
       0, plain("\033[32;1m\xE2\x9C\x94 \033[0m", "\n")},
      {"refusal_print", Place::Team, Command::Print, refusal(Command::Print), 1, plain("")},
      {"contest_title_print", Place::Team, Command::Print, infoWith(field("/title")), 0,
       plain("contest   7  \033[1m", "\033[0m")},
      {"passwordless_refusal_login", Place::Team, Command::Login,
       [](Scene& s, const Payload& p) {
         s.on("POST", "contest_auth_passwordless_ajax",
              json(R"({"code":0,"msg":")" + p.json + R"("})"));
       },
       0, plain("passwordless login not available: ", "\033[0m")},
      {"refusal_login", Place::Contest, Command::Login, refusal(Command::Login), 1, plain("")},
      {"user_id_after_login", Place::Contest, Command::Login, infoWith(field("/identity/id")), 0,
       plain("logged in as user \033[1m", "\033[0m")},
      {"team_id_without_access_login", Place::Team, Command::Login,
       infoWith([](Json& j) { j["identity"] = cmdtest::identity(kMarker, "team", false); }), 1,
       plain("logged in as ", ", but this account has no access to the contest")},
      {"contest_title_init", Place::Contest, Command::Init, infoWith(field("/title")), 0,
       plain("contest   12  \033[1m", "\033[0m")},
  };
  for (const Row& row : rows) {
    cases.push_back(textCase("text_" + row.name, row.place, row.command, allPayloads(), row.build,
                             row.exit, row.shows));
  }
  // Each payload alone in the most visible place.
  for (const Payload& p : payloads()) {
    cases.push_back(textCase(std::string("text_title_") + p.name, Place::Contest, Command::Info, p,
                             rows.front().build, 0, rows.front().shows));
  }
}

// Cookies that a terminal or a header would act on never reach the file or a request.
void addCookies(std::vector<Case>& cases) {
  struct Row {
    const char* name;
    std::string setCookie;
    std::string file;  // the cookie file afterwards
  };
  // The cookie jar content when only the session cookie is kept.
  const std::string good = R"({"session":"tok"})";
  // Each broken cookie is dropped whole. Only in the last row is the broken part an attribute, and
  // there the cookie itself is kept.
  const std::vector<Row> rows = {
      {"control_byte_in_value", std::string("evil=a\x01") + "b", good},
      {"escape_in_value", "evil=\x1b[2J", good},
      {"escape_in_name", "ev\x1bil=1", good},
      {"delete_in_value", "evil=a\x7f", good},
      {"tab_in_value", "evil=a\tb", good},
      {"high_bytes_in_value", "evil=\xff\xfe", good},
      {"control_inside_quotes", "evil=\"a\x02\"", good},
      {"control_in_attribute", "ok=1; Max-Age=\x01\x1b[2J", R"({"ok":"1","session":"tok"})"},
  };
  for (const Row& row : rows) {
    Case c;
    c.name = std::string("cookie_") + row.name;
    c.command = Command::Login;
    const std::string setCookie = row.setCookie;
    c.script = [setCookie](Scene& s) {
      // The login reply sets the broken cookie beside a good session cookie.
      Reply r = json(support::envelope("null"));
      r.headers = {{"Set-Cookie", setCookie}, {"Set-Cookie", "session=tok; Path=/"}};
      s.on("POST", "/morvane/user/login_ajax", r);
      // Logged in only for the session the login handed out.
      s.judge->on("GET", s.path("cli_info_ajax"), [info = s.info()](const Request& q) {
        Json i = info;
        if (q.header("Cookie").find("session=tok") == std::string::npos) i["identity"] = nullptr;
        return json(support::envelope(i.dump()));
      });
    };
    c.exit = 0;
    c.shows = {"logged in as user \033[1malice"};
    const std::string file = row.file;
    c.check = [file, good](const Scene& s) {
      // The jar file is named after the server's host and port.
      const std::string jar =
          "home/sessions/127.0.0.1_" + std::to_string(s.judge->port()) + "_sys.json";
      EXPECT_EQ(s.box.readFile(jar), file);
      const auto requests = s.judge->requests();
      ASSERT_FALSE(requests.empty());
      for (const auto& r : requests) {
        // Every byte of every Cookie header sent must be printable ASCII.
        for (const char ch : r.header("Cookie")) {
          const auto b = static_cast<unsigned char>(ch);
          EXPECT_TRUE(b >= 0x20 && b < 0x7F) << base::quote(r.header("Cookie"));
        }
      }
      // The last request carries exactly the kept cookies.
      const std::string last = requests.back().header("Cookie");
      EXPECT_EQ(last, file == good ? "session=tok" : "ok=1; session=tok");
    };
    cases.push_back(std::move(c));
  }
  // Only broken cookies: nothing counts, so no file is written.
  Case none;
  // The info reply sets only broken cookies, so nothing is kept and no session folder is created.
  none.name = "cookie_only_broken_ones_on_info";
  none.script = [](Scene& s) {
    Reply r = json(support::envelope(s.info().dump()));
    r.headers = {{"Set-Cookie", "a=\x1b]0;x\x07"}, {"Set-Cookie", "\x1b=1"}};
    s.on("GET", "cli_info_ajax", r);
  };
  none.exit = 0;
  none.shows = {"Demo Contest"};
  none.check = [](const Scene& s) { EXPECT_FALSE(s.box.exists("home/sessions")); };
  cases.push_back(std::move(none));
}

void addTls(std::vector<Case>& cases) {
  // The TLS handshake must fail before any request reaches the judge, and the program must report
  // "cannot reach".
  for (const Host host : {Host::TlsWrongHost, Host::TlsUnknownAuthority}) {
    Case c;
    c.name = host == Host::TlsWrongHost ? "tls_wrong_host_name" : "tls_unknown_authority";
    c.host = host;
    c.command = host == Host::TlsWrongHost ? Command::Info : Command::Submit;
    c.exit = 1;
    c.err = "cannot reach " + kServerMark + ": ";
    c.errIsPrefix = true;
    // The judge must have seen no request at all.
    c.check = [](const Scene& s) { EXPECT_TRUE(s.judge->requests().empty()); };
    cases.push_back(std::move(c));
  }
}

// The order here is the order in which the cases are listed and run.
std::vector<Case> allCases() {
  std::vector<Case> cases;
  addMalformedHttp(cases);
  addOversizedBodies(cases);
  addRedirects(cases);
  addNotJson(cases);
  addWrongTypes(cases);
  addDeepNesting(cases);
  addHostileText(cases);
  addCookies(cases);
  addTls(cases);
  return cases;
}

// Built once and kept for the process.
const std::vector<Case>& table() {
  static const std::vector<Case> cases = allCases();
  return cases;
}

// ---------------------------------------------------------------------------------------------
// Running one case.

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // Replaces every occurrence. The next search starts after the inserted text, so a replacement
  // that contains from is not expanded again.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Writes the config the program reads: one profile, "here", for the place's module and contest,
// pointing at the case's server. Init gets no config.
void writeProfile(Scene& s, Command command) {
  if (command == Command::Init) return;
  Json p{{"name", "here"}, {"server", s.server}};
  switch (s.place) {
    case Place::Contest:
      p["module"] = "morvane", p["cid"] = 12, p["kind"] = "contest";
      break;
    case Place::Team:
      p["module"] = "cpcsys", p["cid"] = 7, p["kind"] = "cpc";
      break;
    case Place::Problemset:
      p["module"] = "morvane", p["kind"] = "problemset";
      break;
  }
  // Status lists run 1001 as recent, which is the run its query asks about.
  if (command == Command::Status) p["recent"] = Json::array({1001});
  Json config{{"current", "here"}, {"profiles", {{"here", p}}}};
  s.box.writeFile("home/config.json", config.dump());
}

// Good answers from the raw server for every request a case does not spoil.
void rawDefaults(Scene& s) {
  // Wraps data in an envelope and sends it as a complete 200 reply, then closes.
  auto ok = [](const std::string& data) {
    return RawAction::writeAndClose(support::httpReply(200, support::envelope(data)));
  };
  s.raw->route("cli_info_ajax", ok(s.info().dump()));
  s.raw->route("cli_solution_ajax", ok(support::defaultSolution(1001).dump()));
  s.raw->route("submit_ajax", ok(R"({"solution_id":1001})"));
  s.raw->route("print_code_ajax", ok("null"));
  s.raw->route("login_ajax", ok("null"));
}

class Replies : public ::testing::TestWithParam<Case> {};

// gtest prints a Case parameter through this, showing its name instead of raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Sets up the server the case names and lets the script spoil it. Then it writes the profile, runs
// the command through a pty in the sandbox, and checks the exit code, error, shown text, leaks,
// followed redirects and the case's own check.
TEST_P(Replies, EndInTimeWithTheRightWordsAndNoRawControlBytes) {
  const Case& c = GetParam();
  Scene s(c.place);
  switch (c.host) {
    case Host::Judge:
      s.judge = std::make_unique<Judge>();
      break;
    case Host::TlsWrongHost:
      s.judge = std::make_unique<Judge>(Judge::Scheme::Https, Judge::Certificate::WrongHost);
      break;
    case Host::TlsUnknownAuthority:
      s.judge = std::make_unique<Judge>(Judge::Scheme::Https, Judge::Certificate::UnknownAuthority);
      break;
    case Host::Raw:
      // Raw's fallback for requests that have no route is a 404 HTML page.
      s.raw = std::make_unique<RawServer>(RawAction::writeAndClose(
          support::httpReply(404, "<html>not here</html>", {{"Content-Type", "text/html"}})));
      break;
  }
  s.server = s.judge ? s.judge->server() : s.raw->server();
  if (s.judge) {
    // A profile of a running contest that offers printing (for the print command).
    s.judge->on("GET", s.path("cli_info_ajax"),
                [info = s.info()](const Request&) { return json(support::envelope(info.dump())); });
  }
  if (c.script) c.script(s);
  if (s.raw) rawDefaults(s);
  writeProfile(s, c.command);

  support::RunOptions o;
  // A pty makes the program run as it does at a terminal. SSL_CERT_FILE points it at the test
  // judge's certificate authority.
  o.input = support::Input::Pty;
  o.env = {{"TERM", "xterm"}, {"SSL_CERT_FILE", Judge::caFile()}};
  std::vector<std::string> args;
  switch (c.command) {
    case Command::Info:
      args = {"info"};
      break;
    case Command::Status:
      args = {"status"};
      break;
    case Command::Login:
      args = {"login"};
      // Answers the login prompts.
      o.pty = {{"id: ", "alice\n"}, {"password: ", "secret\n"}};
      break;
    case Command::Init:
      args = {"--init", s.server + "/morvane/contest/problem?cid=12&pid=1"};
      o.pty = {{"id: ", "alice\n"}, {"password: ", "secret\n"}};
      break;
    case Command::Submit: {
      // The source file is named after the problem: 1001 in the problemset, A elsewhere.
      const std::string file = c.place == Place::Problemset ? "1001.cpp" : "A.cpp";
      s.box.writeFile("work/" + file, "int main() { return 0; }\n");
      args = {file, "-y"};
      break;
    }
    case Command::Print:
      s.box.writeFile("work/P.txt", "print me, please\n");
      args = {"printfile", "P.txt", "-y"};
      break;
  }

  const support::RunResult r = s.box.run(args, o);
  // The console text is stdout without carriage returns, then stderr; shown and injected texts are
  // searched for in it.
  const std::string out = support::withoutCarriageReturns(r.out);
  const std::string console = out + r.err;
  SCOPED_TRACE("exit " + std::to_string(r.exitCode) + "\nstdout: " + base::quote(r.out) +
               "\nstderr: " + base::quote(r.err));

  EXPECT_FALSE(support::isCrash(r));
  EXPECT_FALSE(r.timedOut);
  // Slow and endless replies must be cut off by the program itself, within this bound.
  EXPECT_LT(r.seconds, kLongestRunSeconds);
  // The memory bound is checked only in builds without sanitizers.
  if (!kSanitized) {
    // Under Wine the figure is Wine's process, whose own pages come to about 60 MiB.
    EXPECT_LT(r.peakRssKiB, support::windowsProgram() ? 2 * kPeakRssKiB : kPeakRssKiB);
  }
  // WinHTTP ends a header line at a NUL byte instead of refusing the reply, so the reply is
  // used as far as it is readable; everything else checked here holds all the same.
  const int exit = support::windowsProgram() && c.name == "nul_byte_in_header" ? 0 : c.exit;
  EXPECT_EQ(r.exitCode, exit);
  // A successful run writes nothing on stderr.
  if (exit == 0) {
    EXPECT_EQ(r.err, "");
  } else {
    const std::string want = replaceAll(c.err, kServerMark, s.server);
    if (c.errIsPrefix) {
      // In prefix mode, stderr must start with the cross and the expected text and hold exactly
      // one line.
      EXPECT_TRUE(r.err.starts_with(kFail + want)) << base::quote(want);
      // One line, whatever the library had to say.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
      EXPECT_TRUE(r.err.ends_with("\n"));
    } else {
      // Otherwise stderr is exactly the cross, the message and a newline; for an empty message
      // that is just the cross and the newline.
      EXPECT_EQ(r.err, kFail + want + "\n");
    }
  }
  for (const std::string& shown : c.shows) {
    EXPECT_NE(console.find(replaceAll(shown, kServerMark, s.server)), std::string::npos)
        << "not shown: " << base::quote(shown);
  }

  // The leak scan runs on the raw streams, carriage returns included, since its rules about CR
  // need them.
  const Leaks outLeaks = rawControlBytes(r.out);
  const Leaks errLeaks = rawControlBytes(r.err);
  EXPECT_EQ(outLeaks.count, 0) << "stdout: " << outLeaks.first;
  EXPECT_EQ(errLeaks.count, 0) << "stderr: " << errLeaks.first;
  int injected = 0;
  // Each injected text found on the console is counted and fails the case.
  for (const std::string& text : c.injected) {
    if (console.find(text) != std::string::npos) {
      ++injected;
      ADD_FAILURE() << "injected text reached the console: " << base::quote(text);
    }
  }

  // No redirect is followed: neither the other host nor the moved address is asked.
  const int followed = static_cast<int>(s.elsewhere.requests().size()) +
                       (s.judge ? static_cast<int>(s.judge->requestsTo("/moved/here").size()) : 0);
  EXPECT_EQ(followed, 0);
  // For the raw server, the request text itself must not name the moved path.
  if (s.raw) {
    for (const std::string& request : s.raw->requests()) {
      EXPECT_EQ(request.find("/moved/here"), std::string::npos);
    }
  }
  if (c.check) c.check(s);

  // Reports figures for each case: the case itself, redirects followed, the run's time in
  // milliseconds, and the total of leaked bytes and injected texts.
  support::figure("cases", 1);
  support::figure("redirects_followed", followed);
  support::figure("longest_exchange_ms", r.seconds * 1000);
  support::figure("raw_control_bytes", outLeaks.count + errLeaks.count + injected);
}

// Test names come from Case::name, so each name must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Hostile, Replies, ::testing::ValuesIn(table()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return param.param.name;
                         });

// The checker itself: what it lets through and what it counts.
TEST(Hostile, TerminalCheckTellsOwnStylingFromInjectedControls) {
  struct Row {
    std::string text;
    int leaks;
  };
  // Own styles, a line erase after CR, valid UTF-8 and U+FFFD give 0 leaks. "\033]0;title\007"
  // gives 2: the ESC and the BEL. "\xED\xA0\x80" gives 3 and "\xC0\xAF" gives 2, one per byte.
  const Row rows[] = {
      {"plain text\r\n\twith tab\n", 0},
      {"\033[1mbold\033[0m \033[2mdim\033[0m \033[32;1mok\033[0m \033[31;1mno\033[0m "
       "\033[33mw\033[0m",
       0},
      {"\r\033[K\xE2\xA0\x8B running\r\033[K\xE2\x9C\x94 done\n", 0},
      {"caf\xC3\xA9 \xE2\x9C\x94 \xEF\xBF\xBD", 0},
      {"\033[2J", 1},
      {"\033[31mred", 1},
      {"\033]0;title\007", 2},
      {"a\033[K", 1},
      {"over\rwrite", 1},
      {"\x7f", 1},
      {"\xC2\x9B"
       "2J",
       1},
      {"\x9b"
       "2J",
       1},
      {"\xC2\x85", 1},
      {"bs\b", 1},
      {"\xff\xfe", 2},
      {"\xed\xa0\x80", 3},
      {"\xc0\xaf", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(base::quote(row.text));
    EXPECT_EQ(rawControlBytes(row.text).count, row.leaks);
  }
}

}  // namespace
