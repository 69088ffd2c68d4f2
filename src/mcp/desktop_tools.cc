// The desktop of a large computer as tools: the desktop command's actions,
// checked by its own parser and sent by its own control operation.
#include "core/format.h"
#include "core/random.h"
#include "desktop/control.h"
#include "desktop/parse.h"
#include "envd/files.h"
#include "envd/vm.h"
#include "mcp/target.h"
#include "mcp/tools.h"

namespace mcp {

namespace {

// 32 times 1048576 bytes, 33554432 in all: the 32 MiB named in the error text below.
constexpr size_t screenshotCap = 32 << 20;
// Has two %s places, so the code that formats it must supply two strings.
constexpr const char* stoppedText = "%s is stopped; run velmorane start %s first";

ToolResult fail(const core::Error& e) { return toolError(e.message()); }

// The action's words as the command takes them, checked by its parser.
core::Result<desktop::Parsed> parse(const std::string& name, const std::string& action,
                                    const std::vector<std::string>& words) {
  // The order is name, action, words: a click at 10,20 on box becomes box, click, 10, 20.
  std::vector<std::string> args = {name, action};
  args.insert(args.end(), words.begin(), words.end());
  auto p = desktop::parseDesktop(args);
  if (!p.ok()) {
    // The command's usage text is for people at a shell; the schema says it for a model.
    return core::Error(core::format("invalid arguments for %s; see the tool's input schema", action));
  }
  return p;
}

// Carries out one desktop action: the words are parsed, the state is loaded, the computer is
// connected to and the parser's request is sent. Parsing comes first, so bad arguments are refused
// before the state is read or a connection tried. done is the caller's description of the action
// and is used only when all steps succeeded.
ToolResult act(const core::Json& args, const std::string& action, const std::vector<std::string>& words,
               const std::string& done) {
  std::string name = args["computer"];
  auto p = parse(name, action, words);
  if (!p.ok()) return fail(p.error());
  auto st = loadState();
  if (!st.ok()) return fail(st.error());
  auto c = connect(*st, name, stoppedText);
  if (!c.ok()) return fail(c.error());
  if (core::Error e = desktop::desktopControl(*c, p->request)) return fail(e);
  ToolResult r;
  r.content.push_back({{"type", "text"}, {"text", done + "; take a screenshot to see the result"}});
  return r;
}

// Has the desktop saved to a temporary file inside the computer, fetches that file into memory and
// returns it as a base64 image. The removal of the file is requested whether the fetch succeeds or
// fails.
ToolResult screenshot(const core::Json& args, CallContext&) {
  std::string name = args["computer"];
  // The file name is there only for the parser: the path in the request is replaced by remote
  // below, and nothing is saved here under shot.png.
  auto p = parse(name, "screenshot", {"shot.png"});
  if (!p.ok()) return fail(p.error());
  auto st = loadState();
  if (!st.ok()) return fail(st.error());
  auto c = connect(*st, name, stoppedText);
  if (!c.ok()) return fail(c.error());
  // A random part in the name keeps screenshots taken at the same time from sharing a file.
  auto tag = core::randomHex(16);
  if (!tag.ok()) return fail(tag.error());
  std::string remote = "/tmp/velmorane-desktop-" + *tag + ".png";
  // The file inside goes with every way out.
  struct Remove {
    // These are references, so both objects must outlive remove; they are declared before it and
    // so are destroyed after it. remove exists before the screenshot is requested, which covers a
    // request that fails halfway too. The result of the removal is ignored, so it cannot change
    // the reply.
    const api::Computer& c;
    const std::string& path;
    ~Remove() { (void)desktop::desktopControl(c, {{"action", "remove_screenshot"}, {"path", path}}); }
  } remove{*c, remote};
  p->request["path"] = remote;
  if (core::Error e = desktop::desktopControl(*c, p->request)) return fail(e);
  std::string png;
  static const core::Error tooLarge("the screenshot is over 32 MiB");
  core::Error e = envd::fetch(*c, remote, [&](std::string_view block) -> core::Error {
    // Checked before appending, so png never grows past the cap; a total of exactly 32 MiB still
    // passes.
    if (png.size() + block.size() > screenshotCap) return tooLarge;
    png.append(block);
    return {};
  });
  if (e) return fail(e);
  ToolResult r;
  // Base64 turns each 3 bytes into 4 characters, so an image of the full 32 MiB makes about 44.7
  // million characters of JSON.
  r.content.push_back({{"type", "image"}, {"data", envd::base64(png)}, {"mimeType", "image/png"}});
  return r;
}

// The parser takes words, so integers go back to decimal text: 12 becomes "12". v must hold a
// number.
std::string num(const core::Json& v) { return std::to_string(v.get<int64_t>()); }

}  // namespace

std::vector<Tool> desktopTools() {
  core::Json coordinate = schema::integer("pixels from the screenshot's left or top edge", 0, 32767);
  const char* onLarge = " Needs a running large computer (create_computer with size large has the desktop).";
  // Adds the computer argument to a tool's own ones and puts it first among the required: x, y
  // becomes computer, x, y.
  auto in = [](core::Json props, std::vector<std::string> required) {
    props["computer"] = schema::computer();
    required.insert(required.begin(), "computer");
    return schema::object(props, required);
  };
  // The entries pass nullptr where computerTools gives an output schema; their results are a text
  // or an image, not a record.
  return {
      {"screenshot", "Take a screenshot",
       std::string("Take a screenshot of a computer's graphical desktop and return it as a PNG image. Coordinates for "
                   "click and move refer to this image (by default 1440 x 900); take a fresh one after every change.") +
           onLarge,
       in(core::Json::object(), {}), nullptr, screenshot},
      {"click", "Click",
       std::string("Click at a point of the desktop, with the left button unless another is given.") + onLarge,
       in({{"x", coordinate}, {"y", coordinate}, {"button", schema::oneOf("left (default), middle or right", {"left", "middle", "right"})}},
          {"x", "y"}),
       nullptr,
       [](const core::Json& a, CallContext&) {
         // The button is passed on only when given, so no default is filled in here.
         std::vector<std::string> w = {num(a["x"]), num(a["y"])};
         if (a.contains("button")) w.push_back(a["button"]);
         return act(a, "click", w, "clicked at " + w[0] + "," + w[1]);
       }},
      {"move", "Move the pointer", std::string("Move the mouse pointer to a point of the desktop.") + onLarge,
       in({{"x", coordinate}, {"y", coordinate}}, {"x", "y"}), nullptr,
       [](const core::Json& a, CallContext&) {
         return act(a, "move", {num(a["x"]), num(a["y"])}, "moved to " + num(a["x"]) + "," + num(a["y"]));
       }},
      {"type", "Type text",
       std::string("Type text literally into the focused window of the desktop (up to 10000 characters). For keys "
                   "such as Enter or shortcuts use press.") +
           onLarge,
       in({{"text", {{"type", "string"}, {"description", "the text to type"}, {"minLength", 1}, {"maxLength", 10000}}}}, {"text"}),
       nullptr,
       [](const core::Json& a, CallContext&) { return act(a, "type", {"--", a["text"].get<std::string>()}, "typed"); }},
      {"press", "Press keys",
       std::string("Press a key or a combination on the desktop, all keys held together: [\"Return\"], "
                   "[\"ctrl\", \"l\"], [\"ctrl\", \"shift\", \"t\"]. Key names are letters, digits and _.") +
           onLarge,
       in({{"keys", {{"type", "array"},
                     {"description", "the keys, pressed together"},
                     {"items", {{"type", "string"}, {"minLength", 1}, {"maxLength", 64}}},
                     {"minItems", 1},
                     {"maxItems", 8}}}},
          {"keys"}),
       nullptr,
       [](const core::Json& a, CallContext&) {
         std::vector<std::string> keys;
         for (const auto& k : a["keys"]) keys.push_back(k);
         // One word alone is split at "+" by the command; as a list each is one key.
         if (keys.size() == 1 && keys[0].find('+') != std::string::npos) return toolError("keys: give each key as its own item");
         std::string joined;
         for (const auto& k : keys) joined += (joined.empty() ? "" : "+") + k;
         // The keys go to the parser as separate words; the joined form, such as ctrl+shift+t, is
         // only for the reply.
         return act(a, "press", keys, "pressed " + joined);
       }},
      {"scroll", "Scroll", std::string("Scroll the desktop where the pointer is: positive up, negative down.") + onLarge,
       in({{"amount", schema::integer("how far: positive up, negative down", -1000, 1000)}}, {"amount"}), nullptr,
       [](const core::Json& a, CallContext&) { return act(a, "scroll", {num(a["amount"])}, "scrolled " + num(a["amount"])); }},
      {"launch", "Launch an application",
       std::string("Start the web browser, the file manager or a terminal on the desktop.") + onLarge,
       in({{"app", schema::oneOf("which application", {"browser", "files", "terminal"})}}, {"app"}), nullptr,
       [](const core::Json& a, CallContext&) {
         return act(a, "launch", {a["app"].get<std::string>()}, "launched " + a["app"].get<std::string>());
       }},
  };
}

}  // namespace mcp
