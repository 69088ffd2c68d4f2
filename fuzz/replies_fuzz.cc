// Arbitrary JSON through every decoder of what the services and the state
// file send back. None may crash or overflow; what a decoder accepts must
// come back the same through its encoder where there is one, and JSON text
// must survive its own encoder.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "account/me.h"
#include "api/client.h"
#include "api/computer.h"
#include "auth/login.h"
#include "computers/lifecycle.h"
#include "computers/list.h"
#include "core/clock.h"
#include "core/json.h"
#include "oauth/device.h"
#include "oauth/discovery.h"
#include "oauth/token.h"
#include "state/state.h"

namespace {

void fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "replies_fuzz: %s %s\n", what, detail.c_str());
  std::abort();
}

// Decoders that read records out of any object they are given.
void decodeRecords(const core::Json& j, std::string_view text) {
  api::Computer c;
  (void)api::decodeComputer(j, c);
  (void)c.Name();
  (void)c.specs();
  (void)computers::decodeList(j);
  (void)computers::logLine(j);
  (void)auth::decodeTeams(j);
  (void)oauth::decodeDiscovery(j);

  if (auto d = oauth::decodeDeviceCodes(j); d.ok()) {
    if (d->interval < 1 || d->interval > 3600 || d->expires_in < 1 || d->expires_in > 24 * 3600)
      fail("device code waits out of bounds");
  }

  // Tokens arrive at any time a clock may show.
  auto now = core::Time(std::chrono::seconds(1765000000));
  if (auto t = oauth::tokenFrom(text, now); t.ok()) {
    if (t->Expiry < now + std::chrono::seconds(60) || t->Expiry > now + oauth::maxTokenLife) fail("token expiry");
  }
  auto refusal = oauth::refusalFrom("400 Bad Request", text);
  if (refusal.Error().find("400 Bad Request") == std::string::npos) fail("refusal lost its status");

  api::apiErr e = api::errorFrom(500, "500 Internal Server Error", text);
  if (e.Message.empty()) fail("API error without a message");
  (void)core::encodeJSON(e.toJSON(), 2);

  if (auto me = account::decodeMe(j); me.ok()) {
    core::Json once = me->toJSON();
    auto again = account::decodeMe(once);
    if (!again.ok()) fail("account record does not decode from its own JSON", again.error().message());
    if (again->toJSON() != once) fail("account record changed on a round trip", core::encodeJSON(once, -1));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "UTC", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // The state file, including its token and remembered connections.
  if (auto st = state::decodeState(text); st.ok()) {
    std::string once = state::encodeState(*st);
    auto again = state::decodeState(once);
    if (!again.ok()) fail("state does not decode from its own file", again.error().message());
    if (state::encodeState(*again) != once) fail("state changed on a round trip", once);
  }

  auto j = core::parseJSON(text);
  if (!j.ok()) return 0;
  for (int indent : {-1, 2}) {
    auto back = core::parseJSON(core::encodeJSON(*j, indent));
    if (!back.ok()) fail("encoded JSON does not parse", back.error().message());
    if (*back != *j) fail("JSON changed on a round trip", core::encodeJSON(*j, -1));
  }

  decodeRecords(*j, text);
  // Records nested one level down, as lists and wrappers carry them.
  if (j->is_object() || j->is_array())
    for (const core::Json& item : *j) decodeRecords(item, core::encodeJSON(item, -1));
  return 0;
}
