/*
 * Creates computers, wakes stopped ones and asks for names. Both create and start send their
 * request under a spinner, get a connected record through withToken, print the steps and the
 * runtime line, and return that record. The request body and the steps take the size and vault
 * choices from the shared cmdkit::runOptions(), not from parameters, so those must be set before
 * the calls.
 */
#include "computers/create.h"

#include <algorithm>
#include <cctype>
#include <unistd.h>

#include "api/client.h"
#include "auth/free.h"
#include "cmdkit/options.h"
#include "cmdkit/output.h"
#include "computers/connection.h"
#include "computers/duration.h"
#include "computers/list.h"
#include "computers/runtime.h"
#include "core/env.h"
#include "core/format.h"
#include "core/writer.h"
#include "envd/runner.h"
#include "platform/terminal.h"
#include "ui/colour.h"
#include "ui/prompt.h"
#include "ui/spinner.h"
#include "ui/steps.h"

namespace computers {

using core::Error;

namespace {

const char* signIn = "velmorane auth login";

// A free trial is one small computer: say so before the service is asked.
Error trialRefusal(state::State& st) {
  // Only a trial goes on to the size check and the listing.
  if (!st.Free()) return {};
  const std::string& size = cmdkit::runOptions().sizeTemplate;
  if (!size.empty() && size != cmdkit::smallTemplate)
    return Error(core::format("the free trial is one small computer (2 vCPU · 4 GB); sign in for large ones: %s", signIn));
  auto list = computers(st);
  if (!list.ok()) return list.error();
  if (!list->empty())
    return Error(core::format("the free trial includes one computer (%s); sign in for more: %s",
                              list->front().Name(), signIn));
  return {};
}

}  // namespace

core::Json creationBody(const state::State& st, const std::string& name) {
  // The size falls back in order: the run's option, VELMORANE_TEMPLATE, the small template. A
  // variable set to nothing counts as not set.
  std::string templateID = cmdkit::runOptions().sizeTemplate;
  if (templateID.empty()) templateID = core::getEnv("VELMORANE_TEMPLATE");
  if (templateID.empty()) templateID = cmdkit::smallTemplate;
  // Null because no computer exists yet; start passes the one it wakes.
  core::Duration runtime = runtimeFor(st, nullptr, core::realClock().now());
  core::Json body = core::Json::object();
  body["autoPause"] = true;
  body["metadata"] = core::Json::object({{api::nameKey, name}});
  body["network"] = core::Json::object({{"allowPublicTraffic", false}});
  body["secure"] = true;
  body["templateID"] = templateID;
  body["timeout"] = std::chrono::duration_cast<std::chrono::seconds>(runtime).count();
  const auto& policies = cmdkit::runOptions().vaultPolicies;
  // An unset or empty list leaves the vault key out, while "hosted" alone still sends the key,
  // with an empty array. Next to other names, "hosted" is sent like any of them.
  if (policies && !policies->empty()) {
    core::Json list = core::Json::array();
    // "hosted" alone means the hosted vault's own policies: none named here.
    if (!(policies->size() == 1 && policies->front() == "hosted"))
      for (const auto& p : *policies) list.push_back(p);
    body["vault"] = core::Json::object({{"policies", list}});
  }
  return body;
}

std::vector<std::string> creationSteps(const api::Computer& c, core::Duration took) {
  const auto& policies = cmdkit::runOptions().vaultPolicies;
  bool vault = policies && !policies->empty();
  // Memory is cut to whole GB, so 8191 MB shows as 7 GB.
  return {"Linux",
          core::format("%d vCPU · %d GB", static_cast<int>(c.CPU), static_cast<int>(c.MemoryMB / 1024)),
          vault ? "Approved APIs through host vault" : "Internet",
          "Private and isolated",
          "Ready in " + fmtDur(took)};
}

std::string hostnameCommand(const std::string& name) {
  // The && chain stops at the first step that fails. /etc/hostname is overwritten but /etc/hosts
  // is appended to, so a second run would add a second line there.
  return core::format("hostname %s && echo %s > /etc/hostname && echo '127.0.1.1 %s' >> /etc/hosts", name, name,
                      name);
}

void setHostname(const api::Computer& c, const std::string& name) {
  // The line is built from the name without quoting: only a name that
  // passed the rule may get this far.
  if (!cmdkit::nameRule(name)) return;
  (void)envd::runIn(c, "root", hostnameCommand(name), nullptr, nullptr);
}

core::Result<api::Computer> create(state::State& st, const std::string& name, bool json) {
  if (!cmdkit::nameRule(name))
    return Error(core::format("%s isn't a valid name: use a-z, 0-9 and -, up to 32 characters", core::quote(name)));
  // Comes before trialRefusal so that the trial limits are checked against the state startFree
  // leaves behind.
  if (st.signedOut())
    if (Error e = auth::startFree(st)) return e;
  if (Error e = trialRefusal(st)) return e;

  core::Clock& clock = core::realClock();
  ui::Spinner spinner = ui::spin(json, "Creating your computer");
  core::Time began = clock.now();
  core::Json answer;
  Error err = api::callWaiting(st, "POST", "/sandboxes", creationBody(st, name), &answer);
  spinner.stop();
  if (err) return err;
  // Measured here, so the connection and host name steps below don't count in the "Ready in" time.
  core::Duration took = clock.now() - began;
  api::Computer made;
  if (Error e = api::decodeComputer(answer, made)) return e;

  auto connected = withToken(st, made);
  if (!connected.ok()) return connected.error();
  api::Computer c2 = connected.value();
  setHostname(c2, name);
  ui::steps(json, creationSteps(c2, took));
  cmdkit::say(json, "\n%s\n\n", runtimeLine(st, c2, clock.now()));
  return c2;
}

core::Result<api::Computer> start(state::State& st, const api::Computer& c, bool json) {
  if (c.isInstant()) return c.instantOnly();
  core::Clock& clock = core::realClock();
  core::Duration d = runtimeFor(st, &c, clock.now());
  // The body carries whole seconds, so anything shorter, such as 999ms, would be sent as a timeout
  // of 0. It is refused before the wake request.
  if (d < std::chrono::seconds(1)) return core::errFreeHourUsed();

  ui::Spinner spinner = ui::spin(json, "Waking " + core::visible(c.Name()));
  core::Time began = clock.now();
  core::Json body = core::Json::object({{"timeout", std::chrono::duration_cast<std::chrono::seconds>(d).count()}});
  // The two kinds of computer wake through different routes with the same body. The answer isn't
  // read; the record comes from withToken.
  std::string prefix = c.Managed ? "/v1/computers/" : "/sandboxes/";
  Error err = api::callWaiting(st, "POST", prefix + pathSegment(c.ID) + "/connect", body, nullptr);
  spinner.stop();
  if (err) return err;

  auto connected = withToken(st, c);
  if (!connected.ok()) return connected.error();
  api::Computer woken = connected.value();
  // A managed computer's record still says what the listing said before the
  // wake; it runs now, for the runtime just asked for.
  if (!woken.Running()) {
    woken.State = "running";
    woken.StartedAt = clock.now();
    woken.EndAt = woken.StartedAt + d;
  }
  // Unlike in create, this time includes fetching the connection.
  ui::steps(json, {"Ready in " + fmtDur(clock.now() - began)});
  cmdkit::say(json, "\n%s\n\n", runtimeLine(st, woken, clock.now()));
  return woken;
}

namespace {

// One line from standard input, read a byte at a time so nothing meant for
// the shell that follows is taken with it. False at end of input or on a
// read error.
bool readLine(std::string& line) {
  char c;
  for (;;) {
    ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // A last line without a newline also returns false, but its bytes stay in line for the caller
    // to use.
    if (n <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
}

std::string trimLower(std::string s) {
  // Takes unsigned char because std::isspace is undefined for negative values other than EOF,
  // which a plain char can hold.
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && space(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t start = 0;
  while (start < s.size() && space(static_cast<unsigned char>(s[start]))) ++start;
  s.erase(0, start);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

core::Result<std::string> askName(state::State& st, const std::string& example, bool json) {
  if (json || !platform::isTerminal(0)) return Error(core::format("name your new computer: %s", example));
  // Listed once before the loop, so every retry is checked against the same names.
  auto list = computers(st);
  if (!list.ok()) return list.error();
  auto taken = [&](const std::string& n) {
    return std::any_of(list->begin(), list->end(), [&](const api::Computer& c) { return c.Name() == n; });
  };
  for (;;) {
    std::string answer;
    if (ui::colorful(2)) {
      std::string prompt = core::format("  %sName your new computer%s \033[2m(a-z, 0-9, -)\033[0m %s›\033[0m ",
                                        ui::fg(2, 4, false), ui::reset, ui::fg(0, 1, true));
      auto typed = ui::readName(prompt);
      if (!typed) return core::errBack();
      answer = *typed;
    } else {
      core::writeAll(2, "Name your new computer: ");
      bool ok = readLine(answer);
      // Trimmed and lowered before both checks: " My-Agent " is tested, and returned, as
      // "my-agent".
      answer = trimLower(answer);
      // End of input gives up only when nothing was typed; text before it is still checked as a
      // name.
      if (!ok && answer.empty()) return Error("no name given");
    }
    if (!cmdkit::nameRule(answer)) {
      core::writeAll(2, ui::indent(2, "Use a-z, 0-9 and -, up to 32 characters, like my-agent.\n"));
      continue;
    }
    if (!taken(answer)) return answer;
    core::writeAll(2, ui::indent(2, core::format("You already have a computer named %s.\n", answer)));
  }
}

}  // namespace computers
