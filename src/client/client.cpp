#include "client/client.hpp"

#include <utility>

#include "base/files.hpp"
#include "base/fs.hpp"
#include "base/secret.hpp"
#include "base/text.hpp"
#include "client/cookies.hpp"
#include "client/transport.hpp"

namespace client {

Client::Client(const config::Profile& prof, std::string jarPath)
    : prof_(&prof), jarPath_(std::move(jarPath)) {}

base::Result<Client> Client::create(const config::Profile& prof, const std::string& home) {
  std::string jar = sessionFile(prof, home);
  adoptSharedSession(prof, jar);
  Client c(prof, std::move(jar));
  c.cookies_ = readCookieFile(c.jarPath_);
  return c;
}

base::Result<apiResp> Client::call(std::string_view method, std::string_view path,
                                   const std::optional<FormValues>& query,
                                   const std::optional<FormValues>& form) {
  const std::string& server = prof_->server;
  std::string url = server + base::escapeRequestTarget(path);
  if (query && !query->empty()) url += "?" + base::formEncode(*query);
  if (auto err = transport::checkUrl(url)) return base::Error(err->message, &kTransportFailure);

  transport::Request request;
  request.method = method;
  request.url = url;
  request.limit = limit_;
  request.cancelled = cancel_;
  request.headers = {
      "Accept: application/json", "X-Requested-With: XMLHttpRequest",       "Origin: " + server,
      "Referer: " + url,          "User-Agent: tarnwick/" TARNWICK_VERSION,
  };
  if (form) {
    request.headers.emplace_back("Content-Type: application/x-www-form-urlencoded; charset=UTF-8");
    // Written in place and wiped once sent: a form may carry a password.
    base::formEncodeInto(request.body.emplace(), *form);
  }
  if (!cookies_.empty()) request.headers.push_back("Cookie: " + cookieHeader(cookies_));

  auto reply = transport::exchange(request, kMaxBody);
  if (request.body) base::wipe(*request.body);
  if (!reply) {
    // The server comes from a file, and the transport's text may repeat its host.
    return base::Error("cannot reach " + base::terminalSafe(server) + ": " +
                           base::terminalSafe(reply.error().message),
                       &kTransportFailure);
  }

  if (applySetCookies(cookies_, reply->setCookies)) saveCookies();
  if (reply->status >= 300 && reply->status <= 399) {
    return base::Error("permission denied or not logged in (server redirected)", &kRedirected);
  }
  // The body goes back to the system as it is read, so a large reply is held once:
  // as text at first, then more and more as the values read from it.
  base::PageBuffer& body = reply->body;
  auto env = parseEnvelope(body.view(), [&body](std::size_t read) { body.release(read); });
  if (!env) {
    return base::Error("unexpected response from server (HTTP " + std::to_string(reply->status) +
                           "); is the address right and the OJ new enough?",
                       &kNotEnvelope);
  }
  // The message ends up on the console, in errors and success lines alike, so it
  // loses any terminal control sequence here, once.
  env->msg = base::terminalSafe(cleanMsg(env->msg));
  return env;
}

void Client::saveCookies() { writeCookieFile(jarPath_, cookies_); }

base::Status Client::forget() {
  cookies_.clear();
  // A save killed half-way left a copy of the session beside the file; it goes too.
  base::removeStaleTemporaries(jarPath_);
  return base::removeFile(jarPath_);
}

std::string Client::controller() const {
  return prof_->kind == config::Kind::Problemset ? "problemset" : "contest";
}

std::string Client::actionPath(std::string_view action) const {
  return "/" + prof_->module + "/" + controller() + "/" + std::string(action);
}

FormValues Client::cidQuery() const {
  FormValues query;
  if (prof_->cid > 0) query["cid"] = {std::to_string(prof_->cid)};
  return query;
}

base::Result<Info> Client::info(std::int64_t pid) {
  FormValues query = cidQuery();
  if (pid > 0) query["pid"] = {std::to_string(pid)};
  return decode<Info>(call("GET", actionPath("cli_info_ajax"), query, std::nullopt));
}

base::Result<Solution> Client::solution(std::int64_t sid) {
  FormValues query = cidQuery();
  query["sid"] = {std::to_string(sid)};
  return decode<Solution>(call("GET", actionPath("cli_solution_ajax"), query, std::nullopt));
}

base::Result<std::string> Client::ceInfo(std::int64_t sid) {
  // Problem-set runs keep their compile details under the module's status pages.
  const std::string path = prof_->kind == config::Kind::Problemset
                               ? "/" + prof_->module + "/status/resdetail_ajax"
                               : actionPath("resdetail_ajax");
  const FormValues form = {{"solution_id", {std::to_string(sid)}}};
  auto d = decode<detail>(call("POST", path, cidQuery(), form));
  if (!d) return d.error();
  return detailText(*d);
}

base::Result<apiResp> Client::post(std::string_view action, const FormValues& form) {
  auto reply = call("POST", actionPath(action), cidQuery(), form);
  if (!reply) return reply;
  if (!reply->ok()) return refusal(*reply);
  return reply;
}

base::Result<std::int64_t> Client::submit(std::string_view problem, std::int64_t language,
                                          std::string_view source) {
  const FormValues form = {{"pid", {std::string(problem)}},
                           {"language", {std::to_string(language)}},
                           {"source", {std::string(source)}}};
  auto reply = post("submit_ajax", form);
  if (!reply) return reply.error();
  return submittedRun(reply->data);
}

base::Status Client::loginSystem(std::string_view user, std::string_view password) {
  // The user login lives in the main module whatever the profile.
  FormValues form;
  form["user_id"].emplace_back(user);
  // Made in place, not copied from a list, so the one copy is wiped below.
  form["password"].emplace_back(password);
  const std::string path = "/" + std::string(config::kMainModule) + "/user/login_ajax";
  auto reply = call("POST", path, std::nullopt, form);
  base::wipe(form);
  if (!reply) return reply.error();
  if (!reply->ok()) return refusal(*reply);
  return base::ok();
}

}  // namespace client
