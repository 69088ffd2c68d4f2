/*
 * Fetches the user's computers, decodes and sorts them, and finds the one that a name refers to.
 * find() and pick() go through computers(), which keeps no copy, so each lookup sees the service's
 * current answer. The newest-first order is what makes find() return the newest of several
 * computers with the same name.
 */
#include "computers/list.h"

#include <algorithm>

#include "api/client.h"
#include "core/format.h"

namespace computers {

// One record that can't be decoded fails the whole listing, so callers don't act on a partial one.
core::Result<std::vector<api::Computer>> decodeList(const core::Json& answer) {
  std::vector<api::Computer> list;
  if (answer.is_null()) return list;
  if (!answer.is_array()) return core::Error("computers: the service's answer is not a list");
  for (const core::Json& item : answer) {
    api::Computer c;
    if (core::Error e = api::decodeComputer(item, c)) return e;
    list.push_back(std::move(c));
  }
  return list;
}

core::Result<std::vector<api::Computer>> computers(state::State& st) {
  if (st.signedOut()) return std::vector<api::Computer>{};
  const std::string fallback = "/v2/sandboxes";
  std::string path = st.Token ? "/v1/computers" : fallback;
  core::Json answer;
  core::Error err = api::call(st, "GET", path, std::nullopt, &answer);
  // Accounts on a service without the newer listing are served by the older one.
  if (core::is(err, core::errNotFound()) && path != fallback) {
    // Cleared so that nothing from the failed call can be taken for the second answer.
    answer = nullptr;
    err = api::call(st, "GET", fallback, std::nullopt, &answer);
  }
  if (err) return err;
  auto list = decodeList(answer);
  if (!list.ok()) return list.error();
  // Stable, so computers with equal start times keep the service's order.
  std::stable_sort(list->begin(), list->end(),
                   [](const api::Computer& a, const api::Computer& b) { return a.StartedAt > b.StartedAt; });
  return list;
}

core::Result<std::optional<api::Computer>> find(state::State& st, const std::string& name) {
  auto list = computers(st);
  if (!list.ok()) return list.error();
  for (api::Computer& c : *list)
    if (c.Name() == name) return std::optional<api::Computer>(std::move(c));
  return std::optional<api::Computer>{};
}

// A remembered name that is no longer listed is an error, even when exactly one computer exists;
// the only computer is chosen just when there is neither a name nor a last used one.
core::Result<api::Computer> pick(state::State& st, const std::string& name) {
  const std::string n = name.empty() ? st.Last : name;
  if (!n.empty()) {
    auto found = find(st, n);
    if (!found.ok()) return found.error();
    if (!*found) return core::Error(core::format("no computer named %s; see `velmorane ls`", core::quote(n)));
    // The first star opens the Result, the second the optional inside it.
    return std::move(**found);
  }
  auto list = computers(st);
  if (list.ok() && list->size() == 1) return std::move(list->front());
  if (list.ok() && list->size() > 1) return core::Error("which computer? see `velmorane ls`");
  const std::string none = "no computers yet; start one with `velmorane run`";
  // The hint is added below the listing's own message, and the original error is passed along as
  // the cause.
  if (!list.ok()) return core::Error::wrapping(list.error().message() + "\n" + none, {list.error()});
  return core::Error(none);
}

}  // namespace computers
