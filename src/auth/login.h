#pragma once
// Binding a new sign-in to the account: the team, the trial computer, the
// saved state and the greeting.
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "state/state.h"

namespace auth {

// One entry of GET "/teams".
struct Team {
  std::string teamID;
  bool isDefault = false;
};

// The first team, unless teams are marked default: then the last of those.
// teams must not be empty.
std::string chooseTeam(const std::vector<Team>& teams);
core::Result<std::vector<Team>> decodeTeams(const core::Json& reply);

// Signs in (device flow when device is set or no local browser is near),
// picks the team, moves a free-trial computer into the account, saves the
// new state and greets the user (under json: prints the status document).
core::Error login(state::State& st, bool device, bool json);

}  // namespace auth
