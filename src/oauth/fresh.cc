/*
 * Returns an access token with enough time left, refreshing it when needed. A token still good is
 * returned without touching the lock, the disk or the network. Otherwise the saved state is read
 * again under the state lock, and only if that yields no usable token is the refresh token spent
 * and the result saved.
 */
#include "oauth/fresh.h"

#include "oauth/discovery.h"
#include "oauth/settings.h"
#include "oauth/token.h"
#include "net/trace.h"

namespace oauth {

namespace {

bool usable(const state::Token& t, core::Clock& clock) { return t.Expiry - clock.now() > refreshMargin; }

}  // namespace

core::Result<std::string> fresh(state::State& st, core::Clock& clock) {
  if (!st.Token) return core::Error("not signed in; run `velmorane auth login`");
  if (usable(*st.Token, clock)) return st.Token->AccessToken;
  if (st.Token->RefreshToken.empty()) return core::Error("your session expired; run `velmorane auth login`");

  // Held across the reload, the refresh and the save, so that runs needing
  // a refresh at the same moment spend the refresh token once between them.
  if (net::trace::on()) net::trace::line("sign-in: the access token is due; refreshing it");
  auto lock = state::lockState();
  if (!lock.ok()) return lock.error();

  // Only a later expiry is adopted, so an older file can't replace what st holds. A failed load is
  // passed over, and the refresh goes on with st's own token.
  if (auto disk = state::loadState(); disk.ok() && disk->Token && disk->Token->Expiry > st.Token->Expiry) {
    // Taken even if it is itself due, so that the refresh below spends the newer refresh token.
    st.Token = disk->Token;
    if (net::trace::on()) net::trace::line("sign-in: another run saved a newer token; taking it");
    if (usable(*st.Token, clock)) return st.Token->AccessToken;
  }

  auto disc = discover();
  if (!disc.ok()) return disc.error();
  auto tok = tokenRequest(disc->token_endpoint,
                          {{"grant_type", "refresh_token"},
                           {"refresh_token", st.Token->RefreshToken},
                           {"client_id", clientID()},
                           {"resource", resource()}},
                          clock);
  if (!tok.ok())
    return core::Error::wrapping("your session expired (" + tok.error().message() + "); run `velmorane auth login`",
                                 {tok.error()});
  // A reply may leave the refresh token out. The old one must be copied before st.Token is
  // overwritten, or it would be lost.
  if (tok->RefreshToken.empty()) tok->RefreshToken = st.Token->RefreshToken;
  st.Token = *tok;
  if (net::trace::on()) net::trace::line("sign-in: token refreshed");
  if (core::Error e = st.saveLocked()) return e;
  return st.Token->AccessToken;
}

core::Result<std::string> fresh(state::State& st) { return fresh(st, core::realClock()); }

}  // namespace oauth
