/*
 * Sends one HTTP request to the control API and turns the answer into JSON or an error. do_ checks
 * the path, merges the headers, performs the request and sorts the answer by status; errorFrom and
 * failure then build an error whose fields callers can still read. The base URL is looked up for
 * each request, so a changed environment takes effect at once.
 */
#include "api/client.h"

#include "core/build_config.h"
#include "core/env.h"
#include "core/format.h"
#include "core/json_bytes.h"
#include "core/utf8.h"
#include "net/http.h"

namespace api {

std::string apiErr::Error() const { return core::format("%s (%lld)", Message, static_cast<long long>(Code)); }

core::Json apiErr::toJSON() const {
  core::Json j = core::Json::object();
  j["code"] = Code;
  j["message"] = Message;
  if (!Reason.empty()) j["reason"] = Reason;
  if (Position != 0) j["position"] = Position;
  return j;
}

core::Error failure(const apiErr& e) { return core::Error::withDetail(e.Error(), e); }

std::string apiURL() {
  std::string u = core::getEnv("VELMORANE_API_URL");
  return u.empty() ? std::string(core::build::apiURL) : u;
}

apiErr errorFrom(long status, const std::string& statusLine, std::string_view body) {
  apiErr e;
  e.Code = status;
  bool failed = true;
  if (auto j = core::parseJSON(body); j.ok() && (j->is_object() || j->is_null())) {
    failed = false;
    // The braces read all four fields before the loop looks at any error, so a bad code doesn't
    // keep reason or position from being filled.
    for (core::Error err : {core::take(*j, "code", e.Code), core::take(*j, "message", e.Message),
                            core::take(*j, "reason", e.Reason), core::take(*j, "position", e.Position)})
      if (err) failed = true;
  }
  // One mistyped field costs the message as well: status 502 with a string as code and message m
  // gives "502 Bad Gateway (502)".
  if (failed || e.Message.empty()) e.Message = statusLine;
  // The service's message becomes an error line: a line, whatever it sent.
  e.Message = core::excerpt(e.Message);
  return e;
}

namespace {

// The steps of a path after the fixed ones are IDs from the user or the
// service, sent as written; "." or ".." there would name another path to
// every server and proxy on the way.
core::Error checkIDs(std::string_view path) {
  // Only path steps are judged; a query may hold dots.
  path = path.substr(0, path.find('?'));
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view step = path.substr(0, slash);
    if (step == "." || step == "..") return core::Error(core::format("%s is not a valid ID", core::quote(std::string(step))));
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
  }
  return {};
}

}  // namespace

core::Error do_(const std::string& method, const std::string& path, const Headers& headers,
                const std::optional<core::Json>& body, core::Json* result) {
  if (core::Error bad = checkIDs(path)) return bad;
  net::Request req;
  req.method = method;
  req.url = apiURL() + path;
  if (body) req.body = core::encodeJSON(*body, -1);
  req.timeLimit = timeLimit;

  Headers all{{"Content-Type", "application/json"},
              {"User-Agent", core::format("velmorane-cli/%s", core::build::version)}};
  // Canonical names let a caller's user-agent replace the default entry instead of becoming a
  // second one in the map.
  for (const auto& [name, value] : headers) all[canonicalHeaderKey(name)] = value;
  req.headers.assign(all.begin(), all.end());

  auto resp = net::perform(req);
  if (!resp.ok()) return resp.error();
  // This comes before errorFrom, so the body of a 404 is dropped and callers match the shared
  // error with core::is.
  if (resp->status == 404) return core::errNotFound();
  if (resp->status < 300) {
    if (!result) return {};
    auto j = core::parseJSONBytes(resp->body);
    // Parsed aside first, so *result keeps its old value when the body is broken.
    if (!j.ok()) return j.error();
    *result = std::move(*j);
    return {};
  }
  return failure(errorFrom(resp->status, resp->statusLine, resp->body));
}

}  // namespace api
