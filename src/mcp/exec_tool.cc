// The exec tool: one shell command in a computer, its exit code and output.
#include "computers/connection.h"
#include "core/format.h"
#include "mcp/remote_command.h"
#include "mcp/target.h"
#include "mcp/tools.h"

namespace mcp {

namespace {

using namespace std::chrono_literals;

// The descriptions in execTools repeat these values as plain text (60000, 600000, 60 s, 10
// minutes, 64 KiB), so a change here must be made there too.
constexpr int64_t defaultTimeoutMs = 60000;
constexpr int64_t maxTimeoutMs = 600000;
constexpr size_t outputCap = 64 * 1024;

// ASCII letters, digits and _ with no digit in front: "_A1" passes, "1A" and the empty name do
// not.
bool envName(const std::string& n) {
  if (n.empty() || (n[0] >= '0' && n[0] <= '9')) return false;
  for (char c : n)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// Builds the command from args, then runs it over the remembered connection or, when that did not
// handle it, over one from connect. Apart from the env names, types and ranges are taken as the
// input schema in execTools states them.
ToolResult execTool(const core::Json& args, CallContext& ctx) {
  CommandSpec spec;
  spec.line = args["command"];
  // An absent stdin leaves input unset, and runCommand then starts the process without standard
  // input; an empty string still counts as input.
  if (args.contains("stdin")) spec.input = args["stdin"].get<std::string>();
  spec.cwd = args.value("cwd", "");
  if (args.contains("env"))
    for (const auto& [k, v] : args["env"].items()) {
      if (!envName(k)) return toolError("env: " + core::quote(k) + " is not a variable name (letters, digits and _)");
      spec.env[k] = v.get<std::string>();
    }
  spec.timeout = std::chrono::milliseconds(args.value("timeout_ms", defaultTimeoutMs));
  spec.cap = outputCap;
  std::string name = args["computer"];

  auto st = loadState();
  if (!st.ok()) return toolError(st.error().message());
  std::unique_ptr<CommandResult> result;
  auto attempt = [&](const api::Computer& c) -> core::Outcome {
    // A fresh result for each attempt, so output of a failed first try does not mix with the
    // second.
    result = std::make_unique<CommandResult>(spec.cap);
    // The 0 is a filler: the exit code travels in result, and this function reads no more than err
    // from the outcome.
    return {0, runCommand(c, spec, ctx, *result)};
  };
  // As exec does it: the remembered connection first, the service after.
  computers::Attempt fast = computers::tryRemembered(*st, name, attempt);
  core::Error err = fast.err;
  // handled decides, not err: an attempt that was handled and failed is reported, without running
  // the command a second time.
  if (!fast.handled) {
    auto c = connect(*st, name);
    if (!c.ok()) return toolError(c.error().message());
    err = attempt(*c).err;
  }
  // An error means the command could not be run or followed to its end; a non-zero exit code does
  // not come this way.
  if (err) return toolError(err.message());

  core::Json out = core::Json::object();
  out["computer"] = name;
  // Unset when runCommand killed the process at the time limit or on a cancel, as it returns
  // before storing the code.
  if (result->exitCode) out["exit_code"] = *result->exitCode;
  out["stdout"] = result->out.text();
  out["stderr"] = result->err.text();
  // One flag covers both streams; a cut in either sets it.
  out["truncated"] = result->out.truncated() || result->err.truncated();
  out["timed_out"] = result->timedOut;
  return toolData(out);
}

}  // namespace

std::vector<Tool> execTools() {
  core::Json input = schema::object(
      {{"computer", schema::computer()},
       {"command", {{"type", "string"},
                    {"description", "the command line, run by bash -lc as the user \"user\" (pipes, && and quoting work)"},
                    {"minLength", 1},
                    {"maxLength", 100000}}},
       {"stdin", {{"type", "string"},
                  {"description", "text given to the command on its standard input (without it, the command reads none)"},
                  {"maxLength", 1048576}}},
       {"cwd", schema::text("working directory inside the computer (default: the user's home)")},
       {"env", {{"type", "object"},
                {"description", "environment variables to set, name to value"},
                {"additionalProperties", {{"type", "string"}}}}},
       {"timeout_ms", {{"type", "integer"},
                       {"description", "time limit in milliseconds (default 60000, at most 600000); at the limit the "
                                       "process is killed and its output so far returned with timed_out"},
                       {"minimum", 1},
                       {"maximum", maxTimeoutMs}}}},
      {"computer", "command"});
  // exit_code stays out of required because execTool omits it for a killed command.
  core::Json output = {
      {"type", "object"},
      {"properties",
       {{"computer", schema::text("the computer's name")},
        {"exit_code", {{"type", "integer"}, {"description", "the command's exit code; absent when it was killed at the time limit"}}},
        {"stdout", schema::text("standard output (its start and end when truncated)")},
        {"stderr", schema::text("standard error (its start and end when truncated)")},
        {"truncated", schema::boolean("true when output went past 64 KiB per stream and its middle was left out")},
        {"timed_out", schema::boolean("true when the time limit ended the command")}}},
      {"required", {"computer", "stdout", "stderr", "truncated", "timed_out"}}};
  return {{"exec", "Run a command",
           "Run one shell command in a running computer and return its exit code, standard output and standard error. "
           "A non-zero exit code is a normal result, not a failure. Output is capped at 64 KiB per stream (the start "
           "and the end are kept; redirect to a file and use read_file for more). The default time limit is 60 s, at "
           "most 10 minutes; for longer work start it in the background (nohup ... &) and check on it. Each call is a "
           "fresh shell: cd and variables do not carry over, use cwd and env. Progress notifications carry the output "
           "as it comes when the request asks for progress.",
           input, output, execTool}};
}

}  // namespace mcp
