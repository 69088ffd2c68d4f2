#include "computers/recover.h"

#include "api/client.h"
#include "computers/connection.h"
#include "computers/create.h"
#include "computers/list.h"
#include "net/http.h"

namespace computers {

bool lasting(const core::Error& err) {
  if (core::as<net::Failure>(err)) return false;  // no answer at all
  if (const auto* e = core::as<api::apiErr>(err))
    return e->Code < 500 && e->Code != 408 && e->Code != 429;
  return true;
}

shell::Recovery recover(state::State& st, const api::Computer& c, bool fresh) {
  auto found = find(st, c.Name());
  if (!found.ok()) return {{}, found.error(), lasting(found.error())};
  // Another computer by the same name is not where the shell ran.
  if (!found->has_value() || (**found).ID != c.ID) return {{}, {}, true};
  const api::Computer& now = **found;
  if (now.Running() && !fresh) return {c, {}, false};
  // Woken quietly: the terminal is the shell's.
  auto ready = now.Running() ? withToken(st, now) : start(st, now, true);
  if (!ready.ok()) return {{}, ready.error(), lasting(ready.error())};
  (void)use(st, ready.value());  // the next command finds the new tokens
  return {ready.value(), {}, false};
}

}  // namespace computers
