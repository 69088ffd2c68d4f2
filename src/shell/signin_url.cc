#include "shell/signin_url.h"

#include <algorithm>
#include <charconv>

#include "core/build_config.h"

namespace shell {

const std::vector<std::string>& handoverDomains() {
  static const std::vector<std::string> domains = [] {
    std::vector<std::string> out;
    std::string_view rest = core::build::signinHosts;
    while (!rest.empty()) {
      size_t sep = rest.find_first_of(";,");
      std::string_view d = rest.substr(0, sep);
      rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
      while (!d.empty() && d.front() == ' ') d.remove_prefix(1);
      while (!d.empty() && d.back() == ' ') d.remove_suffix(1);
      if (!d.empty()) out.emplace_back(d);
    }
    return out;
  }();
  return domains;
}

const std::string& vaultHost() {
  static const std::string host = core::build::vaultHost;
  return host;
}

bool isSignInHost(std::string_view host) {
  if (host.empty()) return false;
  if (host == vaultHost()) return true;
  // The hosts themselves only: a whole domain would let a program in the
  // computer open any page under it, user content included.
  return std::find(handoverDomains().begin(), handoverDomains().end(), host) != handoverDomains().end();
}

bool isVaultRequestID(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool allowedHandoverURL(const URL& url) {
  if (url.scheme != "https" || url.hasUser) return false;
  std::string port = url.port();
  if (!port.empty() && port != "443") return false;
  std::string host = url.hostname();
  if (!isSignInHost(host)) return false;
  if (host != vaultHost()) return true;

  // The vault site only ever gets its own approval page, so nothing a program
  // inside the computer writes can steer the browser anywhere else on it.
  if (url.host != vaultHost() && url.host != vaultHost() + ":443") return false;
  if (url.path != "" && url.path != "/") return false;
  if (url.hasQuery) return false;
  if (!url.fragment.empty()) {
    std::string_view f = url.fragment;
    if (!f.starts_with("request=") || !isVaultRequestID(f.substr(8))) return false;
  }
  return true;
}

int callbackPort(const URL& url) {
  if (url.hostname() == vaultHost()) return 0;
  auto redirect = parseURL(url.queryValue("redirect_uri"));
  if (!redirect || redirect->scheme != "http") return 0;
  std::string host = redirect->hostname();
  if (host != "localhost" && host != "127.0.0.1") return 0;
  std::string port = redirect->port();
  int n = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  if (ec != std::errc() || end != port.data() + port.size()) return 0;
  // Not a port a listener could take, or one of the system's own: a link
  // from the computer must not make this machine serve one of those.
  if (n < 1024 || n > 65535) return 0;
  return n;
}

std::string vaultApprovalURL(std::string_view id) {
  std::string root = "https://" + vaultHost() + "/";
  if (isVaultRequestID(id)) return root + "#request=" + std::string(id);
  return root;
}

}  // namespace shell
