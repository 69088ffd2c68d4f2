// The tools for the user's computers themselves: list, create or wake,
// start, stop and remove, with what ls --json prints for each.
#include <functional>
#include <mutex>

#include "auth/free.h"
#include "cmdkit/options.h"
#include "computers/connection.h"
#include "computers/create.h"
#include "computers/lifecycle.h"
#include "computers/list.h"
#include "computers/summary.h"
#include "core/clock.h"
#include "mcp/target.h"
#include "mcp/tools.h"

namespace mcp {

namespace {

// The output schema of one computer's record, built anew on each call so a caller can extend its
// copy. mode and billing_model are described but not required.
core::Json record() {
  core::Json props = {
      {"id", schema::text("the computer's name")},
      {"status", schema::oneOf("running, or stopped (everything kept)", {"running", "stopped"})},
      {"cpu", {{"type", "integer"}}},
      {"memory", schema::text("memory, e.g. 4GiB")},
      {"mode", schema::text("\"instant\" for an Instant computer, else empty")},
      {"billing_model", schema::text("empty unless billed in Instant mode")},
      {"runtime_remaining_seconds", {{"type", "integer"}}},
  };
  return {{"type", "object"},
          {"properties", props},
          {"required", {"id", "status", "cpu", "memory", "runtime_remaining_seconds"}}};
}

core::Json recordResult(const api::Computer& c) { return computers::toJSON(c, core::realClock().now()); }

ToolResult fail(const core::Error& e) { return toolError(e.message()); }

// The input schema for the tools that take a name and nothing else. It allows 256 characters where
// create_computer allows 32.
core::Json nameOnly(const std::string& what) {
  return schema::object({{"name", {{"type", "string"}, {"description", what}, {"minLength", 1}, {"maxLength", 256}}}},
                        {"name"});
}

ToolResult listComputers(const core::Json&, CallContext&) {
  auto st = loadState();
  if (!st.ok()) return fail(st.error());
  auto list = computers::computers(*st);
  if (!list.ok()) return fail(list.error());
  // Starts as an array, so a list without computers still matches the output schema.
  core::Json out = core::Json::array();
  for (const auto& c : *list) out.push_back(recordResult(c));
  return toolData({{"computers", out}});
}

// The size of a new computer is a run option of the whole process: one
// creation at a time sets it.
std::mutex& creating() {
  // Built on the first call; C++ guarantees that this happens once even when several threads
  // arrive together.
  static std::mutex mu;
  return mu;
}

// Looks the computer up by name, creates it when there is none, wakes it when it is stopped and
// leaves it alone when it runs. All three ways end in computers::use and a record with created
// added.
ToolResult createComputer(const core::Json& args, CallContext&) {
  // Read without a check, so name must be present; size falls back to small.
  std::string name = args["name"];
  std::string size = args.value("size", "small");
  // Taken before the size is set and held until the return, so a second call waits through the
  // whole of the first, creating or waking included.
  std::lock_guard lock(creating());
  // size must be a key of sizes(); the input schema offers small and large.
  cmdkit::runOptions().sizeTemplate = cmdkit::sizes().at(size);
  // Clears the size on every return, early errors too. reset is declared after lock and so is
  // destroyed before it: the size is empty again before another creation can set its own.
  struct Reset {
    ~Reset() { cmdkit::runOptions().sizeTemplate.clear(); }
  } reset;

  auto st = loadState();
  if (!st.ok()) return fail(st.error());
  // When signed out, the free trial is started on this same state object, which the calls below
  // then use.
  if (st->signedOut())
    if (core::Error e = auth::startFree(*st)) return fail(e);
  auto found = computers::find(*st, name);
  if (!found.ok()) return fail(found.error());
  api::Computer c;
  // found is a result that holds an optional. An error has already returned above, so an empty
  // optional means that no computer has this name.
  bool created = !found->has_value();
  if (created) {
    auto made = computers::create(*st, name, true);
    if (!made.ok()) return fail(made.error());
    c = *made;
  } else {
    c = **found;
    // Comes before the running test, so an Instant computer is refused whether it runs or not.
    if (c.isInstant()) return fail(c.instantOnly());
    if (!c.Running()) {
      auto woken = computers::start(*st, c, true);
      if (!woken.ok()) return fail(woken.error());
      c = *woken;
    }
  }
  if (core::Error e = computers::use(*st, c)) return fail(e);
  core::Json out = recordResult(c);
  out["created"] = created;
  return toolData(out);
}

// A lifecycle tool's computer, picked by name from the state as it is now.
ToolResult onPicked(const core::Json& args,
                    const std::function<ToolResult(state::State&, const api::Computer&)>& f) {
  auto st = loadState();
  if (!st.ok()) return fail(st.error());
  auto c = computers::pick(*st, args["name"].get<std::string>());
  if (!c.ok()) return fail(c.error());
  // Both arguments belong to locals of this function, so f must not keep references to them.
  return f(*st, *c);
}

ToolResult startComputer(const core::Json& args, CallContext&) {
  return onPicked(args, [](state::State& st, const api::Computer& c) {
    if (c.isInstant()) return fail(c.instantOnly());
    // c is const, so a copy takes the woken computer's record; use and the reply then see the new
    // one.
    api::Computer now = c;
    if (!now.Running()) {
      auto woken = computers::start(st, now, true);
      if (!woken.ok()) return fail(woken.error());
      now = *woken;
    }
    if (core::Error e = computers::use(st, now)) return fail(e);
    return toolData(recordResult(now));
  });
}

ToolResult stopComputer(const core::Json& args, CallContext&) {
  return onPicked(args, [](state::State& st, const api::Computer& c) {
    // A computer that is not running counts as success: its record is returned and no stop is
    // requested.
    if (!c.Running()) return toolData(recordResult(c));
    auto stopped = computers::stopComputer(st, c);
    if (!stopped.ok()) return fail(stopped.error());
    return toolData(recordResult(*stopped));
  });
}

// Skips onPicked and gives the name to computers::removeComputer itself. The reply holds only the
// id and a fixed status, as no computer is left to make a record from.
ToolResult removeComputer(const core::Json& args, CallContext&) {
  auto st = loadState();
  if (!st.ok()) return fail(st.error());
  auto removed = computers::removeComputer(*st, args["name"].get<std::string>());
  if (!removed.ok()) return fail(removed.error());
  return toolData({{"id", *removed}, {"status", "deleted"}});
}

}  // namespace

std::vector<Tool> computerTools() {
  core::Json one = record();
  core::Json many = {{"type", "object"},
                     {"properties", {{"computers", {{"type", "array"}, {"items", record()}}}}},
                     {"required", {"computers"}}};
  core::Json made = record();
  // Added to a record of its own, so the schema of start and stop stays without it. It is not put
  // in required.
  made["properties"]["created"] = schema::boolean("true when this call created the computer, false when it existed");
  core::Json deleted = {{"type", "object"},
                        {"properties", {{"id", schema::text("the computer's name")}, {"status", schema::oneOf("", {"deleted"})}}},
                        {"required", {"id", "status"}}};
  // In each entry the input schema comes before the output schema, and the function is last.
  return {
      {"list_computers", "List computers",
       "List the user's computers (real Linux virtual machines), newest first, with each one's name (id), status "
       "(running or stopped), CPUs, memory and remaining runtime. Call this first to see what exists before creating "
       "another computer. Takes no arguments.",
       schema::object(core::Json::object(), {}), many, listComputers},
      {"create_computer", "Create or wake a computer",
       "Create a new computer with the given name, or wake it if one with that name exists and is stopped, and return "
       "its record (created tells which). Small is 2 vCPU and 4 GB; large is 4 vCPU and 8 GB and comes with a "
       "graphical desktop for the desktop tools. Without an account this starts the device's free trial: one small "
       "computer for an hour. Creating may take a while when the service is busy.",
       schema::object({{"name", {{"type", "string"},
                                 {"description", "name of the computer: a-z, 0-9 and -, up to 32 characters, e.g. my-agent"},
                                 {"minLength", 1},
                                 {"maxLength", 32}}},
                       {"size", schema::oneOf("small (default) or large (with a desktop)", {"small", "large"})}},
                      {"name"}),
       made, createComputer},
      {"start_computer", "Start a computer",
       "Wake a stopped computer by name; everything on it was kept. Does nothing to one that is already running. "
       "Returns its record.",
       nameOnly("the computer's name"), one, startComputer},
      {"stop_computer", "Stop a computer",
       "Stop (pause) a running computer by name: its files, memory and programs are kept and billing stops; "
       "start_computer wakes it. Returns its record.",
       nameOnly("the computer's name"), one, stopComputer},
      {"remove_computer", "Delete a computer",
       "Delete a computer by name for good, with everything on it. This cannot be undone: use stop_computer to only "
       "pause it.",
       nameOnly("the computer's name"), deleted, removeComputer},
  };
}

}  // namespace mcp
