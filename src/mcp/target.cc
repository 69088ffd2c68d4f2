/*
 * Turns the name in a tool call into a running computer with its tokens, through pick, withToken
 * and use; the first step that fails ends the call with its error.
 */
#include "mcp/target.h"

#include "computers/connection.h"
#include "computers/list.h"
#include "core/format.h"

namespace mcp {

core::Result<state::State> loadState() { return state::loadState(); }

core::Result<api::Computer> connect(state::State& st, const std::string& name, const char* stoppedText) {
  auto c = computers::pick(st, name);
  if (!c.ok()) return c.error();
  // Checked before withToken and use, so a stopped computer is refused without being recorded as
  // last used.
  if (!c->Running()) {
    std::string n = c->Name();
    return core::Error(core::format(stoppedText, n, n));
  }
  auto full = computers::withToken(st, *c);
  if (!full.ok()) return full.error();
  if (core::Error e = computers::use(st, *full)) return e;
  return full;
}

}  // namespace mcp
