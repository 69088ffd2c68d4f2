/*
 * Derives the paths of the program's SSH files from the state file's location, and makes or reads
 * the key pair there. ssh-keygen runs only when there is no private key; both routes end in
 * readPublicKey, so a key that is handed on has passed publicKeyLine.
 */
#include "ssh/files.h"

#include "core/format.h"
#include "platform/executable.h"
#include "platform/files.h"
#include "platform/spawn.h"
#include "state/state.h"

namespace ssh {

using core::Error;

Files files() {
  std::string state = state::statePath();
  Files f;
  // A state path of /c/s gives /c/ssh.
  f.dir = state.substr(0, state.find_last_of("/\\")) + "/ssh";
  f.key = f.dir + "/id_ed25519";
  f.publicKey = f.key + ".pub";
  f.knownHosts = f.dir + "/known_hosts";
  f.config = f.dir + "/config";
  return f;
}

core::Result<std::string> publicKeyLine(const std::string& text) {
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // rfind at position 0 tests for a prefix. Trailing line breaks are gone by now, so one found
  // here means a second line.
  if (line.rfind("ssh-ed25519 ", 0) != 0 || line.find_first_of("\r\n") != std::string::npos)
    return Error("not an ed25519 public key");
  return line;
}

core::Result<std::string> readPublicKey(const Files& f) {
  auto text = platform::readSmallFile(f.publicKey, 4096);
  if (!text.ok()) return text.error();
  if (!*text) return Error(core::format("no key pair in %s: run velmorane ssh-config", f.dir));
  auto line = publicKeyLine(**text);
  if (!line.ok()) return Error(core::format("%s: %s", f.publicKey, line.error().message()));
  return line;
}

core::Result<std::string> ensureKeyPair(const Files& f) {
  if (Error e = platform::makePrivateDirs(f.dir)) return e;
  auto key = platform::fileMode(f.key);
  if (!key.ok()) return key.error();
  // An existing private key is kept as it is; if its .pub file is missing, the caller gets
  // readPublicKey's error.
  if (*key) return readPublicKey(f);
  (void)platform::removeFile(f.publicKey);
  auto made = platform::runProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "velmorane", "-f", f.key});
  if (!made.ok()) {
    if (core::is(made.error(), platform::errNoProgram()))
      return Error("ssh-keygen isn't installed: install OpenSSH's client (Debian: sudo apt-get install openssh-client)");
    return made.error();
  }
  if (*made != 0) return Error(core::format("ssh-keygen failed (exit status %d)", *made));
  return readPublicKey(f);
}

}  // namespace ssh
