#pragma once
// The SSH server inside a computer: OpenSSH's sshd in inetd mode, run as the
// computer's user for one connection, its standard input and output the
// connection itself. Its configuration, host key and authorized keys live
// under ~/.velmorane/ssh in the computer and are made on first use; the
// client's public key is added to the authorized keys when missing.
#include <string>

#include "envd/process_client.h"

namespace ssh {

// What the server's start-up exits with when the computer has no sshd.
inline constexpr int noServerCode = 95;

// The shell script that prepares the server and becomes it. It takes the
// public key as its first argument, so no quoting of the key is needed.
const std::string& serverScript();

// The start request of a server that lets publicKey in. Not a login shell:
// whatever a profile prints would land in the SSH byte stream.
process::StartRequest serverRequest(const std::string& publicKey);

}  // namespace ssh
