/*
 * Fetches a computer's connection tokens and keeps the remembered ones in the state.
 * tryRemembered() is the short way, running an operation on a stored connection; when that isn't
 * handled, a caller can get tokens through withToken() and store them with use() for the next
 * time.
 */
#include "computers/connection.h"

#include "api/client.h"

namespace computers {

core::Result<api::Computer> withToken(state::State& st, const api::Computer& c) {
  if (c.isInstant()) return c.instantOnly();
  core::Json answer;
  api::Computer r;
  if (c.Managed) {
    if (core::Error e = api::call(st, "POST", "/v1/computers/" + pathSegment(c.ID) + "/connection", std::nullopt, &answer))
      return e;
    if (core::Error e = api::decodeComputer(answer, r)) return e;
    // The connection answer is about tokens; what the listing said stands.
    r.Managed = true;
    r.Metadata = c.Metadata;
    r.State = c.State;
    r.StartedAt = c.StartedAt;
    r.EndAt = c.EndAt;
    return r;
  }
  if (core::Error e = api::call(st, "GET", "/sandboxes/" + pathSegment(c.ID), std::nullopt, &answer)) return e;
  if (core::Error e = api::decodeComputer(answer, r)) return e;
  r.Traffic = c.Traffic;
  if (r.Traffic.empty() && st.Known) {
    // The ID has to match as well as the name, or a computer recreated under the same name would
    // get the old one's token.
    auto it = st.Known->find(r.Name());
    if (it != st.Known->end() && it->second.ID == r.ID) r.Traffic = it->second.Traffic;
  }
  return r;
}

core::Error use(state::State& st, const api::Computer& c) {
  std::string name = c.Name();
  st.Last = name;
  // Without a token only the last name changes; a connection already remembered stays.
  if (!c.Token.empty()) {
    if (!st.Known) st.Known.emplace();
    (*st.Known)[name] = state::Known{c.ID, c.Token, c.Traffic};
  }
  return st.save();
}

std::optional<api::Computer> remembered(const state::State& st, const std::string& name) {
  if (st.Free() || !st.Known) return std::nullopt;
  auto it = st.Known->find(name);
  if (it == st.Known->end()) return std::nullopt;
  api::Computer c;
  c.ID = it->second.ID;
  c.Token = it->second.Token;
  c.Traffic = it->second.Traffic;
  c.Metadata[api::nameKey] = name;
  return c;
}

Attempt tryRemembered(state::State& st, const std::string& name,
                      const std::function<core::Outcome(const api::Computer&)>& op) {
  const std::string n = name.empty() ? st.Last : name;
  auto c = remembered(st, n);
  if (!c) return {};
  core::Outcome out = op(*c);
  // Of the errors op can return, only this one sends the caller the long way. Any other comes back
  // as handled, so that work op may have begun isn't run twice.
  if (core::is(out.err, core::errNotStarted())) {
    // Stale tokens (a stopped or recreated computer): the file loses them
    // with the next save of this run.
    st.forget(n);
    return {};
  }
  // Saves just when the name changes, so repeated commands on one computer don't rewrite the file
  // here.
  if (c->Name() != st.Last) {
    st.Last = c->Name();
    (void)st.save();
  }
  return {out.code, out.err, true};
}

}  // namespace computers
