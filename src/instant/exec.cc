/*
 * Sends one shell command line to an Instant computer and hands back its exit code and output.
 * instantExec builds the request, posts it, decodes the answer into an ExecReply and then either
 * prints that as JSON or copies the two output streams.
 */
#include "instant/exec.h"

#include "api/client.h"
#include "cmdkit/output.h"
#include "computers/connection.h"
#include "core/random.h"
#include "core/json.h"

namespace instant {

core::Json ExecReply::toJSON() const {
  core::Json j = core::Json::object();
  j["exitCode"] = exitCode;
  j["stdout"] = stdout_;
  j["stderr"] = stderr_;
  j["mode"] = mode;
  if (cpuUs != 0) j["cpuUs"] = cpuUs;
  if (escalated) j["escalated"] = true;
  return j;
}

core::Result<ExecReply> decodeExecReply(const core::Json& j) {
  ExecReply r;
  if (core::Error e = core::expectObject(j, "exec reply")) return e;
  // The braces run each take before the loop tests anything; the error returned is the first in
  // this order.
  for (core::Error e : {core::take(j, "exitCode", r.exitCode), core::take(j, "stdout", r.stdout_),
                        core::take(j, "stderr", r.stderr_), core::take(j, "mode", r.mode),
                        core::take(j, "cpuUs", r.cpuUs), core::take(j, "escalated", r.escalated)})
    if (e) return e;
  return r;
}

core::Result<std::string> newRequestID() {
  return core::randomHex(16);
}

core::Outcome instantExec(state::State& st, api::Computer& c, const std::string& command, bool json,
                          const InstantOptions& options, core::Writer& out, core::Writer& err) {
  // The ID is made before the request, so a failure here means nothing was sent.
  auto id = newRequestID();
  if (!id.ok()) return {1, id.error()};
  core::Json env = core::Json::object();
  for (const auto& [name, value] : options.env) env[name] = value;
  core::Json body = core::Json::object();
  body["requestID"] = *id;
  body["command"] = command;
  body["cwd"] = options.cwd;
  body["env"] = env;
  body["timeoutMs"] = options.timeoutMs;

  core::Json answer;
  std::string path = "/v1/computers/" + computers::pathSegment(c.ID) + "/exec";
  if (core::Error e = api::call(st, "POST", path, body, &answer)) return {1, e};
  auto reply = decodeExecReply(answer);
  if (!reply.ok()) return {1, reply.error()};
  // Set before any output, so the caller's computer has the new mode even when writing fails.
  c.Mode = reply->mode;

  int code = static_cast<int>(reply->exitCode);
  if (json) return {code, cmdkit::printJSON(reply->toJSON())};
  // A failed write still returns the command's own exit code beside the error.
  if (core::Error e = out.write(reply->stdout_)) return {code, e};
  (void)err.write(reply->stderr_);
  // The notice goes to err, which keeps the command's standard output unmixed.
  if (reply->escalated) (void)err.write(promotedLine);
  return {code, {}};
}

}  // namespace instant
