#pragma once
// velmorane doctor: five checks of what the program needs, in order, each
// run whatever the ones before it found.
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/writer.h"
#include "state/state.h"

namespace doctor {

struct Check {
  std::string name;
  bool ok = false;
  std::string error;  // left out of JSON when empty

  core::Json toJSON() const;
};

// What the checks call, replaceable so each can be made to fail.
struct Probes {
  std::function<core::Result<state::State>()> loadState;
  std::function<core::Error()> api;      // GET /health, no credentials
  std::function<core::Error()> proxy;    // any answer of the computer proxy
  std::function<core::Error()> signIn;   // the sign-in service's discovery document
  std::function<core::Error(state::State&)> signedIn;  // the computers, with st's credentials
  std::function<core::Error()> deviceID;
  // The effective base URLs the names show.
  std::string apiURL, proxyURL, issuer;
};

// The real peers, at the URLs the environment (or the build) sets.
Probes realProbes();

// Runs the checks in order; done hears of each as soon as it is known.
std::vector<Check> runChecks(const Probes& p, const std::function<void(const Check&)>& done = {});

// "✓ name" or "✗ name: error" and a line feed, no colour; the error's
// control characters shown, not obeyed.
std::string checkLine(const Check& c);
std::string checksText(const std::vector<Check>& checks);

// Runs the checks and returns the exit code: 0 when all passed. Each line
// is written as its check ends (a service that hangs keeps only its own
// line waiting); the JSON list once all have. When a check failed, notes
// (standard error) tells how to see the requests behind it.
int doctor(bool json, const Probes& p, core::Writer& out, core::Writer& notes);
int doctor(bool json);

}  // namespace doctor
