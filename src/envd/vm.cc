/*
 * Prepares what a request to a computer's agent needs: the proxy's URL, the identifying headers
 * and the rule on silence. vmClient reads the quiet limit once and derives the keepalive interval
 * from it, so the two stay matched for that client. apply then merges the headers into a request,
 * and limit copies the silence rule with its error text onto a stream request.
 */
#include "envd/vm.h"

#include <algorithm>
#include <cctype>

#include "api/duration.h"
#include "core/build_config.h"
#include "core/env.h"
#include "core/format.h"

namespace envd {

namespace {

// Header names compare without regard to case. The casts matter because tolower is undefined for
// negative char values other than EOF.
bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string sandboxURL() {
  if (core::envSet("VELMORANE_SANDBOX_URL")) return core::getEnv("VELMORANE_SANDBOX_URL");
  return core::build::sandboxURL;
}

std::string base64(std::string_view data) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  // The uint8_t casts below keep bytes from 0x80 up from spreading sign bits into their
  // neighbours.
  for (; i + 2 < data.size(); i += 3) {
    uint32_t n = (uint32_t(uint8_t(data[i])) << 16) | (uint32_t(uint8_t(data[i + 1])) << 8) | uint8_t(data[i + 2]);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  // One byte left gives two symbols and "==", two give three symbols and "=": "f" (0x66) splits
  // into 25 and 32, hence "Zg==".
  if (size_t rest = data.size() - i) {
    uint32_t n = uint32_t(uint8_t(data[i])) << 16;
    if (rest == 2) n |= uint32_t(uint8_t(data[i + 1])) << 8;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

net::Headers vmHeaders::apply(const net::Headers& request) const {
  net::Headers set = {{"E2b-Sandbox-Id", id},
                      {"E2b-Sandbox-Port", agentPort},
                      {"X-Access-Token", token},
                      {"Authorization", "Basic " + base64(user + ":")},
                      {"Keepalive-Ping-Interval", std::to_string(keepaliveSeconds)}};
  if (plainReplies) set.emplace_back("Connect-Accept-Encoding", "identity");
  net::Headers out;
  for (const auto& h : request) {
    bool replaced = std::any_of(set.begin(), set.end(), [&](const auto& s) { return sameName(s.first, h.first); });
    if (!replaced) out.push_back(h);
  }
  out.insert(out.end(), set.begin(), set.end());
  return out;
}

core::Duration quietLimit() {
  using namespace std::chrono_literals;
  return api::durationSetting("VELMORANE_QUIET_LIMIT", 2min);
}

std::string quietError(core::Duration limit) {
  long long secs = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  // Minutes are used only when they come out whole: 120 gives "2 minutes", 90 stays "90 seconds",
  // and 0 reads "0 seconds".
  std::string span = secs % 60 == 0 && secs > 0 ? core::format("%lld minute%s", secs / 60, secs == 60 ? "" : "s")
                                                : core::format("%lld second%s", secs, secs == 1 ? "" : "s");
  return "connection to the VM closed: nothing heard from it for " + span;
}

void VMClient::limit(net::StreamRequest& req) const {
  req.quietLimit = std::chrono::duration_cast<std::chrono::milliseconds>(quiet);
  req.quietError = quietError(quiet);
}

VMClient vmClient(const api::Computer& computer, const std::string& user) {
  core::Duration quiet = quietLimit();
  vmHeaders headers{computer.ID, computer.Token, user};
  // Keepalives come often enough that a live link never reaches the limit:
  // every 50 seconds for the two minutes, more often for a shorter limit.
  if (quiet > core::Duration::zero()) {
    int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(quiet).count();
    // Five twelfths of the limit, rounded down: 120 gives 50, 30 gives 12, 1 gives 0 and is raised
    // to 1, 600 gives 250 and is held at 50. A limit of zero skips this and keeps the default of
    // 50.
    headers.keepaliveSeconds = static_cast<int>(std::clamp<int64_t>(secs * 5 / 12, 1, 50));
  }
  return VMClient{headers, quiet};
}

}  // namespace envd
