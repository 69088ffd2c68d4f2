#include "computers/exec.h"

#include <memory>

#include "computers/connection.h"
#include "computers/list.h"
#include "core/format.h"
#include "envd/runner.h"

namespace computers {

core::Outcome execIn(state::State& st, const api::Computer& c, const std::vector<std::string>& words, bool json,
                     envd::Input* in) {
  auto full = withToken(st, c);
  if (!full.ok()) return {1, full.error()};
  if (core::Error e = use(st, *full)) return {1, e};
  return envd::execWith(*full, words, json, in);
}

core::Outcome execCmd(state::State& st, const std::string& name, const std::vector<std::string>& words, bool json,
                      bool input) {
  // A command that didn't start has read nothing, so the input can go to a
  // second attempt whole.
  std::unique_ptr<envd::StdinInput> stdinInput = input ? std::make_unique<envd::StdinInput>() : nullptr;
  envd::Input* in = stdinInput.get();
  Attempt fast = tryRemembered(st, name, [&](const api::Computer& c) { return envd::execWith(c, words, json, in); });
  if (fast.handled) return {fast.code, fast.err};
  auto c = pick(st, name);
  if (!c.ok()) return {1, c.error()};
  if (c->Running()) return execIn(st, *c, words, json, in);
  // A remembered connection given up above must reach the file here, as no
  // later save comes in this run: every exec after this would try it again.
  if (st.dropped) (void)st.save();
  std::string n = c->Name();
  return {1, core::Error(core::format("%s is stopped; wake it with `velmorane start %s`", n, n))};
}

}  // namespace computers
