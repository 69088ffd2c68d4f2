/*
 * Gives signInOpener its two actions: forwarding into a copy of computer, and whatever
 * browserOpener holds when a link comes.
 */
#include "shell/sign_in.h"

#include "oauth/browser.h"
#include "shell/forward.h"
#include "shell/signin_opener.h"

namespace shell {

Handover::Open signIn(core::Writer& out, const api::Computer& computer) {
  return signInOpener(
      out, [computer](int port) { return forwardPort(computer, port); },
      [](const std::string& url) { return oauth::browserOpener(url); });
}

}  // namespace shell
