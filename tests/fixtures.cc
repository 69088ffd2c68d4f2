/*
 * Prepares accounts, computers and config directories for the tests by talking to the shared local
 * service. An Account carries headers for direct requests and the state that writeState saves as
 * state.json, in the directory named by the environment's VELMORANE_CONFIG_DIR. envWith joins the
 * two steps, and its result is what a test runs the program with.
 */
#include "fixtures.h"

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

namespace e2e {

using nlohmann::json;

namespace {
Cloud& cloud() { return Cloud::shared(); }
std::string configDir(const Env& env) { return env.at("VELMORANE_CONFIG_DIR"); }
}  // namespace

std::string api(const std::string& path) { return cloud().url("VELMORANE_API_URL") + path; }

std::string randomHex(size_t n) {
  // Seeded once per process and shared by all calls, so names differ within a run and between
  // runs.
  static std::mt19937_64 rng{std::random_device{}()};
  std::string s;
  while (s.size() < n) s += "0123456789abcdef"[rng() % 16];
  return s;
}

Account trial() {
  json key = cloud().request("POST", api("/v1/anon"), nullptr, {{"X-Velmorane-Device", randomHex(64)}});
  std::string k = key.at("anonKey");
  return {{{"X-Api-Key", k}}, {{"anon_key", k}, {"last", ""}}};
}

Account signedIn() {
  std::string team = "team-" + randomHex(8);
  // Comes before the login, so the new default team already exists when the user signs in.
  cloud().request("POST", api("/__test/teams"), json::array({{{"teamID", team}, {"isDefault", true}}}));
  json login = cloud().request("POST", api("/__test/login"), json::object());
  std::string token = login.at("token").at("access_token");
  return {{{"Authorization", "Bearer " + token}, {"X-Team-ID", team}}, login.at("state")};
}

json create(const Account& a, const std::string& name) {
  int status = 0;
  json c = cloud().request("POST", api("/sandboxes"), {{"metadata", {{"velmorane.name", name}}}}, a.headers, &status);
  EXPECT_EQ(status, 201) << c.dump();
  return c;
}

void change(const std::string& name, json fields) {
  // fields is a copy, so the caller's object stays as it was.
  fields["name"] = name;
  cloud().request("POST", api("/__test/computer"), fields);
}

void writeState(const Env& env, const json& state) {
  std::string dir = configDir(env);
  // mkdir makes one level at a time, so the parent goes first; a directory that already exists is
  // no problem.
  std::string parent = dir.substr(0, dir.rfind('/'));
  mkdir(parent.c_str(), 0700);
  mkdir(dir.c_str(), 0700);
  std::ofstream(dir + "/state.json") << state.dump(2);
}

Env envWith(const json& state) {
  Env env = cloud().env();
  writeState(env, state);
  return env;
}

json readState(const Env& env) {
  std::ifstream in(configDir(env) + "/state.json");
  std::stringstream s;
  s << in.rdbuf();
  // With exceptions off, a missing or broken file gives a discarded value instead of a throw.
  return json::parse(s.str(), nullptr, false);
}

json requests() { return cloud().request("GET", api("/__test/requests")); }
void resetRequests() { cloud().request("DELETE", api("/__test/requests")); }

std::string homeOf(const std::string& computer) {
  for (const auto& c : Cloud::shared().request("GET", api("/__test/computers")))
    if (c.value("name", "") == computer) return c.at("home");
  return "";
}

Remote remoteDir(const std::string& computer, const std::string& leaf) {
  std::string here = homeOf(computer) + "/" + leaf;
  mkdir(here.c_str(), 0755);
  return {"/home/user/" + leaf, here};
}

}  // namespace e2e
