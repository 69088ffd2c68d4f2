#include "doctor/doctor.h"

#include "api/client.h"
#include "auth/device_id.h"
#include "cmdkit/output.h"
#include "core/writer.h"
#include "envd/vm.h"
#include "net/http.h"
#include "oauth/discovery.h"
#include "oauth/settings.h"

namespace doctor {

namespace {

// The proxy check waits no longer than this; any answer at all passes it.
constexpr std::chrono::seconds proxyTimeLimit{15};

Check verdict(std::string name, const core::Error& e) {
  return {std::move(name), !e, e ? e.message() : ""};
}

}  // namespace

core::Json Check::toJSON() const {
  core::Json j{{"name", name}, {"ok", ok}};
  if (!error.empty()) j["error"] = error;
  return j;
}

Probes realProbes() {
  Probes p;
  p.apiURL = api::apiURL();
  p.proxyURL = envd::sandboxURL();
  p.issuer = oauth::issuer();
  p.loadState = [] { return state::loadState(); };
  p.api = [] { return api::do_("GET", "/health", {}, std::nullopt, nullptr); };
  p.proxy = [url = p.proxyURL] {
    net::Request req;
    req.url = url;
    req.timeLimit = proxyTimeLimit;
    auto res = net::perform(req);
    return res.ok() ? core::Error() : res.error();
  };
  p.signIn = [issuer = p.issuer] {
    core::Json doc;
    return oauth::getJSON(issuer + "/.well-known/openid-configuration", doc);
  };
  p.signedIn = [](state::State& st) { return api::call(st, "GET", "/v2/sandboxes", std::nullopt, nullptr); };
  p.deviceID = [] {
    auto id = auth::deviceID();
    return id.ok() ? core::Error() : id.error();
  };
  return p;
}

std::vector<Check> runChecks(const Probes& p) {
  std::vector<Check> out;
  auto loaded = p.loadState();
  out.push_back(verdict("config readable", loaded.ok() ? core::Error() : loaded.error()));
  out.push_back(verdict("API reachable (" + p.apiURL + ")", p.api()));
  out.push_back(verdict("computer proxy reachable (" + p.proxyURL + ")", p.proxy()));
  out.push_back(verdict("sign-in service reachable (" + p.issuer + ")", p.signIn()));
  // Without a readable state there are no credentials to try: only the trial is left.
  if (loaded.ok() && !loaded->signedOut())
    out.push_back(verdict("signed in", p.signedIn(*loaded)));
  else
    out.push_back(verdict("free trial available on this device", p.deviceID()));
  return out;
}

std::string checksText(const std::vector<Check>& checks) {
  std::string out;
  for (const Check& c : checks) out += c.ok ? "✓ " + c.name + "\n" : "✗ " + c.name + ": " + c.error + "\n";
  return out;
}

int doctor(bool json) {
  std::vector<Check> checks = runChecks(realProbes());
  int code = 0;
  for (const Check& c : checks)
    if (!c.ok) code = 1;
  if (json) {
    core::Json list = core::Json::array();
    for (const Check& c : checks) list.push_back(c.toJSON());
    (void)cmdkit::printJSON(list);
  } else {
    (void)core::stdoutWriter().write(checksText(checks));
  }
  return code;
}

}  // namespace doctor
