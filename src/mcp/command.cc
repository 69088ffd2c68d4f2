#include "mcp/command.h"

#include <cstdlib>
#include <memory>
#include <thread>

#include "cmdkit/output.h"
#include "core/build_config.h"
#include "core/writer.h"
#include "mcp/jsonrpc.h"
#include "mcp/server.h"
#include "mcp/tools.h"
#include "platform/broken_pipe.h"
#include "platform/executable.h"
#include "platform/input.h"
#include "platform/interrupt.h"

namespace mcp {

namespace {

using namespace std::chrono_literals;

// The longest line read; write_file's largest content fits with room to spare.
constexpr size_t lineLimit = 16 << 20;
// How long the calls still running get to end their remote processes.
constexpr auto endGrace = 10s;

core::Outcome serve() {
  // A client that closes its end makes writes fail instead of ending the
  // server before it has stopped what it started.
  platform::brokenPipeAsError();
  core::FdWriter out(1);
  // Both outlive this function on purpose: the signal watcher may still
  // hold the reader, and calls that ignore the grace may still use the
  // server, until the process is gone.
  auto reader = std::make_shared<platform::StoppableReader>(0);
  auto* server = new Server(tools(), out, {.name = "velmorane", .version = core::build::version});
  std::thread([reader] {
    platform::waitForInterrupt();
    reader->stop();
  }).detach();

  LineSplitter lines(lineLimit);
  auto each = [&](std::string_view line, bool tooLong) { server->handleLine(line, tooLong); };
  std::string buf(64 * 1024, '\0');
  for (;;) {
    auto got = reader->read(buf.data(), buf.size());
    if (!got.ok() || got.value() == 0) break;
    lines.feed(std::string_view(buf.data(), got.value()), each);
  }
  lines.finish(each);
  if (!server->shutdown(endGrace)) {
    // A call that would not end must not hold the process: it goes with it.
    core::writeAll(2, "velmorane mcp: calls still running at exit were abandoned\n");
    std::_Exit(0);
  }
  delete server;
  return {};
}

}  // namespace

core::Json configSnippet(const std::string& program) {
  core::Json server = core::Json::object();
  server["command"] = program;
  server["args"] = core::Json::array({"mcp"});
  return {{"mcpServers", {{"velmorane", server}}}};
}

core::Outcome mcpCmd(const std::vector<std::string>& args, bool json) {
  if (args.empty()) return serve();
  if (args.size() == 1 && args[0] == "config") {
    auto self = platform::runningExecutable();
    if (!self.ok()) return {1, self.error()};
    return {0, cmdkit::printJSON(configSnippet(*self))};
  }
  return {2, core::Error("usage: velmorane mcp [config]")};
}

}  // namespace mcp
