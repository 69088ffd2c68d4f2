#pragma once
// Users of the shared local service as the end-to-end tests need them: a
// trial or a signed-in account of a team of its own, its computers made
// and changed through the service, and a config directory holding its state.
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace e2e {

// Credentials the service knows, and the state file that holds them.
struct Account {
  std::map<std::string, std::string> headers;
  nlohmann::json state;
};

std::string randomHex(size_t n);
std::string api(const std::string& path);

Account trial();
// A signed-in user of a team of its own, so one test's computers stay out of another's listing.
Account signedIn();

// A new computer of the account's, as the service answers its creation (tokens included).
nlohmann::json create(const Account& a, const std::string& name);
// Changes the newest computer of that name through the test endpoint.
void change(const std::string& name, nlohmann::json fields);

void writeState(const Env& env, const nlohmann::json& state);
// A fresh configuration directory holding this state file.
Env envWith(const nlohmann::json& state);
nlohmann::json readState(const Env& env);

// Where a computer's home folder is kept on this machine.
std::string homeOf(const std::string& computer);
// A fresh folder in a computer: its path there, and the same folder here
// (under the computer's root).
struct Remote {
  std::string there, here;
};
Remote remoteDir(const std::string& computer, const std::string& leaf = "remote-" + randomHex(4));

// Requests the service received since the last reset, per server.
nlohmann::json requests();
void resetRequests();

}  // namespace e2e
