#pragma once
// What the client remembers between runs: sign-in, trial key, the last
// computer and remembered connections, in one JSON file that several
// processes may save at once.
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "platform/file_lock.h"

namespace state {

struct Token {
  std::string AccessToken;   // "access_token"
  std::string RefreshToken;  // "refresh_token", omitted when empty
  int64_t ExpiresIn = 0;     // "expires_in", omitted when 0
  std::chrono::system_clock::time_point Expiry{};  // "expiry", always written (RFC 3339)
};

struct Known {
  std::string ID;       // "id"
  std::string Token;    // "token"
  std::string Traffic;  // "traffic", omitted when empty
};

struct State {
  std::optional<state::Token> Token;             // "token"
  std::string TeamID;                            // "team_id"
  std::string AnonKey;                           // "anon_key"
  std::string Last;                              // "last", always written
  bool Welcomed = false;                         // "welcomed"
  std::optional<std::map<std::string, state::Known>> Known;  // "known", sorted keys
  std::optional<std::set<std::string>> dropped;  // this run only; never written
  // Set by a sign-in: this run's token replaces the file's even when the
  // file's expires later, which may be another account's. Never written.
  bool signedInNow = false;

  bool Free() const { return !Token && !AnonKey.empty(); }
  bool signedOut() const { return !Token && AnonKey.empty(); }

  // Locks, merges with the file, writes it atomically, unlocks.
  core::Error save();
  // The merge and write, for a caller that already holds the state lock.
  core::Error saveLocked();
  void forget(const std::string& name);
};

std::string statePath();
core::Result<State> loadState();
// Takes the state lock (an flock on a file beside the state file); it is
// released when the returned value is destroyed.
core::Result<platform::FileLock> lockState();

// The file format, also used by tests.
std::string encodeState(const State& s);
core::Result<State> decodeState(std::string_view text);
core::Json tokenJSON(const Token& t);
core::Error decodeToken(const core::Json& j, Token& out);

}  // namespace state
