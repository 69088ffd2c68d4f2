#pragma once
// velmorane account and velmorane billing.
#include <string>

#include "account/me.h"
#include "core/error.h"
#include "state/state.h"

namespace account {

// Who is signed in and on which plan; with json the account record.
core::Error account(state::State& st, bool json);

// Prints the web app's address and opens it there (only prints it under json).
core::Error billing(bool json);

// The rows account prints, coloured when colour is set.
std::string accountText(const Me& m, bool colour);

}  // namespace account
