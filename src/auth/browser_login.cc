/*
 * Signs in through the browser and returns the token. It discovers the service's endpoints, makes
 * the random values, starts the loopback server, sends the browser to the authorization page, then
 * blocks until the callback answers or time runs out. The code that comes back is exchanged
 * together with the verifier, whose digest went out in the URL.
 */
#include "auth/browser_login.h"

#include "auth/callback.h"
#include "core/format.h"
#include "oauth/browser.h"
#include "oauth/discovery.h"
#include "net/form.h"
#include "oauth/pkce.h"
#include "oauth/settings.h"
#include "oauth/token.h"
#include "net/redact.h"
#include "net/trace.h"

namespace auth {

core::Result<state::Token> browserLogin(core::Writer& err, std::chrono::milliseconds wait) {
  auto disc = oauth::discover();
  if (!disc.ok()) return core::Error::wrap("sign-in service", disc.error());

  auto verifier = oauth::randString();
  if (!verifier.ok()) return verifier.error();
  auto state = oauth::randString();
  if (!state.ok()) return state.error();

  // The server has to listen before the URL is built: the redirect URI carries the port, which the
  // system picks in listen(). Each return from here on stops the server through its destructor.
  CallbackServer callback(*state);
  if (core::Error e = callback.listen()) return e;
  std::string redirect = callback.redirectURI();
  if (net::trace::on()) net::trace::linef("sign-in: waiting for the browser's answer at %s", redirect);

  std::string url = disc->authorization_endpoint + "?" +
                    net::encodeForm({{"response_type", "code"},
                                       {"client_id", oauth::clientID()},
                                       {"redirect_uri", redirect},
                                       {"scope", oauth::scope},
                                       {"state", *state},
                                       {"code_challenge", oauth::codeChallenge(*verifier)},
                                       {"code_challenge_method", "S256"},
                                       {"resource", oauth::resource()}});
  (void)err.write(core::format("Opening your browser to sign in...\nIf it doesn't open, visit:\n  %s\n\n", url));
  // The printed URL is the way in when no browser opens.
  core::Error opened = oauth::browserOpener(url);
  // opened is only traced, never returned, so a failed start still leads to the wait.
  if (net::trace::on())
    net::trace::linef("sign-in: opening the browser at %s: %s", net::traceURL(url),
                      opened ? opened.message() : std::string("started"));

  auto got = callback.wait(wait);
  if (!got) return core::Error("timed out waiting for sign-in");
  if (got->err) return got->err;
  if (net::trace::on()) net::trace::line("sign-in: the browser came back with a code; exchanging it for a token");

  // redirect_uri repeats the value from the authorization request, since OAuth has the service
  // compare the two, and the plain verifier lets it recompute the challenge.
  return oauth::tokenRequest(disc->token_endpoint, {{"grant_type", "authorization_code"},
                                                    {"code", got->code},
                                                    {"redirect_uri", redirect},
                                                    {"client_id", oauth::clientID()},
                                                    {"code_verifier", *verifier},
                                                    {"resource", oauth::resource()}});
}

}  // namespace auth
