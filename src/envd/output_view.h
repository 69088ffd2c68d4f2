#pragma once
// The output a process's event carries, read where it lies in the message's
// bytes: most of a busy stream is output, and parsing would copy each block
// into a message only to write it out again.
#include <string_view>

namespace envd {

struct OutputView {
  enum class Kind { out, err, pty };
  Kind kind = Kind::out;
  std::string_view bytes;  // inside the payload it was read from
};

// True when payload, a serialised StartResponse (or ConnectResponse: the
// same bytes), is a data event with its one output field and nothing
// else; view then holds that output. Any other message, or one that is
// not plainly in that shape, is left to the full parser.
bool outputView(std::string_view payload, OutputView& view);

}  // namespace envd
