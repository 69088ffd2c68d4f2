#pragma once
// The client's own SSH files, all in the configuration directory: never the
// user's personal keys or known hosts.
#include <string>

#include "core/error.h"

namespace ssh {

struct Files {
  std::string dir;         // CONFIG/ssh, private
  std::string key;         // the private key, ed25519, 0600
  std::string publicKey;   // key + ".pub"
  std::string knownHosts;  // computers' host keys, pinned on first use
  std::string config;      // the Host blocks that ~/.ssh/config includes
};

// Under the configuration directory (VELMORANE_CONFIG_DIR or the default).
Files files();

// The public key line, the pair made with ssh-keygen when there is none yet.
core::Result<std::string> ensureKeyPair(const Files& f);

// The public key line of an existing pair.
core::Result<std::string> readPublicKey(const Files& f);

// The one-line ed25519 public key in text (a .pub file's content), or an
// error: anything else must not reach a computer's authorized keys.
core::Result<std::string> publicKeyLine(const std::string& text);

}  // namespace ssh
