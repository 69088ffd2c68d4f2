#pragma once
// velmorane keys: API keys for programs that talk to the service without a
// person signing in. The service keeps them; this program never stores one.
#include <chrono>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "state/state.h"

namespace account {

// One key of GET "/v1/keys"; keys match the field names regardless of case.
struct Key {
  std::string ID;
  std::string Name;
  std::string Hint;  // a recognisable fragment, never the whole key
  std::chrono::system_clock::time_point CreatedAt{};
  std::chrono::system_clock::time_point LastUsed{};  // zero: never used

  core::Json toJSON() const;
};

// The answer of POST "/v1/keys": the only time the secret is seen.
struct NewKey {
  std::string ID;
  std::string Name;
  std::string Key;

  core::Json toJSON() const;
};

core::Result<std::vector<Key>> decodeKeys(const core::Json& j);

// sub is the word after keys ("", "ls", "create", "rm"), args the words after it.
core::Error keys(state::State& st, const std::string& sub, const std::vector<std::string>& args, bool json);

// One line per key: ID and name padded (never cut) to 14 and 20 columns,
// the hint, when it was made and last used.
std::string keysTable(const std::vector<Key>& list);

}  // namespace account
