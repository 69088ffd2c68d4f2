#include "envd/runner.h"

#include "cmdkit/options.h"
#include "cmdkit/output.h"
#include "core/json.h"
#include "envd/input.h"

namespace envd {

void withForwarded(google::protobuf::Map<std::string, std::string>& envs) {
  if (const auto& passed = cmdkit::runOptions().passedEnv)
    for (const auto& [k, v] : *passed) envs[k] = v;
}

process::StartRequest commandRequest(const std::string& command) {
  process::StartRequest req;
  process::ProcessConfig* p = req.mutable_process();
  p->set_cmd("/bin/bash");
  p->add_args("-l");
  p->add_args("-c");
  p->add_args(command);
  withForwarded(*p->mutable_envs());
  req.set_stdin(false);
  return req;
}

core::Outcome runIn(const api::Computer& computer, const std::string& user, const std::string& command,
                    core::Writer* out, core::Writer* err) {
  ProcessClient client = NewProcessClient(vmClient(computer, user), sandboxURL());
  process::StartRequest req = commandRequest(command);
  auto stream = startProcess(client, req, Starter::runner);
  if (!stream.ok()) return {1, stream.error()};
  return drain(*stream.value(), out, err);
}

core::Outcome drain(StartStream& stream, core::Writer* out, core::Writer* err) {
  core::DiscardWriter discard;
  core::Writer& o = out ? *out : discard;
  core::Writer& e = err ? *err : discard;
  while (stream.receive()) {
    const process::ProcessEvent& ev = stream.msg().event();
    if (ev.has_data()) {
      const auto& d = ev.data();
      (void)o.write(d.pty());
      (void)o.write(d.stdout());
      (void)e.write(d.stderr());
    } else if (ev.has_end()) {
      const auto& end = ev.end();
      stream.close();
      if (end.has_error() && !end.error().empty() && !end.exited()) return {1, core::Error(end.error())};
      return {end.exit_code(), {}};
    }
  }
  if (stream.err()) return {1, stream.err()};
  return {1, core::Error("connection to the VM closed")};
}

core::Outcome execWith(const api::Computer& computer, const std::vector<std::string>& words, bool json, Input* in) {
  std::string line = cmdkit::shellJoin(words);
  auto run = [&](core::Writer* out, core::Writer* err) {
    return in ? runWithInput(computer, "user", line, *in, out, err) : runIn(computer, "user", line, out, err);
  };
  if (!json) return run(&core::stdoutWriter(), &core::stderrWriter());
  core::StringWriter out, err;
  core::Outcome r = run(&out, &err);
  if (r.err) return {1, r.err};
  core::Json doc = core::Json::object();
  doc["exit_code"] = r.code;
  doc["id"] = computer.Name();
  doc["stderr"] = err.out;
  doc["stdout"] = out.out;
  return {r.code, cmdkit::printJSON(doc)};
}

}  // namespace envd
