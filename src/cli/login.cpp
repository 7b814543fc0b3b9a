/*
 * Brings a profile's session to one that may act in the contest. logIn asks the judge who the
 * session is; with no identity it prompts for an account (team contests try passwordless entry
 * first), and a contest profile whose identity has not joined but needs a password is then asked
 * for the contest password. The session counts as usable when an identity is present and has
 * joined or needs no password. cmdLogin and ensureLogin both reach logIn, the latter on the
 * caller's own client so the new session stays with it, and cmdLogout only forgets the stored
 * session. Forms that carried a password are wiped after their post, and a guard wipes the stack
 * as logIn returns.
 */
#include "cli/login.hpp"

#include "base/secret.hpp"
#include "base/text.hpp"
#include "cli/console.hpp"
#include "cli/display.hpp"

namespace cli {
namespace {

// The same rule logIn uses for admitted: an identity that has not joined, in a contest that asks a
// password, is not usable, so ensureLogin goes on to log in.
bool usable(const client::Info& info) {
  return info.identity && (info.identity->joined || !info.needPassword);
}

void printLoggedIn(const client::Identity& identity) {
  print(green("✔ ") + "logged in as " + whoLine(identity) + "\n");
}

// A team contest: passwordless entry first, then the team's id and password.
base::Status teamLogin(client::Client& c) {
  // An empty form: success alone is enough to end the team login without any prompt.
  auto passwordless = c.post("contest_auth_passwordless_ajax", {});
  if (passwordless) {
    print(green("✔ ") + "logged in without password (this computer's IP is registered)\n");
    return base::ok();
  }
  // Not an error: the judge's reason is shown, made terminal-safe, and the prompts follow.
  print(dim("  passwordless login not available: " +
            base::terminalSafe(passwordless.error().message)) +
        "\n");
  // A failed or cancelled prompt ends the login before anything is posted.
  auto team = ask("  team id: ");
  if (!team) return team.error();
  auto password = askSecret("  password: ");
  if (!password) return password.error();
  client::FormValues form;
  form["team_id"].push_back(*team);
  form["password"].emplace_back(password->view());
  auto reply = c.post("contest_auth_ajax", form);
  // Runs whether the post succeeded or not, so the copied password never outlives this call.
  base::wipe(form);
  return reply.status();
}

base::Status userLogin(client::Client& c) {
  auto user = ask("  user id: ");
  if (!user) return user.error();
  auto password = askSecret("  password: ");
  if (!password) return password.error();
  return c.loginSystem(*user, password->view());
}

// Wipes the stack below the login flow as it ends, on every way out: the frames
// that read and sent a password lie there.
struct WipeStackAfter {
  WipeStackAfter() = default;
  ~WipeStackAfter() { base::wipeStackBelow(); }
  WipeStackAfter(const WipeStackAfter&) = delete;
  WipeStackAfter& operator=(const WipeStackAfter&) = delete;
};

// Logs in on the given client, which keeps the session: a judge that issues a
// new cookie at login finds the caller logged in.
base::Status logIn(client::Client& c, const config::Profile& profile, bool forced) {
  // Declared first, so it is destroyed last: the wipe runs after every other local of logIn is
  // gone, on each return.
  WipeStackAfter wipeStack;
  auto first = c.info(0);
  if (!first) return first.error();
  bool present = first->identity.has_value();
  const bool admitted = present && (first->identity->joined || !first->needPassword);

  if (present && admitted && !forced) {
    printLoggedIn(*first->identity);
    return base::ok();
  }
  // Forced login drops the session and treats it as absent, so the account prompts run again.
  if (present && admitted && forced) {
    // A cookie file that cannot be deleted is replaced by the login's own cookies.
    (void)c.forget();
    present = false;
  }
  // A session with an identity that is not admitted keeps present true and skips the account
  // prompts; only the contest password below can still help it.
  if (!present) {
    auto err = profile.kind == config::Kind::Cpc ? teamLogin(c) : userLogin(c);
    if (err) return err;
  }

  // Asked again because the login may have changed the session; the checks below go by this
  // answer.
  auto last = c.info(0);
  if (!last) return last.error();
  // Only a contest profile gets the contest password prompt, and only when the judge says this
  // identity has not joined and needs one.
  if (profile.kind == config::Kind::Contest && last->identity && !last->identity->joined &&
      last->needPassword) {
    auto pass = askSecret("  contest password: ");
    if (!pass) return pass.error();
    client::FormValues form;
    form["contest_pass"].emplace_back(pass->view());
    auto reply = c.post("contest_auth_ajax", form);
    base::wipe(form);
    if (!reply) return reply.error();
    last = c.info(0);
    if (!last) return last.error();
  }

  // Still no identity after the prompts means the judge did not accept the credentials as a
  // session.
  if (!last->identity) return base::Error("login did not take effect");
  if (!last->identity->joined) {
    return base::Error("logged in as " + base::terminalSafe(last->identity->id) +
                       ", but this account has no access to the contest");
  }
  printLoggedIn(*last->identity);
  return base::ok();
}

}  // namespace

// A fresh client from the profile and home, so the login here does not depend on any other
// command's client.
base::Status cmdLogin(const std::string& home, const config::Profile& profile, bool forced) {
  auto made = client::newClient(profile, home);
  if (!made) return made.error();
  return logIn(*made, profile, forced);
}

// The result of the second query is returned without a usability check; callers look at the
// identity themselves.
base::Result<client::Info> ensureLogin(const config::Profile& profile, client::Client& caller,
                                       std::int64_t pid) {
  auto info = caller.info(pid);
  if (!info) return info.error();
  if (usable(*info)) return info;
  if (auto err = logIn(caller, profile, false)) return *err;
  return caller.info(pid);
}

// Only the local session is dropped; the profile itself is left as it is.
base::Status cmdLogout(const std::string& home, config::Profile& profile) {
  auto made = client::newClient(profile, home);
  if (!made) return made.error();
  if (auto err = made->forget()) return err;
  print("session forgotten for " + base::terminalSafe(profile.name) + "\n");
  return base::ok();
}

}  // namespace cli
