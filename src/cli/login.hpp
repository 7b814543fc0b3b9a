#pragma once
// Bringing a profile's stored session to one that may act in the contest: user
// and team accounts, passwordless team entry and contest passwords.

#include <cstdint>

#include "base/result.hpp"
#include "client/client.hpp"
#include "config/store.hpp"

namespace cli {

// The login command passes forced = true: a usable session is forgotten first.
base::Status cmdLogin(const std::string& home, const config::Profile& profile, bool forced);

// The judge's information for the caller's client, logging in first when the
// session is not usable. The identity is not checked here; callers do that.
base::Result<client::Info> ensureLogin(const config::Profile& profile, client::Client& caller,
                                       std::int64_t pid);

// Forgets the profile's session on this computer; nothing is sent to the judge.
base::Status cmdLogout(const std::string& home, config::Profile& profile);

}  // namespace cli
