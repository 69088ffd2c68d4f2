/*
 * Sends vault requests by one of two routes and returns the decoded reply. When the control URL is
 * set in the environment, the request goes to the host control at that address; otherwise it goes
 * through the API client under the computer's ID. Both the URL and the ID are checked before they
 * become part of a request address.
 */
#include "vault/access.h"

#include <algorithm>
#include <chrono>

#include "api/client.h"
#include "cmdkit/output.h"
#include "core/env.h"
#include "net/http.h"
#include "shell/url.h"

namespace vault {

namespace {

constexpr const char* controlVar = "VELMORANE_VAULT_CONTROL_URL";
constexpr size_t maxReply = size_t{1} << 20;

// Sets out only on success. Transport details are dropped in favour of a few fixed messages, so
// callers see neither the address nor the network error.
core::Error hostControl(const std::string& base, const std::string& method, const std::optional<core::Json>& body,
                        core::Json& out) {
  if (!validControlURL(base)) return core::Error("invalid host control configuration");
  net::Request req;
  req.method = method;
  req.url = base + "/requests";
  req.headers = {{"Content-Type", "application/json"}};
  // Without a body the JSON text null is sent, so the content is valid JSON either way.
  req.body = body ? core::encodeJSON(*body, -1) : "null";
  req.timeLimit = std::chrono::seconds(10);
  // A redirect answer is the answer: the host control has nowhere else to send us.
  req.followRedirects = false;
  req.maxBody = maxReply;
  // The host control is on the computer's own network: never through a
  // proxy the environment names, and no connection kept for later.
  req.proxy = "";
  req.ownConnection = true;
  auto resp = net::perform(req);
  if (!resp.ok()) {
    // A reply over the limit of 1 MiB means the host did answer, so it is reported as a bad
    // response and not as unavailable.
    const auto* f = core::as<net::Failure>(resp.error());
    if (f && f->bodyTooLarge) return core::Error("invalid vault response");
    return core::Error("vault host control unavailable");
  }
  // Redirects aren't followed, so a 302 ends up here too and counts as denied.
  if (resp->status > 299) return core::Error("vault request denied; check the computer and requested scope");
  auto decoded = core::parseJSON(resp->body);
  if (!decoded.ok()) return core::Error("invalid vault response");
  out = std::move(decoded.value());
  return {};
}

}  // namespace

core::Error printReply(const core::Json& reply) {
  // Through the unordered form, whose objects keep their members sorted.
  return cmdkit::printJSON(core::Json(nlohmann::json(reply)));
}

bool insideVaultComputer() { return core::envSet(controlVar); }

// The path has to match exactly, without even a trailing slash, because hostControl appends
// "/requests" to the text as given. A query or fragment would swallow that suffix.
bool validControlURL(std::string_view url) {
  auto u = shell::parseURL(url);
  return u && u->scheme == "http" && u->hasAuthority && !u->hasUser && !u->hasQuery && !u->hasFragment &&
         u->path == "/_velmorane/v1";
}

// The ID is joined to the API path without escaping, so slashes, dots and percent signs are
// refused: "a/b" would add a path step.
bool validComputerID(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

core::Error vaultAccess(state::State& st, const std::string& method, const std::string& computerID,
                        const std::optional<core::Json>& body, core::Json& out) {
  // The environment decides first. On this route computerID is neither needed nor checked, and st
  // is not used.
  if (std::string base = core::getEnv(controlVar); !base.empty()) return hostControl(base, method, body, out);
  if (computerID.empty()) return core::Error("computer ID required outside a vault-enabled computer");
  if (!validComputerID(computerID)) return core::Error("invalid computer ID");
  return api::call(st, method, "/v1/vault/requests/" + computerID, body, &out);
}

}  // namespace vault
