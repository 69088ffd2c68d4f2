/*
 * Lets sign-in code talk to a real HTTP server on loopback without real pauses between polls. The
 * fake service starts its server, then points VELMORANE_AUTH_URL at it; posts to its token and
 * device endpoints are recorded and answered from scripts the test sets. Scripts and recorded
 * forms are shared by the server's threads and the test, under one mutex.
 */
#pragma once
// Test helpers: a scripted sign-in service on loopback, a clock that only
// moves when slept on, and scoped environment variables.
#include <httplib.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/scoped_env.h"
#include "net/test_server.h"

namespace oauth::testing {

using core::testing::ScopedEnv;

class FakeClock : public core::Clock {
 public:
  core::Time now() override { return now_; }
  // Time moves by the exact duration, while the record keeps whole seconds, cut down: 1500 ms is
  // noted as 1.
  void sleep(core::Duration d) override {
    sleeps.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    now_ += std::chrono::duration_cast<core::Time::duration>(d);
  }
  // Starts at the real time, so that expiries counted from it also make sense to code on the real
  // clock.
  core::Time now_ = std::chrono::system_clock::now();
  std::vector<long> sleeps;
};

struct Reply {
  int status = 200;
  std::string body;
};

// Discovery, a token endpoint and a device authorization endpoint that
// answer from scripts; VELMORANE_AUTH_URL points at it while it lives.
class FakeSignIn {
 public:
  explicit FakeSignIn(bool deviceEndpoint = true) {
    auto& s = server_.server();
    // base_ is reached through this when a request arrives, because it is still empty when the
    // handler is registered.
    s.Get("/.well-known/openid-configuration", [this, deviceEndpoint](const httplib::Request&, httplib::Response& res) {
      std::string body = R"({"issuer":")" + base_ + R"(","authorization_endpoint":")" + base_ +
                         R"(/authorize","token_endpoint":")" + base_ + "/token\"";
      if (deviceEndpoint) body += R"(,"device_authorization_endpoint":")" + base_ + "/device\"";
      res.set_content(body + "}", "application/json");
    });
    s.Post("/token", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res, tokenReplies, tokenForms); });
    s.Post("/device", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res, deviceReplies, deviceForms); });
    base_ = server_.start();
    // The address is known only once the server has started, hence the optional that is filled
    // here.
    env_.emplace("VELMORANE_AUTH_URL", base_);
  }

  const std::string& base() const { return base_; }

  // Replaces what was left of the earlier script; the forms recorded so far are kept.
  void scriptToken(std::vector<Reply> replies) {
    std::lock_guard l(mu_);
    tokenReplies.assign(replies.begin(), replies.end());
  }
  void scriptDevice(Reply r) {
    std::lock_guard l(mu_);
    deviceReplies = {r};
  }
  // The forms posted to the token endpoint so far.
  std::vector<std::multimap<std::string, std::string>> tokens() {
    std::lock_guard l(mu_);
    // A copy, so the test can read it without the lock while the server goes on recording.
    return tokenForms;
  }
  std::vector<std::multimap<std::string, std::string>> devices() {
    std::lock_guard l(mu_);
    return deviceForms;
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res, std::deque<Reply>& script,
              std::vector<std::multimap<std::string, std::string>>& forms) {
    std::lock_guard l(mu_);
    std::multimap<std::string, std::string> form(req.params.begin(), req.params.end());
    forms.push_back(form);
    // With no script the answer is a 500, so a request the test didn't plan for shows up as a
    // failure.
    Reply r = script.empty() ? Reply{500, "{}"} : script.front();
    // The last reply stays in place and answers each later request: {pending, granted} gives
    // pending once, then granted from there on.
    if (script.size() > 1) script.pop_front();
    res.status = r.status;
    res.set_content(r.body, "application/json");
  }

  net::testing::LoopbackServer server_;
  std::string base_;
  std::optional<ScopedEnv> env_;
  std::mutex mu_;
  std::deque<Reply> tokenReplies, deviceReplies;
  std::vector<std::multimap<std::string, std::string>> tokenForms, deviceForms;
};

}  // namespace oauth::testing
