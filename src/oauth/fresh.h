#pragma once
// The access token to send with a control API request, refreshed first when
// it is about to run out.
#include <chrono>
#include <string>

#include "core/clock.h"
#include "core/error.h"
#include "state/state.h"

namespace oauth {

// A token is used as it is only while more than this remains.
inline constexpr std::chrono::seconds refreshMargin{60};

// The access token of a signed-in State (one whose Token is present). When
// 60 seconds or less remain it is refreshed under the state lock: a token
// another run saved meanwhile is adopted, else the refresh grant is spent
// and the new token saved. A failed save fails the call; the new token
// stays in st.
core::Result<std::string> fresh(state::State& st, core::Clock& clock);
core::Result<std::string> fresh(state::State& st);

}  // namespace oauth
