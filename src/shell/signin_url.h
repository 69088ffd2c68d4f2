#pragma once
// Which links from inside a computer may be opened in the local browser,
// where a sign-in link expects its answer, and the vault approval page.
#include <string>
#include <string_view>
#include <vector>

#include "shell/url.h"

namespace shell {

// The sign-in hosts fixed at build time.
const std::vector<std::string>& handoverDomains();
// The vault site's host fixed at build time.
const std::string& vaultHost();

// The vault site host or a listed sign-in host; exact bytes, letter case
// included.
bool isSignInHost(std::string_view host);

bool allowedHandoverURL(const URL& url);

// The loopback port a sign-in link's redirect_uri points at, or 0; never
// one below 1024.
int callbackPort(const URL& url);

// 32 lowercase hexadecimal digits.
bool isVaultRequestID(std::string_view id);

// The vault site's root URL, with "#request=<id>" when id is well formed.
std::string vaultApprovalURL(std::string_view id);

}  // namespace shell
