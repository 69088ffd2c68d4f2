#pragma once
// JSON-RPC 2.0 over standard input and output, one message per line: the
// lines as they come off a byte stream, the messages they hold, and the
// replies written back.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace mcp {

// The protocol's error codes.
inline constexpr int parseError = -32700;
inline constexpr int invalidRequest = -32600;
inline constexpr int methodNotFound = -32601;
inline constexpr int invalidParams = -32602;
inline constexpr int internalError = -32603;

// Cuts a byte stream into lines of at most limit bytes. A longer line is
// reported once as too long, with none of its bytes, and the rest of it is
// skipped unread, so memory never grows past the limit whatever comes in.
class LineSplitter {
 public:
  using Each = std::function<void(std::string_view line, bool tooLong)>;
  explicit LineSplitter(size_t limit) : limit_(limit) {}
  void feed(std::string_view data, const Each& each);
  // The end of the stream: a last line without its line feed counts too.
  void finish(const Each& each);

 private:
  size_t limit_;
  std::string line_;
  bool skipping_ = false;
};

// One message from the client, as far as it could be read.
struct Message {
  enum class Kind { request, notification, response, invalid };
  Kind kind = Kind::invalid;
  core::Json id;  // of a request or response: a string or an integer; null when there is none
  std::string method;
  core::Json params;  // an object, or null when absent
  int code = 0;       // for an invalid message: the error to answer with
  std::string error;
};

// Reads one line. Anything that is no JSON (invalid UTF-8 included), or
// nested deeper than the server follows, is a parse error; JSON that is no
// single well-formed message is an invalid request.
Message parseMessage(std::string_view line);

// The reply lines, without their line feed: compact JSON, and text that is
// no valid UTF-8 made so.
std::string resultLine(const core::Json& id, const core::Json& result);
std::string errorLine(const core::Json& id, int code, const std::string& message);
std::string notificationLine(const std::string& method, const core::Json& params);

}  // namespace mcp
