/*
 * Carries JSON-RPC messages between a byte stream and Message values. LineSplitter gathers pieces
 * of input into lines and passes them to a callback; parseMessage turns one line into a request,
 * notification, response or an invalid message that already holds the error to answer with; three
 * small functions build the outgoing text. The splitter keeps its partial line between calls, so
 * pieces must be fed in stream order, with finish last. The other functions keep no state.
 */
#include "mcp/jsonrpc.h"

namespace mcp {

namespace {

// Deeper than any message of the protocol; past it the line is refused
// before a parser recurses into it.
constexpr int depthLimit = 64;

// Counts open brackets outside strings, so "[[[" inside a string adds nothing; 64 levels pass and
// the 65th is refused. Unmatched closers are left for the parser to report.
bool tooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char ch : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (ch == '\\') escaped = true;
      else if (ch == '"') inString = false;
      continue;
    }
    if (ch == '"') inString = true;
    else if (ch == '{' || ch == '[') {
      if (++depth > depthLimit) return true;
    } else if (ch == '}' || ch == ']') {
      --depth;
    }
  }
  return false;
}

// kind is not set, as a Message starts out invalid.
Message invalid(int code, std::string error, core::Json id = nullptr) {
  Message m;
  m.code = code;
  m.error = std::move(error);
  m.id = std::move(id);
  return m;
}

}  // namespace

void LineSplitter::feed(std::string_view data, const Each& each) {
  while (!data.empty()) {
    size_t nl = data.find('\n');
    std::string_view piece = data.substr(0, nl);
    if (!skipping_) {
      // The limit covers a trailing carriage return but not the line feed.
      if (line_.size() + piece.size() > limit_) {
        line_.clear();
        line_.shrink_to_fit();
        skipping_ = true;
        each({}, true);
      } else {
        line_.append(piece);
      }
    }
    if (nl == std::string_view::npos) return;
    data.remove_prefix(nl + 1);
    if (!skipping_) {
      std::string_view l = line_;
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      each(l, false);
    }
    // The line feed also ends a skipped line, which was reported when it passed the limit.
    line_.clear();
    skipping_ = false;
  }
}

void LineSplitter::finish(const Each& each) {
  if (!skipping_ && !line_.empty()) each(line_, false);
  line_.clear();
  skipping_ = false;
}

Message parseMessage(std::string_view line) {
  if (tooDeep(line)) return invalid(parseError, "parse error: nested too deeply");
  // The false turns exceptions off: bad input comes back as a discarded value.
  core::Json j = core::Json::parse(line, nullptr, false);
  if (j.is_discarded()) return invalid(parseError, "parse error: not a JSON text in UTF-8");
  if (j.is_array()) return invalid(invalidRequest, "invalid request: batches are not supported; send one message per line");
  if (!j.is_object()) return invalid(invalidRequest, "invalid request: a message is a JSON object");

  core::Json id = nullptr;
  bool hasId = j.contains("id");
  if (hasId) {
    // Checked before the other fields so that their errors can carry the id. An explicit null is
    // refused here.
    const core::Json& raw = j["id"];
    if (!raw.is_string() && !raw.is_number_integer() && !raw.is_number_unsigned())
      return invalid(invalidRequest, "invalid request: id must be a string or an integer");
    id = raw;
  }
  auto version = j.find("jsonrpc");
  if (version == j.end() || *version != "2.0") return invalid(invalidRequest, "invalid request: jsonrpc must be \"2.0\"", id);

  auto method = j.find("method");
  if (method == j.end()) {
    // What the client answered is dropped; kind and id are kept.
    if (hasId && (j.contains("result") || j.contains("error"))) {
      Message m;
      m.kind = Message::Kind::response;
      m.id = id;
      return m;
    }
    return invalid(invalidRequest, "invalid request: no method", id);
  }
  if (!method->is_string()) return invalid(invalidRequest, "invalid request: method must be a string", id);
  Message m;
  m.method = method->get<std::string>();
  m.id = id;
  auto params = j.find("params");
  // A null params counts as absent.
  if (params != j.end() && !params->is_null()) {
    if (!params->is_object()) return invalid(invalidParams, "invalid params: params must be an object", id);
    m.params = *params;
  }
  // The presence of an id alone separates the two.
  m.kind = hasId ? Message::Kind::request : Message::Kind::notification;
  return m;
}

namespace {

std::string reply(const core::Json& id, const char* key, const core::Json& value) {
  core::Json j = core::Json::object();
  j["jsonrpc"] = "2.0";
  j["id"] = id;
  j[key] = value;
  return core::encodeJSON(j, -1);
}

}  // namespace

std::string resultLine(const core::Json& id, const core::Json& result) { return reply(id, "result", result); }

std::string errorLine(const core::Json& id, int code, const std::string& message) {
  return reply(id, "error", core::Json::object({{"code", code}, {"message", message}}));
}

std::string notificationLine(const std::string& method, const core::Json& params) {
  core::Json j = core::Json::object();
  j["jsonrpc"] = "2.0";
  j["method"] = method;
  j["params"] = params;
  return core::encodeJSON(j, -1);
}

}  // namespace mcp
