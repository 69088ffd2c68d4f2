/*
 * Rewrites headers, URLs, forms and JSON for the trace, putting a marker in place of secret
 * values. secretName makes the decision by name for all four. traceURL handles the user
 * information itself and gives the query to traceForm, while traceJSON parses the text, lets
 * redactJSON change the tree in place and prints it again.
 */
#include "net/redact.h"

#include <algorithm>
#include <cctype>

#include "core/json.h"
#include "net/form.h"

namespace net {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

bool endsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void redactJSON(core::Json& j) {
  if (j.is_object()) {
    for (auto& [key, value] : j.items()) {
      // A secret member is replaced whole, without a look inside, so {"key":{"value":"k-1"}} loses
      // the object too. A null stays null, which shows that no value was there.
      if (secretName(key) && !value.is_null())
        value = std::string(redacted);
      else
        redactJSON(value);
    }
  } else if (j.is_array()) {
    for (auto& v : j) redactJSON(v);
  }
}

}  // namespace

// The order of the tests matters: the endings that clear a name come first, or token_endpoint
// would be hidden for containing token.
bool secretName(std::string_view name, bool asForm) {
  std::string n = lower(name);
  // Where to send things is no secret, whatever the thing is called
  // ("token_endpoint", "redirect_uri"), and neither is what a server offers.
  if (endsWith(n, "endpoint") || endsWith(n, "uri") || endsWith(n, "url") || endsWith(n, "supported")) return false;
  if (asForm && contains(n, "code")) return true;
  // These must match the whole name: proxy is hidden, proxy_id is not.
  for (std::string_view exact : {"authorization", "proxy-authorization", "headers", "proxy"})
    if (n == exact) return true;
  // These match anywhere in the lower-cased name, so envdAccessToken and X-Api-Key are both
  // caught, at the price of hiding a harmless name such as monkey.
  for (std::string_view part : {"token", "key", "secret", "passw", "verifier", "cookie", "credential", "signature",
                                "session", "bearer"})
    if (contains(n, part)) return true;
  return false;
}

std::string traceHeaderValue(std::string_view name, std::string_view value, const std::vector<std::string>& extra) {
  std::string n = lower(name);
  bool hidden = secretName(n) || std::any_of(extra.begin(), extra.end(), [&](const std::string& e) { return lower(e) == n; });
  return hidden ? std::string(redacted) : std::string(value);
}

std::string traceForm(std::string_view body) {
  std::string out;
  size_t start = 0;
  // The bound is inclusive so that a trailing & survives: for a=1& the second round starts at 4,
  // the size, and adds the & before an empty pair.
  while (start <= body.size()) {
    size_t amp = body.find('&', start);
    std::string_view pair = body.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    size_t eq = pair.find('=');
    // An empty first pair leaves out empty, so start is tested as well; without it &a=1 would lose
    // its leading &.
    if (!out.empty() || start > 0) out += '&';
    if (eq != std::string_view::npos) {
      std::string_view key = pair.substr(0, eq);
      // The name as the peer reads it, escapes undone.
      Form decoded = decodeForm(std::string(key) + "=");
      std::string plain = decoded.empty() ? std::string(key) : decoded.front().first;
      // The key goes out as it was written, escapes included; the decoded name serves only the
      // decision.
      out.append(key).append("=");
      if (secretName(plain, true))
        out.append(redacted);
      else
        out.append(pair.substr(eq + 1));
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

std::string traceURL(std::string_view url) {
  std::string out;
  std::string_view rest = url;
  if (size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    size_t hostStart = scheme + 3;
    size_t hostEnd = rest.find_first_of("/?#", hostStart);
    std::string_view authority = rest.substr(hostStart, hostEnd == std::string_view::npos ? std::string_view::npos : hostEnd - hostStart);
    out.append(rest.substr(0, hostStart));
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      out.append(redacted).append("@");
      authority.remove_prefix(at + 1);
    }
    out.append(authority);
    rest = hostEnd == std::string_view::npos ? std::string_view{} : rest.substr(hostEnd);
  }
  size_t q = rest.find('?');
  if (q == std::string_view::npos) return out.append(rest);
  out.append(rest.substr(0, q + 1));
  rest.remove_prefix(q + 1);
  size_t hash = rest.find('#');
  // The fragment is split off first, or the last parameter's value would swallow it: for
  // ?access_token=t#frag, #frag would vanish with the token.
  out.append(traceForm(rest.substr(0, hash)));
  if (hash != std::string_view::npos) out.append(rest.substr(hash));
  return out;
}

std::optional<std::string> traceJSON(std::string_view body) {
  auto parsed = core::parseJSON(body);
  if (!parsed.ok()) return std::nullopt;
  core::Json j = std::move(parsed.value());
  redactJSON(j);
  // Not encodeJSON: its escapes of < and > would hide the marker itself.
  return j.dump(2, ' ', false, core::Json::error_handler_t::replace);
}

}  // namespace net
