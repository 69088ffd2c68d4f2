/*
 * Turns the words of a desktop command into a checked request and its JSON form. parseDesktop
 * separates the name, the action and the remaining words; takeArguments holds those words to the
 * action's own rules and fills the request or the local path. Every misfit ends in the same usage
 * error, so a caller never sees a half-filled result. The action joins the request only after its
 * arguments have passed.
 */
#include "desktop/parse.h"

#include <optional>
#include <regex>

#include "cmdkit/options.h"

namespace desktop {

namespace {

constexpr int maxCoordinate = 32767;
constexpr size_t maxTextCodePoints = 10000;
constexpr size_t maxKeys = 8;

core::Error usageError() {
  std::string text = usageText();
  // text is a copy, so the shared usage string keeps its final line feed.
  text.pop_back();  // the entry ends the error line itself
  return core::Error("usage: " + text);
}

// A decimal integer (an optional sign, then digits) within [lo, hi].
std::optional<int> integerIn(const std::string& s, int lo, int hi) {
  // Index of the first digit: 1 after a sign, otherwise 0. For an empty string or a lone sign it
  // equals the size, and the next line refuses both.
  size_t i = s.empty() || (s[0] != '+' && s[0] != '-') ? 0 : 1;
  if (i == s.size()) return std::nullopt;
  long long v = 0;
  for (size_t k = i; k < s.size(); k++) {
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
    v = v * 10 + (s[k] - '0');
    if (v > 1000000) return std::nullopt;  // far outside every range, and no overflow
  }
  if (s[0] == '-') v = -v;
  if (v < lo || v > hi) return std::nullopt;
  return static_cast<int>(v);
}

// Code points of UTF-8 text; a byte that starts no valid sequence counts as one.
size_t codePoints(const std::string& s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); n++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The first byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 14,
    // so three. A stray continuation byte or 0xFF falls through to 1.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    size_t k = 1;
    while (k < len && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80) k++;
    // A sequence cut short advances by one byte only, so the byte that broke it is counted by
    // itself: 0xE2 followed by 'A' makes two.
    i += k == len ? len : 1;
  }
  return n;
}

// Empty pieces are kept: "ctrl+" gives "ctrl" and "", and the key pattern in takeArguments then
// refuses the empty one.
std::vector<std::string> splitPlus(const std::string& s) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = s.find('+', from)) != std::string::npos; from = at + 1) out.push_back(s.substr(from, at - from));
  out.push_back(s.substr(from));
  return out;
}

bool oneOf(const std::string& s, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (s == w) return true;
  return false;
}

// Fills p from the action's arguments; false when they do not fit the action.
bool takeArguments(Parsed& p, const std::vector<std::string>& a) {
  Request& r = p.request;
  const std::string& act = p.action;
  if (act == "open" || act == "url" || act == "stop") return a.empty();
  if (act == "start") {
    // Without a size the request carries neither width nor height; one without the other is
    // refused.
    if (a.empty()) return true;
    if (a.size() != 2) return false;
    auto w = integerIn(a[0], 320, 4096), h = integerIn(a[1], 240, 2160);
    if (!w || !h) return false;
    r["width"] = *w;
    r["height"] = *h;
    return true;
  }
  if (act == "screenshot") {
    if (a.size() != 1 || a[0].empty()) return false;
    p.localPath = a[0];
    return true;
  }
  if (act == "click" || act == "move") {
    size_t most = act == "click" ? 3 : 2;
    if (a.size() < 2 || a.size() > most) return false;
    auto x = integerIn(a[0], 0, maxCoordinate), y = integerIn(a[1], 0, maxCoordinate);
    if (!x || !y) return false;
    r["x"] = *x;
    r["y"] = *y;
    if (a.size() == 3) {
      if (!oneOf(a[2], {"left", "middle", "right"})) return false;
      r["button"] = a[2];
    }
    return true;
  }
  if (act == "type") {
    // The limit is inclusive: 10000 code points pass and 10001 do not.
    if (a.size() != 1 || a[0].find('\0') != std::string::npos || codePoints(a[0]) > maxTextCodePoints) return false;
    r["text"] = a[0];
    return true;
  }
  if (act == "press") {
    // Only a lone word is split at plus signs. Among several words each must be a key by itself,
    // so "shift+t" after "ctrl" fails the pattern.
    std::vector<std::string> keys = a.size() == 1 ? splitPlus(a[0]) : a;
    if (keys.empty() || keys.size() > maxKeys) return false;
    static const std::regex key("^[A-Za-z0-9_]+$");
    for (const auto& k : keys)
      if (!std::regex_match(k, key)) return false;
    r["keys"] = keys;
    return true;
  }
  if (act == "scroll") {
    // amount stays empty for a wrong number of words as well as for a bad value, so one test
    // covers both.
    auto amount = a.size() == 1 ? integerIn(a[0], -1000, 1000) : std::nullopt;
    if (!amount) return false;
    r["amount"] = *amount;
    return true;
  }
  if (act == "launch") {
    if (a.size() != 1 || !oneOf(a[0], {"browser", "files", "terminal"})) return false;
    r["app"] = a[0];
    return true;
  }
  // Unknown actions end here, among them remove_screenshot, which RemoteShot sends but a user
  // cannot type.
  return false;
}

}  // namespace

const std::string& usageText() {
  static const std::string text =
      "velmorane desktop <name> [open|url]          open or print the hosted viewer\n"
      "velmorane desktop <name> start [width height] start graphics, without creating a VM\n"
      "velmorane desktop <name> stop                 stop graphics; keep the VM running\n"
      "velmorane desktop <name> screenshot <file.png> save a PNG on this machine\n"
      "velmorane desktop <name> click <x> <y> [left|middle|right]\n"
      "velmorane desktop <name> move <x> <y>\n"
      "velmorane desktop <name> type -- \"literal text\"\n"
      "velmorane desktop <name> press <key> [key...]  e.g. ctrl l, or ctrl+l\n"
      "velmorane desktop <name> scroll <amount>       positive up, negative down\n"
      "velmorane desktop <name> launch <browser|files|terminal>\n"
      "All commands support --json; open --json prints the URL without opening a browser.\n"
      "Use velmorane stop <name> to pause the entire VM and stop billing.\n";
  return text;
}

core::Result<Parsed> parseDesktop(const std::vector<std::string>& args) {
  if (args.empty() || !cmdkit::nameRule(args[0])) return usageError();
  Parsed p;
  p.name = args[0];
  // With a name alone, the action keeps its default, "open".
  if (args.size() > 1) p.action = args[1];
  std::vector<std::string> rest;
  if (args.size() > 2) rest.assign(args.begin() + 2, args.end());
  // "--" lets text that looks like an option through; only the first one goes.
  if (!rest.empty() && rest[0] == "--") rest.erase(rest.begin());
  if (!takeArguments(p, rest)) return usageError();
  p.request["action"] = p.action;
  return p;
}

std::string encodeRequest(const Request& request) {
  core::Json j = core::Json::object();
  for (const auto& [k, v] : request) j[k] = v;  // the map is sorted; the object keeps that order
  return core::encodeJSON(j, -1);
}

}  // namespace desktop
