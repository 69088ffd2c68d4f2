/*
 * Signs in with the device grant: discovery gives the endpoints, one POST fetches the codes, the
 * user is told where to enter theirs, and the token endpoint is polled until it grants, refuses or
 * the lifetime runs out. Decoding bounds the service's numbers before the loop relies on them. The
 * pauses and the deadline use the clock passed in, so a fake one can run the whole loop without
 * real waiting.
 */
#include "oauth/device.h"

#include <algorithm>

#include "core/format.h"
#include "core/json.h"
#include "net/http.h"
#include "oauth/discovery.h"
#include "oauth/settings.h"
#include "oauth/token.h"
#include "net/trace.h"

namespace oauth {

namespace {

core::Result<DeviceCodes> requestCodes(const std::string& endpoint) {
  net::Request req;
  req.method = "POST";
  req.url = endpoint;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  req.body = net::encodeForm({{"client_id", clientID()}, {"scope", scope}, {"resource", resource()}});
  req.timeLimit = std::chrono::seconds(120);
  auto res = net::perform(req);
  if (!res.ok()) return res.error();
  // The error carries the status line alone, without the body's OAuth code: a 400 gives "sign-in
  // service: 400 Bad Request".
  if (res->status != 200) return core::Error("sign-in service: " + res->statusLine);
  auto j = core::parseJSON(res->body);
  if (!j.ok()) return j.error();
  return decodeDeviceCodes(*j);
}

}  // namespace

core::Result<DeviceCodes> decodeDeviceCodes(const core::Json& j) {
  if (core::Error e = core::expectObject(j, "device authorization")) return e;
  DeviceCodes d;
  for (auto [key, field] : {std::pair{"device_code", &d.device_code},
                            {"user_code", &d.user_code},
                            {"verification_uri", &d.verification_uri}})
    if (core::Error e = core::take(j, key, *field)) return e;
  if (core::Error e = core::take(j, "expires_in", d.expires_in)) return e;
  if (core::Error e = core::take(j, "interval", d.interval)) return e;
  // Waits stay sane whatever the service states: no polling without a
  // pause, and no deadline past what a time point holds.
  if (d.interval <= 0) d.interval = 5;
  if (d.expires_in <= 0) d.expires_in = 900;
  // The type is named because the literals are ints and the fields int64_t, which std::min can't
  // deduce together.
  d.interval = std::min<int64_t>(d.interval, 3600);
  d.expires_in = std::min<int64_t>(d.expires_in, 24 * 3600);
  return d;
}

core::Result<state::Token> deviceLogin(core::Clock& clock, core::Writer& err) {
  auto disc = discover();
  if (!disc.ok()) return core::Error::wrap("sign-in service", disc.error());
  if (disc->device_authorization_endpoint.empty())
    return core::Error(
        "the sign-in service doesn't support code sign-in; run `velmorane auth login` on a machine with a browser");

  auto codes = requestCodes(disc->device_authorization_endpoint);
  if (!codes.ok()) return codes.error();

  (void)err.write(core::format("To sign in, open %s on any device and enter:\n\n    %s\n\nWaiting...\n",
                               codes->verification_uri, codes->user_code));

  std::chrono::seconds interval(codes->interval);
  if (net::trace::on())
    net::trace::linef("sign-in: device code issued; polling every %lld s for up to %lld s",
                      static_cast<long long>(codes->interval), static_cast<long long>(codes->expires_in));
  // The lifetime is counted from here, after the codes have arrived and been shown.
  auto deadline = clock.now() + std::chrono::seconds(codes->expires_in);
  // The check precedes the sleep, so the last poll may come up to one interval after the deadline.
  // With 10 s and 5 s the polls fall at 5 and 10.
  while (clock.now() < deadline) {
    clock.sleep(interval);
    auto tok = tokenRequest(disc->token_endpoint,
                            {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                             {"device_code", codes->device_code},
                             {"client_id", clientID()},
                             {"resource", resource()}},
                            clock);
    if (tok.ok()) return tok;
    std::string code = oauthCode(tok.error());
    if (net::trace::on()) net::trace::linef("sign-in: poll answered %s", code.empty() ? tok.error().message() : code);
    if (code == "authorization_pending") continue;
    // The longer pause stays for the rest of the loop and adds up: from 5 s, two of these answers
    // make it 15 s.
    if (code == "slow_down") {
      interval += std::chrono::seconds(5);
      continue;
    }
    if (code == "access_denied") return core::Error("sign-in was cancelled");
    // An error that carries no OAuth code ends up here too, so such a poll is not tried again.
    return tok.error();
  }
  return core::Error("the code expired; run `velmorane auth login` again");
}

}  // namespace oauth
