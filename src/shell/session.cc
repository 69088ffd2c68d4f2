/*
 * Builds the Start request for bash on a pseudo-terminal and leaves the whole run to an Attachment
 * that lives for the one call.
 */
#include "shell/session.h"

#include "cmdkit/options.h"
#include "core/env.h"
#include "envd/runner.h"

namespace shell {

process::StartRequest shellRequest(const std::vector<std::string>& command, platform::TermSize size) {
  process::StartRequest req;
  process::ProcessConfig* p = req.mutable_process();
  p->set_cmd("/bin/bash");
  p->add_args("-l");
  if (!command.empty()) {
    p->add_args("-c");
    p->add_args(cmdkit::shellJoin(command));
  }
  std::string term = core::getEnv("TERM");
  (*p->mutable_envs())["TERM"] = term.empty() ? "xterm-256color" : term;
  // Comes after TERM is set so that a passed TERM replaces the local one: xterm here and vt100
  // passed give vt100.
  envd::withForwarded(*p->mutable_envs());
  auto* s = req.mutable_pty()->mutable_size();
  s->set_cols(static_cast<uint32_t>(size.cols));
  s->set_rows(static_cast<uint32_t>(size.rows));
  return req;
}

core::Outcome shell(const api::Computer& c, const std::vector<std::string>& command, const Recover& recover) {
  Attachment attachment(c, recover);
  return attachment.run(command);
}

}  // namespace shell
