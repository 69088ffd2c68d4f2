#include "ssh/server.h"

#include "core/format.h"

namespace ssh {

const std::string& serverScript() {
  // StrictModes holds: the folders are the user's alone. A host key is made
  // under a name of its own and linked into place, so two first
  // connections at once agree on one key. Once set up, a connection costs
  // no process but sshd: the checks are the shell's own. The
  // configuration's name carries its version; a new one is written beside.
  static const std::string script = core::format(R"SH(d=~/.velmorane/ssh
[ -x /usr/sbin/sshd ] || exit %d
if [ ! -s "$d/sshd_config-1" ] || [ ! -s "$d/host_key" ]; then
  umask 077
  mkdir -p "$d" && chmod 700 ~/.velmorane "$d" || exit 1
  if [ ! -s "$d/host_key" ]; then
    rm -f "$d/host_key.$$" "$d/host_key.$$.pub"
    /usr/bin/ssh-keygen -q -t ed25519 -N '' -C "$(hostname)" -f "$d/host_key.$$" </dev/null >/dev/null || exit 1
    ln "$d/host_key.$$" "$d/host_key" 2>/dev/null
    rm -f "$d/host_key.$$" "$d/host_key.$$.pub"
  fi
  cat >"$d/sshd_config.$$" <<CONF || exit 1
HostKey "$d/host_key"
AuthorizedKeysFile "$d/authorized_keys"
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin no
UsePAM no
StrictModes yes
PidFile none
PrintLastLog no
LogLevel ERROR
Subsystem sftp internal-sftp
CONF
  mv -f "$d/sshd_config.$$" "$d/sshd_config-1" || exit 1
fi
k=
if [ -f "$d/authorized_keys" ]; then
  while IFS= read -r l || [ -n "$l" ]; do [ "$l" = "$1" ] && k=1 && break; done <"$d/authorized_keys"
fi
[ -n "$k" ] || (umask 077 && printf '%%s\n' "$1" >>"$d/authorized_keys") || exit 1
exec /usr/sbin/sshd -i -f "$d/sshd_config-1"
)SH",
                                                 noServerCode);
  return script;
}

process::StartRequest serverRequest(const std::string& publicKey) {
  process::StartRequest req;
  process::ProcessConfig* p = req.mutable_process();
  p->set_cmd("/bin/bash");
  p->add_args("-c");
  p->add_args(serverScript());
  p->add_args("velmorane-ssh");
  p->add_args(publicKey);
  return req;
}

}  // namespace ssh
