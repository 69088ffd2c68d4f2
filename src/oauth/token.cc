/*
 * Sends one form POST to an OAuth token endpoint and turns the reply into a token or an error. The
 * status alone picks the decoder: 200 goes to tokenFrom, anything else to refusalFrom, whose
 * oauthErr is wrapped by failure so that oauthCode can read the code back out later. Both decoders
 * work on plain values and do no network work.
 */
#include "oauth/token.h"

#include <algorithm>

#include "core/json.h"
#include "core/utf8.h"
#include "net/http.h"
#include "oauth/discovery.h"

namespace oauth {

namespace {

std::string trimSpace(std::string s) {
  auto space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && space(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

}  // namespace

// Trimmed because Code and Description may be empty: a bare 502 would otherwise end in the two
// joining spaces.
std::string oauthErr::Error() const { return trimSpace("token: " + Status + " " + Code + " " + Description); }

core::Error failure(const oauthErr& e) { return core::Error::withDetail(e.Error(), e); }

std::string oauthCode(const core::Error& err) {
  const oauthErr* o = core::as<oauthErr>(err);
  return o ? o->Code : "";
}

core::Result<state::Token> tokenRequest(const std::string& endpoint, const net::Form& form, core::Clock& clock) {
  net::Request req;
  req.method = "POST";
  req.url = endpoint;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  req.body = net::encodeForm(form);
  // The refresh holds the state lock across this call: a service that never
  // answers must not stall every other run of the program for good.
  req.timeLimit = std::chrono::seconds(120);
  auto res = net::perform(req);
  if (!res.ok()) return res.error();

  if (res->status != 200) return failure(refusalFrom(res->statusLine, res->body));
  return tokenFrom(res->body, clock.now());
}

oauthErr refusalFrom(const std::string& statusLine, std::string_view body) {
  oauthErr e{statusLine, "", ""};
  auto j = core::parseJSON(body);
  // A body that isn't JSON, such as a proxy's HTML page, leaves both fields empty; the status line
  // still tells what happened.
  if (j.ok()) {
    (void)core::take(*j, "error", e.Code);
    (void)core::take(*j, "error_description", e.Description);
    e.Code = core::excerpt(e.Code, 100);
    e.Description = core::excerpt(e.Description);
  }
  return e;
}

core::Result<state::Token> tokenFrom(std::string_view body, core::Time now) {
  auto j = core::parseJSON(body);
  if (!j.ok()) return j.error();
  if (core::Error e = core::expectObject(*j, "token")) return e;
  state::Token t;
  if (core::Error e = core::take(*j, "access_token", t.AccessToken)) return e;
  if (core::Error e = core::take(*j, "refresh_token", t.RefreshToken)) return e;
  if (core::Error e = core::take(*j, "expires_in", t.ExpiresIn)) return e;
  // take lets an absent field pass, so a reply without the token has to be caught here.
  if (t.AccessToken.empty()) return core::Error("token: no access_token in response");
  // 0 or 30 counts as 60 seconds, and INT64_MAX as maxTokenLife, which keeps the addition from
  // overflowing. ExpiresIn itself keeps the number as sent.
  t.Expiry = now + std::chrono::seconds(std::clamp<int64_t>(t.ExpiresIn, 60, maxTokenLife.count()));
  return t;
}

}  // namespace oauth
