#include "api/client.h"
#include "cmdkit/output.h"
#include "computers/connection.h"
#include "computers/lifecycle.h"
#include "computers/list.h"
#include "core/format.h"
#include "core/writer.h"

namespace computers {

using core::Error;

core::Result<std::string> removeComputer(state::State& st, const std::string& name) {
  auto found = pick(st, name);
  if (!found.ok()) return found.error();
  const api::Computer& c = *found;
  Error err = api::call(st, "DELETE", computerPath(c), std::nullopt, nullptr);
  if (err && !core::is(err, core::errNotFound())) return err;
  // A fork's snapshot is only of use to the fork; losing track of it is
  // the service's to tidy, not the user's to hear about.
  auto snapshot = c.Metadata.find(api::snapshotKey);
  if (snapshot != c.Metadata.end() && !snapshot->second.empty())
    (void)api::call(st, "DELETE", "/templates/" + pathSegment(snapshot->second), std::nullopt, nullptr);

  std::string n = c.Name();
  if (st.Last == n) st.Last.clear();
  st.forget(n);
  if (Error e = st.save()) return e;
  return n;
}

Error rm(state::State& st, const std::string& name, bool json) {
  auto removed = removeComputer(st, name);
  if (!removed.ok()) return removed.error();
  const std::string& n = *removed;
  if (json) return cmdkit::printJSON(core::Json::object({{"id", n}, {"status", "deleted"}}));
  core::writeAll(1, core::format("Deleted %s.\n", core::visible(n)));
  return {};
}

}  // namespace computers
