/*
 * Stands in for the control API with a loopback HTTP server, and points the code under test at it
 * through environment variables. A test registers its answers with answer() before running a
 * command, then compares seen() with the requests it expects. The handler and the test share the
 * answers and the record, so both sides take mu_ before touching them.
 */
#pragma once
// A fake control API for the computers tests: canned answers per
// "METHOD /path", 404 for everything else, and a record of what was asked.
// The state lives in a config directory of the test's own.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/test_server.h"
#include "state/state.h"

namespace computers {

using namespace std::chrono_literals;

class FakeAPI : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    auto answer = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      // The target is still percent-encoded here, so a route has to be registered in its escaped
      // form, as in "DELETE /templates/s%201".
      std::string route = req.method + " " + req.target;
      // Recorded before the lookup, so requests that end in 404 show up in seen() too.
      seen_.push_back(route);
      auto it = answers_.find(route);
      if (it == answers_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/json");
    };
    s.Get(".*", answer);
    s.Post(".*", answer);
    s.Delete(".*", answer);
    std::string base = server_.start();
    ASSERT_FALSE(base.empty());
    setenv("VELMORANE_API_URL", base.c_str(), 1);
    // The process id keeps test programs running at once apart; tests within one program reuse the
    // path, which is why TearDown() removes it.
    dir_ = std::filesystem::temp_directory_path() / ("computers-test-" + std::to_string(getpid()));
    setenv("VELMORANE_CONFIG_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VELMORANE_API_URL");
    unsetenv("VELMORANE_CONFIG_DIR");
    std::filesystem::remove_all(dir_);
  }

  void answer(const std::string& route, const std::string& json) {
    std::lock_guard lock(mu_);
    answers_[route] = json;
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  static state::State signedIn() {
    state::State st;
    st.Token = state::Token{"at", "", 0, std::chrono::system_clock::now() + 1h};
    st.TeamID = "team";
    return st;
  }
  static state::State trial() {
    state::State st;
    st.AnonKey = "anon_k";
    return st;
  }

  net::testing::LoopbackServer server_;
  std::mutex mu_;
  std::map<std::string, std::string> answers_;
  std::vector<std::string> seen_;
  std::filesystem::path dir_;
};

}  // namespace computers
