// The home-folder seam on Windows: the roaming application-data folder, which
// follows a user from machine to machine in a domain, as the program's
// configuration should. Read through the wide calls so that a name outside ASCII
// arrives whole.

#include "config/home.hpp"

#include <shlobj.h>
#include <windows.h>

#include "base/wide.hpp"

namespace config {

std::optional<std::string> environmentHome() {
  const DWORD size = ::GetEnvironmentVariableW(L"TARNWICK_HOME", nullptr, 0);
  if (size <= 1) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD n = ::GetEnvironmentVariableW(L"TARNWICK_HOME", value.data(), size);
  if (n == 0 || n >= size) return std::nullopt;
  value.resize(n);
  return base::narrow(value);
}

base::Result<std::string> platformConfigDir() {
  PWSTR folder = nullptr;
  const HRESULT hr =
      ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  if (FAILED(hr) || !folder) {
    ::CoTaskMemFree(folder);
    return base::Error("the roaming application data folder is unknown; set TARNWICK_HOME");
  }
  std::string dir = base::narrow(folder);
  ::CoTaskMemFree(folder);
  return dir;
}

}  // namespace config
