/*
 * Starts one bash command through a computer's agent and turns the event stream that comes back
 * into an exit code and output bytes. runIn sends the request built by commandRequest and passes
 * the open stream to drain, which writes to the two writers until the end event. execWith sits
 * above them, choosing live output or a JSON document. A stream lost after the start is recognised
 * by errStreamLost in the error chain, so each layer that rewords the error has to keep wrapping
 * the earlier one.
 */
#include "envd/runner.h"

#include <optional>

#include "cmdkit/options.h"
#include "cmdkit/output.h"
#include "core/capped_writer.h"
#include "core/format.h"
#include "core/gather_writer.h"
#include "core/json.h"
#include "envd/input.h"
#include "envd/remote_process.h"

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
                    core::Writer* out, core::Writer* err, uint32_t* pid, const Context& ctx) {
  ProcessClient client = NewProcessClient(vmClient(computer, user), sandboxURL());
  process::StartRequest req = commandRequest(command);
  auto stream = startProcess(client, req, Starter::runner, ctx);
  if (!stream.ok()) return {1, stream.error()};
  // The first message is already in the stream when startProcess returns. An unset protobuf field
  // reads as 0, so a first event without a start gives pid 0, treated below as unknown.
  uint32_t started = stream.value()->msg().event().start().pid();
  if (pid) *pid = started;
  // Declared outside the if so that it spans the whole of drain; it stays empty when there is no
  // pid to refer to.
  std::optional<RemoteProcess> remote;
  if (started) remote.emplace(client, started);
  core::Outcome r = drain(*stream.value(), out, err);
  if (remote) remote->settled();
  return r;
}

core::Outcome drain(StartStream& stream, core::Writer* out, core::Writer* err, const EventHook& seen) {
  core::DiscardWriter discard;
  core::Writer& o = out ? *out : discard;
  core::Writer& e = err ? *err : discard;
  // Output is written as each event comes off the socket: nothing waits in
  // between, however fast the command prints. Writers that gather pieces
  // are flushed before the stream waits, and the one written before
  // another, so the two streams keep their order.
  core::Writer* last = nullptr;
  auto put = [&](core::Writer& w, std::string_view bytes) {
    // A data event calls put three times, mostly with empty fields. Returning before last is
    // touched keeps those from counting as a switch of writer and forcing a flush.
    if (bytes.empty()) return;
    if (last && last != &w) (void)last->flush();
    last = &w;
    (void)w.write(bytes);
  };
  auto flush = [&] {
    (void)o.flush();
    (void)e.flush();
  };
  std::optional<core::Outcome> ended;
  stream.receiveAll(
      [&](const OutputView* output) {
        if (seen) seen(output ? nullptr : &stream.msg().event());
        if (output) {
          put(output->kind == OutputView::Kind::err ? e : o, output->bytes);
          return true;
        }
        const process::ProcessEvent& ev = stream.msg().event();
        if (ev.has_data()) {
          const auto& d = ev.data();
          put(o, d.pty());
          put(o, stdoutOf(d));
          put(e, stderrOf(d));
        } else if (ev.has_end()) {
          const auto& end = ev.end();
          // An error text counts as a failure only if the process never exited: "fork failed"
          // gives code 1 and an error, while "signal: killed" with exited set and code 2 gives a
          // plain 2.
          if (end.has_error() && !end.error().empty() && !end.exited())
            ended = core::Outcome{1, core::Error(end.error())};
          else
            ended = core::Outcome{end.exit_code(), {}};
          // False stops the reading, so nothing sent after the end event is looked at.
          return false;
        }
        return true;
      },
      flush);
  flush();
  // The end event outranks a stream error: once the exit code is known, how the connection closed
  // no longer matters.
  if (ended) return *ended;
  core::Error why = stream.err() ? stream.err() : core::Error("connection to the VM closed");
  // The message stays that of the cause, while both errors are wrapped so core::is can find
  // either.
  return {1, core::Error::wrapping(why.message(), {why, errStreamLost()})};
}

const core::Error& errStreamLost() {
  static const core::Error e("the connection ended before the process did");
  return e;
}

core::Outcome execWith(const api::Computer& computer, const std::vector<std::string>& words, bool json, Input* in) {
  std::string line = cmdkit::shellJoin(words);
  uint32_t pid = 0;
  // Not tried again: the command may have done its work, or part of it.
  auto dropped = [&](core::Outcome r) {
    // Without a pid there is no process to name in the hint, so the error passes through
    // unchanged.
    if (core::is(r.err, errStreamLost()) && pid)
      r.err = core::Error::wrapping(core::format("%s; the command may still be running: velmorane exec %s -- ps -fp %u",
                                                 r.err.message(), cmdkit::shellQuote(computer.Name()), pid),
                                    {r.err});
    return r;
  };
  auto run = [&](core::Writer* out, core::Writer* err) {
    return dropped(in ? runWithInput(computer, "user", line, *in, out, err, &pid)
                      : runIn(computer, "user", line, out, err, &pid));
  };
  if (!json) {
    core::GatherWriter out(core::stdoutWriter()), err(core::stderrWriter());
    return run(&out, &err);
  }
  core::CappedWriter out(jsonOutputCap), err(jsonOutputCap);
  core::Outcome r = run(&out, &err);
  // On failure no document is printed and the captured output is dropped; the caller gets the
  // error with code 1.
  if (r.err) return {1, r.err};
  core::Json doc = core::Json::object();
  doc["exit_code"] = r.code;
  doc["id"] = computer.Name();
  // What was cut says so, with the cap and how much there was in all.
  if (out.cut() || err.cut()) {
    core::Json cut = core::Json::object();
    cut["limit"] = jsonOutputCap;
    if (out.cut()) cut["stdout"] = out.total();
    if (err.cut()) cut["stderr"] = err.total();
    doc["truncated"] = std::move(cut);
  }
  doc["stderr"] = err.take();
  doc["stdout"] = out.take();
  return {r.code, cmdkit::printJSON(doc)};
}

}  // namespace envd
