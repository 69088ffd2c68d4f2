/*
 * Makes one approved HTTPS call from inside a vault computer and writes the reply's body to
 * standard output. callCmd fetches the grants, picks a usable one by ID and checks the method and
 * path against it, all before it reads standard input or contacts the target. The request then
 * carries the grant's headers and goes through the grant's proxy. When the call fails, the user
 * gets a short fixed message without the remote's body or the transport's details.
 */
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "api/client.h"
#include "core/build_config.h"
#include "core/writer.h"
#include "net/http.h"
#include "shell/url.h"
#include "vault/access.h"
#include "vault/grant.h"
#include "vault/vault_cmd.h"

namespace vault {

namespace {

constexpr size_t maxRequestBody = size_t{4} << 20;
constexpr size_t maxReplyBody = size_t{5} << 20;

// All of fd, or an error once it holds more than limit bytes.
core::Result<std::string> readLimited(int fd, size_t limit) {
  std::string body;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Error("request body too large");
    }
    if (n == 0) return body;
    body.append(buf, static_cast<size_t>(n));
    // Checked after each chunk, so the buffer passes the limit by 64 KiB at most. A body of
    // exactly limit bytes is accepted.
    if (body.size() > limit) return core::Error("request body too large");
  }
}

// A proxy we can hand to the HTTP layer as it is.
bool validProxy(const std::string& proxy) {
  auto u = shell::parseURL(proxy);
  if (!u || !u->hasAuthority || u->hostname().empty()) return false;
  return u->scheme == "http" || u->scheme == "https" || u->scheme == "socks5" || u->scheme == "socks5h";
}

bool hasBody(const std::string& method) { return method == "POST" || method == "PUT" || method == "PATCH"; }

// Headers the HTTP layer owns: taking them from a grant would let it
// reframe the request.
bool framingHeader(const std::string& canonical) {
  // Matches canonical spelling only, so callers pass the name through api::canonicalHeaderKey
  // first.
  return canonical == "Host" || canonical == "Content-Length" || canonical == "Transfer-Encoding" ||
         canonical == "Trailer" || canonical == "Connection";
}

}  // namespace

core::Error callCmd(state::State& st, const std::vector<std::string>& args) {
  if (args.size() != 3 || !insideVaultComputer())
    return core::Error(
        "inside a vault computer: velmorane vault call REQUEST_ID METHOD PATH (JSON body on stdin for POST/PUT/PATCH)");
  const std::string &id = args[0], &method = args[1], &path = args[2];

  core::Json list;
  if (core::Error e = vaultAccess(st, "GET", "", std::nullopt, list)) return e;
  auto grants = decodeGrants(list);
  if (!grants.ok()) return core::Error("invalid vault response");
  // Points into grants, which has to stay alive and unchanged until the request is made.
  const vaultGrant* g = usableGrant(grants.value(), id);
  if (!g) return core::Error(std::string("grant not approved; open ") + core::build::vaultURL);
  if (!routeApproved(*g, method, path)) return core::Error("method or exact route not approved");

  auto target = targetURL(g->scope.Host, g->scope.Port, path);
  if (!validProxy(g->Proxy)) return core::Error("invalid proxy configuration");

  net::Request req;
  req.method = method;
  // Other methods leave standard input alone, so a GET does not wait for someone to type.
  if (hasBody(method)) {
    auto body = readLimited(0, maxRequestBody);
    if (!body.ok()) return body.error();
    req.body = std::move(body.value());
  }
  if (!target) return core::Error("approved API call failed");
  req.url = *target;
  // Keyed by canonical name: two spellings of one header in the grant end as a single entry, the
  // later one winning.
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : g->Headers) {
    std::string canonical = api::canonicalHeaderKey(name);
    if (!framingHeader(canonical)) headers[canonical] = value;
  }
  // Comes after the loop so that it replaces a Content-Type from the grant.
  if (req.body) headers["Content-Type"] = "application/json";
  req.headers.assign(headers.begin(), headers.end());
  for (const auto& [name, value] : g->Headers) req.secretHeaders.push_back(name);
  req.timeLimit = std::chrono::seconds(35);
  // A redirect then arrives as a 3xx status and fails below, and the grant's headers are not sent
  // on to another address.
  req.followRedirects = false;
  req.maxBody = maxReplyBody;
  req.maxErrorBody = 0;  // never shown
  req.proxy = g->Proxy;
  req.ownConnection = true;
  req.decompress = false;

  auto resp = net::perform(req);
  if (!resp.ok()) {
    const auto* f = core::as<net::Failure>(resp.error());
    // Here the target had begun to answer, so the call may already have taken effect there.
    if (f && (f->bodyTooLarge || f->afterHeaders)) return core::Error("response unavailable");
    return core::Error("approved API call failed");
  }
  if (resp->status >= 300) return core::Error("approved API returned an error");
  return core::stdoutWriter().write(resp->body);
}

}  // namespace vault
