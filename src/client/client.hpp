#pragma once
// The judge client for one profile: one HTTP exchange per call, the session
// cookies of that profile (kept in a file of their own), and the judge's
// endpoints built on it.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/url.hpp"
#include "client/envelope.hpp"
#include "client/records.hpp"
#include "config/store.hpp"

namespace client {

using base::FormValues;

inline constexpr std::size_t kMaxBody = 4 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kExchangeLimit{30000};

// sessions/<host>_sys.json, or sessions/<host>_cpc<cid>.json for team contests;
// see sessionFileName for the hash and the "_tls" that keep hosts and schemes apart.
std::string sessionFile(const config::Profile& prof, const std::string& home);

class Client {
 public:
  // Loads the profile's cookie file from the sessions folder of `home`; a missing
  // or unusable file means no cookies.
  static base::Result<Client> create(const config::Profile& prof, const std::string& home);

  // One exchange. query and form are each absent or present (a present empty
  // form still sends the form content type and an empty body).
  base::Result<apiResp> call(std::string_view method, std::string_view path,
                             const std::optional<FormValues>& query,
                             const std::optional<FormValues>& form);

  void saveCookies();
  // Drops the cookies and deletes the cookie file, with any copies that killed
  // saves left beside it (a cookie save that fails is ignored anyway, so one under
  // way in another run may lose its copy too); the returned status reports
  // a deletion that failed for another reason than a missing file.
  base::Status forget();

  std::string controller() const;
  std::string actionPath(std::string_view action) const;
  FormValues cidQuery() const;

  base::Result<Info> info(std::int64_t pid);
  base::Result<Solution> solution(std::int64_t sid);
  base::Result<std::string> ceInfo(std::int64_t sid);
  base::Result<apiResp> post(std::string_view action, const FormValues& form);
  base::Result<std::int64_t> submit(std::string_view problem, std::int64_t language,
                                    std::string_view source);
  base::Status loginSystem(std::string_view user, std::string_view password);

  const std::map<std::string, std::string>& cookies() const { return cookies_; }
  const std::string& jarPath() const { return jarPath_; }
  const config::Profile& profile() const { return *prof_; }

  // An exchange gives up as soon as cancelled() returns true (null: never), and
  // fails as one that got no reply.
  void setCancel(bool (*cancelled)()) { cancel_ = cancelled; }

  // Tests only: a shorter limit than the 30 seconds of a real exchange.
  void setLimitForTesting(std::chrono::milliseconds limit) { limit_ = limit; }

 private:
  Client(const config::Profile& prof, std::string jarPath);

  const config::Profile* prof_;
  std::string jarPath_;
  std::map<std::string, std::string> cookies_;
  std::chrono::milliseconds limit_ = kExchangeLimit;
  bool (*cancel_)() = nullptr;
};

inline base::Result<Client> newClient(const config::Profile& prof, const std::string& home) {
  return Client::create(prof, home);
}

}  // namespace client
