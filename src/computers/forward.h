#pragma once
// The forward command: a computer's web ports served on this machine's
// loopback address, through the computer proxy, until Ctrl-C.
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "state/state.h"

namespace computers {

// One "PORT[:LOCALPORT]": the port inside the computer, and the one on this
// machine (0: any free one).
struct PortPair {
  int port = 0;
  int local = 0;
};

// Reads one port pair; LOCALPORT defaults to PORT. Ports on this side
// below 1024 are refused: they would need privileges, and a typo there
// must not quietly pick another.
core::Result<PortPair> parsePortPair(const std::string& spec);

// words: the computer's name, then one or more port pairs. Prints one line
// (or with json one document) naming every forward, opens the first in the
// browser when open is set, then serves until interrupted.
core::Outcome forwardCmd(state::State& st, const std::vector<std::string>& words, bool open, bool json);

}  // namespace computers
