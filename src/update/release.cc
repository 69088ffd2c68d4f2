#include "update/release.h"

#include "core/build_config.h"
#include "core/env.h"
#include "core/format.h"
#include "core/json.h"
#include "core/utf8.h"
#include "net/http.h"
#include "platform/executable.h"

namespace update {

using core::Error;

std::string dlURL() {
  std::string url = core::getEnv("VELMORANE_DL_URL");
  return url.empty() ? core::build::dlURL : url;
}

std::string assetName() {
  // The platform the build was made for, as `version --json` reports it and
  // the release tree names its assets.
  return core::format("velmorane-%s%s", core::build::platform, platform::executableSuffix());
}

core::Result<std::string> fetch(const std::string& url, std::chrono::milliseconds timeout, size_t limit) {
  net::Request req;
  req.url = url;
  req.timeLimit = timeout;
  req.maxBody = limit;
  req.cutAtMaxBody = true;
  // Releases may be served from another host; nothing here is a secret.
  req.carriesCredentials = false;
  auto resp = net::perform(req);
  if (!resp.ok()) return resp.error();
  if (resp->status != 200) return Error(core::format("%s: %s", url, resp->statusLine));
  return std::move(resp->body);
}

namespace {

// The latest version goes into URLs and onto the terminal: a version text
// ("0.2.0", "1.0.0-rc.1"), never a path step or a control character.
bool plainVersion(std::string_view v) {
  if (v.empty() || v.size() > 64 || v[0] == '.' || v.find("..") != std::string_view::npos) return false;
  for (char c : v)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+'))
      return false;
  return true;
}

}  // namespace

core::Result<Release> decodeRelease(std::string_view text) {
  auto parsed = core::parseJSON(text);
  if (!parsed.ok()) return parsed.error();
  Release r;
  if (Error e = core::expectObject(parsed.value(), "release")) return e;
  if (Error e = core::take(parsed.value(), "latest", r.latest)) return e;
  if (Error e = core::take(parsed.value(), "minimum", r.minimum)) return e;
  if (r.latest.empty()) return Error("version.json names no latest release");
  if (!plainVersion(r.latest)) return Error(core::format("version.json names no valid latest release: %s", core::quote(core::excerpt(r.latest, 100))));
  return r;
}

core::Result<Release> latestRelease(std::chrono::milliseconds timeout) {
  auto body = fetch(dlURL() + "/version.json", timeout, 65536);
  if (!body.ok()) return body.error();
  return decodeRelease(body.value());
}

}  // namespace update
