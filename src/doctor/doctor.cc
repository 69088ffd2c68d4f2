/*
 * Runs a fixed series of checks and turns them into printed lines or a JSON list, plus an exit
 * code. realProbes ties each check to a real call, runChecks calls the probes in order and passes
 * each verdict to a callback, and doctor prints from that callback. A failed check does not stop
 * the later ones. The first result still matters to the last: the loaded state decides whether the
 * credentials or the free trial is tried.
 */
#include "doctor/doctor.h"

#include "api/client.h"
#include "auth/device_id.h"
#include "cmdkit/output.h"
#include "core/format.h"
#include "core/writer.h"
#include "envd/vm.h"
#include "net/http.h"
#include "net/trace.h"
#include "oauth/discovery.h"
#include "oauth/settings.h"

namespace doctor {

namespace {

// The proxy check waits no longer than this; any answer at all passes it.
constexpr std::chrono::seconds proxyTimeLimit{15};

// An Error that tests true means failure, so ok and the message are both derived from e and a
// passed check carries no message.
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
  // The URL is copied into the closure because p is local to this function, and the probe runs
  // after it has returned.
  p.proxy = [url = p.proxyURL] {
    net::Request req;
    req.url = url;
    req.timeLimit = proxyTimeLimit;
    auto res = net::perform(req);
    return res.ok() ? core::Error() : res.error();
  };
  p.signIn = [issuer = p.issuer] {
    core::Json doc;
    std::string url = issuer + "/.well-known/openid-configuration";
    if (core::Error e = oauth::getJSON(url, doc)) return e;
    // A discovery document is an object; [], null or 42 is something else
    // answering at that address.
    if (!doc.is_object())
      return core::Error(core::format("GET %s: not a discovery document (a JSON %s, not an object)", url,
                                      std::string(doc.type_name())));
    return core::Error();
  };
  p.signedIn = [](state::State& st) { return api::call(st, "GET", "/v2/sandboxes", std::nullopt, nullptr); };
  p.deviceID = [] {
    auto id = auth::deviceID();
    return id.ok() ? core::Error() : id.error();
  };
  return p;
}

std::vector<Check> runChecks(const Probes& p, const std::function<void(const Check&)>& done) {
  std::vector<Check> out;
  auto add = [&](std::string name, const core::Error& e) {
    out.push_back(verdict(std::move(name), e));
    // The reference is good only during the call, as the next push_back may move the elements.
    if (done) done(out.back());
  };
  // Kept for the whole run, since signedIn later takes the loaded state by reference.
  auto loaded = p.loadState();
  add("config readable", loaded.ok() ? core::Error() : loaded.error());
  add("API reachable (" + p.apiURL + ")", p.api());
  add("computer proxy reachable (" + p.proxyURL + ")", p.proxy());
  add("sign-in service reachable (" + p.issuer + ")", p.signIn());
  // Without a readable state there are no credentials to try: only the trial is left.
  if (loaded.ok() && !loaded->signedOut())
    add("signed in", p.signedIn(*loaded));
  else
    add("free trial available on this device", p.deviceID());
  return out;
}

std::string checkLine(const Check& c) {
  return c.ok ? "✓ " + c.name + "\n" : "✗ " + c.name + ": " + core::visible(c.error) + "\n";
}

std::string checksText(const std::vector<Check>& checks) {
  std::string out;
  for (const Check& c : checks) out += checkLine(c);
  return out;
}

int doctor(bool json, const Probes& p, core::Writer& out, core::Writer& notes) {
  std::vector<Check> checks = runChecks(p, [&](const Check& c) {
    // A failed write is ignored, so the exit code speaks only of the checks. With json nothing is
    // printed here, which keeps the output a single document.
    if (!json) (void)out.write(checkLine(c));
  });
  // One failed check is enough for 1, however many others pass.
  int code = 0;
  for (const Check& c : checks)
    if (!c.ok) code = 1;
  if (json) {
    core::Json list = core::Json::array();
    for (const Check& c : checks) list.push_back(c.toJSON());
    (void)cmdkit::writeJSON(out, list);
  } else if (code != 0 && !net::trace::on()) {
    (void)notes.write("To see each request and its answer, run it again with --debug (or VELMORANE_DEBUG=1).\n");
  }
  return code;
}

int doctor(bool json) { return doctor(json, realProbes(), core::stdoutWriter(), core::stderrWriter()); }

}  // namespace doctor
