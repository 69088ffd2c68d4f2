/*
 * Serves ports of a running computer on local ports and blocks until interrupted. forwardCmd()
 * parses every port pair before it contacts the service, so malformed words exit with 2 and later
 * failures with 1. A local port of 0 stays 0 until shell::serveForward() returns the port it
 * bound, which then replaces it in the pair and in the output.
 */
#include "computers/forward.h"

#include <algorithm>
#include <charconv>

#include "cmdkit/output.h"
#include "computers/connection.h"
#include "computers/list.h"
#include "core/format.h"
#include "core/json.h"
#include "core/writer.h"
#include "oauth/browser.h"
#include "platform/interrupt.h"
#include "shell/forward.h"

namespace computers {

namespace {

constexpr const char* usage = "usage: velmorane forward <name> PORT[:LOCALPORT]... [--open]";

// The whole text must be a decimal number: "80x" fails because parsing stops early, and a value
// too large for an int fails through ec. A leading minus is accepted, so callers must check the
// lower bound themselves.
std::optional<int> number(std::string_view s) {
  int n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

core::Result<PortPair> parsePortPair(const std::string& spec) {
  size_t colon = spec.find(':');
  // Without a colon, find() gives npos and substr() takes the entire spec.
  std::string_view remote = std::string_view(spec).substr(0, colon);
  auto port = number(remote);
  if (!port || *port < 1 || *port > 65535)
    return core::Error(core::format("%s: the computer's port must be a number from 1 to 65535", core::quote(spec)));
  PortPair pair{*port, *port};
  if (colon != std::string::npos) {
    auto local = number(std::string_view(spec).substr(colon + 1));
    if (!local || *local > 65535)
      return core::Error(core::format("%s: the local port must be a number from 1024 to 65535, or 0 for any", core::quote(spec)));
    pair.local = *local;
  }
  // Checked after the default is applied, so a bare "80" is refused just like "80:80", with
  // 80:8080 as the suggestion.
  if (pair.local != 0 && pair.local < 1024)
    return core::Error(core::format("%s: local port %d is below 1024; pick one above, e.g. %d:%d", core::quote(spec),
                                    pair.local, pair.port, pair.local + 8000));
  return pair;
}

core::Outcome forwardCmd(state::State& st, const std::vector<std::string>& words, bool open, bool json) {
  if (words.size() < 2) return {2, core::Error(usage)};
  std::vector<PortPair> pairs;
  for (size_t i = 1; i < words.size(); i++) {
    auto pair = parsePortPair(words[i]);
    if (!pair.ok()) return {2, pair.error()};
    // Several pairs may ask for 0, since each gets its own free port. "3000 8080:3000" is refused,
    // as both want local port 3000; one remote port on two local ports is fine.
    bool twice = pair->local != 0 && std::any_of(pairs.begin(), pairs.end(), [&](const PortPair& p) { return p.local == pair->local; });
    if (twice) return {2, core::Error(core::format("local port %d is given twice", pair->local))};
    pairs.push_back(*pair);
  }

  auto picked = pick(st, words[0]);
  if (!picked.ok()) return {1, picked.error()};
  std::string name = picked->Name();
  if (!picked->Running()) return {1, core::Error(core::format("%s is stopped; wake it with `velmorane start %s`", name, name))};
  auto computer = withToken(st, *picked);
  if (!computer.ok()) return {1, computer.error()};

  core::Json list = core::Json::array();
  std::string lines, first;
  // Taken by reference so that the bound port can be written back. Output is only collected here,
  // so if a later pair can't be bound, the command fails without having announced the earlier
  // ones.
  for (PortPair& p : pairs) {
    auto bound = shell::serveForward(*computer, p.port, p.local);
    if (!bound.ok()) return {1, bound.error()};
    p.local = *bound;
    std::string url = core::format("http://127.0.0.1:%d", p.local);
    if (first.empty()) first = url;
    lines += core::format("%s \u2192 %s:%d\n", url, core::visible(name), p.port);
    core::Json one = core::Json::object();
    one["local_port"] = p.local;
    one["port"] = p.port;
    one["url"] = url;
    list.push_back(one);
  }
  if (json) {
    core::Json doc = core::Json::object();
    doc["forwards"] = list;
    doc["id"] = name;
    if (core::Error e = cmdkit::printJSON(doc)) return {1, e};
  } else {
    core::stdoutWriter().write(lines);
  }
  // The result is dropped on purpose: without a browser the forwards still work, and their
  // addresses are already printed.
  if (open) (void)oauth::browserOpener(first);
  cmdkit::say(json, "Forwarding until Ctrl-C.\n");
  // serveForward() has returned for each pair by now; this wait keeps the program alive while the
  // ports are served.
  platform::waitForInterrupt();
  return {};
}

}  // namespace computers
