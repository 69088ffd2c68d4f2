#pragma once
// A small client of the Connect protocol with the binary Protocol Buffers
// codec: unary calls and server streams over net::Stream.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <google/protobuf/message_lite.h>

#include "core/error.h"
#include "envd/envelope.h"
#include "net/stream.h"

namespace envd {

// The largest unary reply taken, decompressed: the protocol's usual limit.
inline constexpr size_t maxUnaryReply = size_t{4} << 20;

// The detail of every error of a call; its text is "code: message".
struct ConnectError {
  std::string code;
  std::string message;
};
core::Error connectError(const std::string& code, const std::string& message);
// The code of a failed call, or "" when err carries none.
std::string connectCode(const core::Error& err);

// A call that failed before the service could act on it: nothing of it
// left this side, or the answer refused it (a 4xx status). Sending it
// again can't make it happen twice. Other failures of a call sent once
// (Client::unary with once) leave its fate unknown.
const core::Error& errNotDelivered();

// The code for an HTTP error status whose body is no Connect error.
std::string codeFromHTTPStatus(long status);

// Where and how the calls of one client go.
struct Channel {
  std::string baseURL;                   // without a trailing "/"
  // Sets a call's own headers on the protocol's (the computer's, say); may be empty.
  std::function<net::Headers(const net::Headers&)> transport;
  // Unary calls and server streams fail after this long without a byte
  // (zero: never), with quietError. Not client streams: the input they
  // carry may rightly pause for as long as its writer likes.
  std::chrono::milliseconds quietLimit{0};
  std::string quietError;
};

// The messages of a server stream's reply body, from its bytes as they
// arrive: envelopes, gzip-compressed ones when the reply announced gzip,
// and the closing record with the call's outcome.
class StreamReader {
 public:
  enum class Step { message, more, end };
  // Takes a message's bytes without parsing them, or declines (false).
  using Peek = std::function<bool(std::string_view payload)>;
  explicit StreamReader(bool compressed = false) : compressed_(compressed) {}
  void setCompressed(bool on) { compressed_ = on; }
  // Received bytes are appended here.
  std::string& buffer() { return decoder_.buffer(); }
  // message: the next message is in msg; more: the bytes so far hold no
  // whole envelope; end: the stream is over, with the error outcome() holds
  // (empty after a clean end). Nothing is read after the end.
  Step next(google::protobuf::MessageLite& msg);
  // The same for bytes handed over as they come off the socket: each
  // message of what is held followed by data goes into msg and to each; an
  // envelope that lies whole in data is read where it lies, and only an
  // incomplete rest is kept. more: data is used up and the stream goes on;
  // end: as from next(); message: each returned false, and the rest of
  // data is dropped.
  // peek, when given, sees each message's bytes first (valid until the
  // next message) and may take them as they are: then msg is left as it
  // was and each is called all the same.
  Step feed(std::string_view data, google::protobuf::MessageLite& msg, const std::function<bool()>& each,
            const Peek& peek = {});
  // The body ended with no closing record: the error that is.
  core::Error bodyEnded() const;
  const core::Error& outcome() const { return outcome_; }

 private:
  Step take(const EnvelopeDecoder::Envelope& env, google::protobuf::MessageLite& msg, const Peek& peek = {});
  Step finish(core::Error e);

  EnvelopeDecoder decoder_;
  Gunzip gunzip_;
  bool compressed_ = false;
  bool ended_ = false;
  core::Error outcome_;
};

// A server stream's replies, pulled one message at a time.
class ServerStream {
 public:
  explicit ServerStream(std::unique_ptr<net::Stream> http) : http_(std::move(http)) {}
  // Decodes the next message into msg: false at the end of the stream or on
  // failure (then err() tells which).
  bool receive(google::protobuf::MessageLite& msg);
  // Decodes each further message into msg and calls each, straight from the
  // transfer (nothing is held for a later call), until each returns false
  // or the stream ends; the stream is closed then, and err() tells what
  // ended it, as after receive(). each must not close the stream itself.
  // peek as for StreamReader::feed; idle is called before the transfer
  // waits for more.
  void receiveAll(google::protobuf::MessageLite& msg, const std::function<bool()>& each,
                  const StreamReader::Peek& peek = {}, const std::function<void()>& idle = {});
  // What ended the stream; empty after a clean end.
  const core::Error& err() const { return err_; }
  // Releases the reply; receive() returns false afterwards.
  void close();

 private:
  core::Error readReplyHead();
  bool checkHead();
  bool fail(core::Error e);

  std::unique_ptr<net::Stream> http_;
  StreamReader reader_;
  bool headChecked_ = false;
  bool done_ = false;
  core::Error err_;
};

class Client {
 public:
  explicit Client(Channel channel) : ch_(std::move(channel)) {}

  // With once the request is never sent a second time by the transport, and
  // a failure wraps errNotDelivered() when the call can't have been carried out.
  core::Error unary(std::string_view procedure, const google::protobuf::MessageLite& req,
                    google::protobuf::MessageLite& resp, const std::shared_ptr<net::Cancel>& cancel = nullptr,
                    bool once = false) const;
  // Sends the request; the reply's status and every later failure surface
  // through the stream.
  core::Result<std::unique_ptr<ServerStream>> serverStream(std::string_view procedure,
                                                           const google::protobuf::MessageLite& req,
                                                           const std::shared_ptr<net::Cancel>& cancel = nullptr) const;
  // A client stream: body yields the enveloped request messages as the
  // request goes out (its end ends the stream); resp takes the one reply.
  core::Error clientStream(std::string_view procedure, net::BodySource body, google::protobuf::MessageLite& resp,
                           const std::shared_ptr<net::Cancel>& cancel = nullptr) const;
  std::string url(std::string_view procedure) const;

 private:
  Channel ch_;
};

}  // namespace envd
