#pragma once
// The ssh and ssh-config commands.
#include <string>
#include <vector>

#include "core/error.h"
#include "ssh/files.h"
#include "state/state.h"

namespace ssh {

// velmorane ssh [--stdio] NAME [-- CMD...]: the user's ssh into the computer
// (CMD run through it when given), or with --stdio the ProxyCommand side.
core::Outcome sshCmd(state::State& st, const std::vector<std::string>& args, bool json);

// The ssh command line for the computer name: the options of its Host
// block, then the host, then the command line of words when there are any.
std::vector<std::string> sshArgv(const Files& f, const std::string& program, const std::string& name,
                                 const std::vector<std::string>& words);

// velmorane ssh-config [--dry-run] [--remove].
core::Outcome sshConfigCmd(state::State& st, const std::vector<std::string>& args, bool json);

// True for a run whose standard output carries SSH bytes: nothing else may
// be written there, an error or a notice included.
bool stdioMode(const std::string& command, const std::vector<std::string>& args);

}  // namespace ssh
