/*
 * Carries one SSH connection between standard input and output and a server started inside the
 * computer. stdioCmd reads the public key, then tries the remembered connection; if that attempt
 * isn't handled, it looks the computer up, wakes it or gets its token, and runs the same op on the
 * result. Both attempts go through serve and share one input.
 */
#include "ssh/stdio.h"

#include "cmdkit/options.h"
#include "computers/connection.h"
#include "computers/create.h"
#include "computers/list.h"
#include "core/format.h"
#include "ssh/files.h"
#include "ssh/server.h"

namespace ssh {

using core::Error;
using core::Outcome;

Outcome serve(const api::Computer& c, const std::string& publicKey, envd::Input& in, core::Writer& out,
              core::Writer& err) {
  envd::VMClient vm = envd::vmClient(c, "user");
  vm.transport.plainReplies = true;  // SSH's bytes are encrypted: nothing to gain from gzip
  Outcome r = envd::startWithInput(vm, serverRequest(publicKey), in, &out, &err);
  // The script exits with noServerCode when /usr/sbin/sshd isn't executable; that becomes status 1
  // with advice on installing it.
  if (!r.err && r.code == noServerCode)
    return {1, Error(core::format("%s has no SSH server: install it there with "
                                  "velmorane exec %s -- sudo apt-get install -y openssh-server",
                                  c.Name(), c.Name()))};
  return r;
}

Outcome stdioCmd(state::State& st, const std::string& name) {
  if (!cmdkit::nameRule(name))
    return {2, Error(core::format("%s isn't a valid name: use a-z, 0-9 and -, up to 32 characters", core::quote(name)))};
  // The key is only read here: sshCmd and sshConfigCmd make the pair, before ssh gets to start
  // this side.
  auto key = readPublicKey(files());
  if (!key.ok()) return {1, key.error()};

  // A connection that didn't start has read nothing: the input can go to a
  // second attempt whole.
  envd::StdinInput in;
  auto op = [&](const api::Computer& c) {
    return serve(c, *key, in, core::stdoutWriter(), core::stderrWriter());
  };
  computers::Attempt fast = computers::tryRemembered(st, name, op);
  if (fast.handled) return {fast.code, fast.err};

  auto found = computers::find(st, name);
  if (!found.ok()) return {1, found.error()};
  if (!found->has_value()) return {1, Error(core::format("no computer named %s", name))};
  api::Computer c = **found;
  if (c.isInstant()) return {1, c.instantOnly()};
  if (!c.Running()) {
    auto woken = computers::start(st, c, true);
    if (!woken.ok()) return {1, woken.error()};
    c = woken.value();
  } else {
    auto full = computers::withToken(st, c);
    if (!full.ok()) return {1, full.error()};
    c = full.value();
  }
  if (Error e = computers::use(st, c)) return {1, e};
  return op(c);
}

}  // namespace ssh
