/*
 * Copies a computer by taking a snapshot of it and creating a new computer with that snapshot as
 * its template. fork() first settles the account, the source and the new name, so that a refusal
 * on any of these comes before a snapshot exists. The two creating calls follow in order, since
 * forkBody() needs the snapshot's id. The new record then passes through withToken(),
 * setHostname() and use() before the result is printed.
 */
#include <algorithm>

#include "api/client.h"
#include "cmdkit/options.h"
#include "cmdkit/output.h"
#include "computers/connection.h"
#include "computers/create.h"
#include "computers/duration.h"
#include "computers/lifecycle.h"
#include "computers/list.h"
#include "computers/runtime.h"
#include "computers/summary.h"
#include "core/format.h"
#include "core/writer.h"
#include "ui/colour.h"

namespace computers {

using core::Error;

// The snapshot id goes in twice: templateID is what the new computer is created from, and the
// metadata entry is how rm later finds the snapshot to delete. The timeout is sent in whole
// seconds, so a runtime of 720h becomes 2592000.
core::Json forkBody(const std::string& source, const std::string& newName, const std::string& snapshot,
                    core::Duration runtime) {
  core::Json body = core::Json::object();
  body["autoPause"] = true;
  body["metadata"] = core::Json::object({{api::forkOfKey, source}, {api::nameKey, newName}, {api::snapshotKey, snapshot}});
  body["network"] = core::Json::object({{"allowPublicTraffic", false}});
  body["secure"] = true;
  body["templateID"] = snapshot;
  body["timeout"] = std::chrono::duration_cast<std::chrono::seconds>(runtime).count();
  return body;
}

Error fork(state::State& st, const std::string& source, const std::string& newName, bool json) {
  if (!st.Token) return Error("forking makes a second computer, which needs an account: velmorane auth login");
  auto picked = pick(st, source);
  if (!picked.ok()) return picked.error();
  api::Computer src = *picked;
  if (src.isInstant()) return src.instantOnly();
  if (src.Managed) {
    auto full = withToken(st, src);
    if (!full.ok()) return full.error();
    src = *full;
  }
  // Fetched before the name is asked for, so that a failing listing ends the command without
  // prompting. The same list serves the duplicate check below.
  auto list = computers(st);
  if (!list.ok()) return list.error();

  std::string name = newName;
  if (name.empty()) {
    auto asked = askName(st, core::format("velmorane fork %s %s-copy", src.Name(), src.Name()), json);
    if (!asked.ok()) return asked.error();
    name = *asked;
  }
  if (!cmdkit::nameRule(name))
    return Error(core::format("%s isn't a valid name: use a-z, 0-9 and -, up to 32 characters", core::quote(name)));
  // Names must stay unique because find() returns the first match in a newest-first list: a copy
  // with the same name would hide the older computer.
  if (std::any_of(list->begin(), list->end(), [&](const api::Computer& c) { return c.Name() == name; }))
    return Error(core::format("there's already a computer named %s", core::quote(name)));

  cmdkit::say(json, "Forking %s into %s\n", core::visible(src.Name()), name);
  core::Clock& clock = core::realClock();
  // Started before the snapshot call, so the "Ready in" time covers the snapshot, the creation and
  // the connection.
  core::Time began = clock.now();
  core::Json snap;
  if (Error e = api::call(st, "POST", "/sandboxes/" + pathSegment(src.ID) + "/snapshots", core::Json::object(), &snap))
    return e;
  std::string snapshot;
  if (Error e = core::take(snap, "snapshotID", snapshot)) return e;

  core::Json answer;
  core::Json body = forkBody(src.Name(), name, snapshot, runtimeFor(st, nullptr, clock.now()));
  if (Error e = api::callWaiting(st, "POST", "/sandboxes", body, &answer)) return e;
  api::Computer made;
  if (Error e = api::decodeComputer(answer, made)) return e;
  auto connected = withToken(st, made);
  if (!connected.ok()) return connected.error();
  setHostname(*connected, name);
  if (Error e = use(st, *connected)) return e;

  if (json) return cmdkit::printJSON(toJSON(*connected, clock.now()));
  std::string check = ui::tick(1);
  core::writeAll(1, core::format("%s Files, memory and running programs copied\n%s Ready in %s\n\n%s\n\n", check, check,
                                 fmtDur(clock.now() - began), runtimeLine(st, *connected, clock.now())));
  return {};
}

}  // namespace computers
