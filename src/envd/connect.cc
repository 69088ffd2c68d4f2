/*
 * Makes Connect calls over net::Stream and turns their failures into errors that carry a Connect
 * code. A unary call sends and receives one bare message; the streaming calls frame theirs in
 * envelopes and read the reply through ServerStream. That class owns the HTTP reply, checks its
 * head once, and passes the bytes to StreamReader, which splits off envelopes, inflates them and
 * stops at the closing record. The end is final at both levels: ended_ and done_ are never unset,
 * and the outcome stays readable.
 */
#include "envd/connect.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>

#include "core/build_config.h"
#include "core/json.h"
#include "core/utf8.h"
#include "envd/process_messages.h"
#include "net/trace.h"

namespace envd {

namespace {

// Checked before each read, so the body may pass this by what the last read added. A JSON error
// cut off here no longer parses, and the reply is then reported by its HTTP status.
constexpr size_t errorBodyLimit = 64 * 1024;

const std::array<const char*, 16> codes = {
    "canceled",          "unknown",       "invalid_argument", "deadline_exceeded",
    "not_found",         "already_exists", "permission_denied", "resource_exhausted",
    "failed_precondition", "aborted",     "out_of_range",     "unimplemented",
    "internal",          "unavailable",   "data_loss",        "unauthenticated"};

bool knownCode(const std::string& code) {
  return std::find_if(codes.begin(), codes.end(), [&](const char* c) { return code == c; }) != codes.end();
}

// The media type without parameters, in lower case.
std::string mediaType(const std::optional<std::string>& header) {
  // "Application/JSON ; charset=utf-8" comes out as "application/json". A missing header gives "",
  // which equals none of the types compared against.
  if (!header) return "";
  std::string t = header->substr(0, header->find(';'));
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return t;
}

core::Error transportError(const core::Error& err) {
  const auto* f = core::as<net::TransferFailure>(err);
  return connectError(f && f->cancelled ? "canceled" : "unavailable", err.message());
}

// A Connect error object ({"code": ..., "message": ...}), or an empty error
// when json is not one.
core::Error errorFromJSON(const core::Json& j) {
  if (!j.is_object()) return {};
  std::string code, message;
  // An absent code fails here too, since "" is no known code; the caller then falls back to what
  // else it knows.
  if (core::take(j, "code", code) || core::take(j, "message", message) || !knownCode(code)) return {};
  return connectError(code, message);
}

// The error of a reply with an HTTP error status.
core::Error errorFromReply(net::Stream& http) {
  std::string body;
  while (body.size() < errorBodyLimit) {
    // A failed read is not reported: the status already says the call failed, and what did arrive
    // may still hold the error object.
    auto more = http.read(body);
    if (!more.ok() || !more.value()) break;
  }
  if (mediaType(http.header("Content-Type")) == "application/json") {
    if (auto j = core::parseJSON(body); j.ok())
      if (core::Error e = errorFromJSON(*j)) return e;
  }
  std::string text = "HTTP status " + std::to_string(http.status());
  if (!http.reason().empty()) text += " " + http.reason();
  return connectError(codeFromHTTPStatus(http.status()), text);
}

// The transport hook gets the protocol's headers and what it returns is sent in their place, so it
// must pass on those it wants kept. Only streams announce gzip here, for their envelopes.
net::Headers requestHeaders(const Channel& ch, const char* contentType, bool stream) {
  net::Headers h = {{"Content-Type", contentType},
                    {"Connect-Protocol-Version", "1"},
                    {"User-Agent", std::string("velmorane/") + core::build::version}};
  if (stream) h.emplace_back("Connect-Accept-Encoding", "gzip");
  return ch.transport ? ch.transport(h) : h;
}

core::Error notDelivered(const core::Error& e) { return core::Error::wrapping(e.message(), {e, errNotDelivered()}); }

bool parseMessage(std::string_view payload, google::protobuf::MessageLite& msg) {
  if (payload.size() > static_cast<size_t>(INT_MAX)) return false;
  return msg.ParseFromArray(payload.data(), static_cast<int>(payload.size()));
}

}  // namespace

core::Error connectError(const std::string& code, const std::string& raw) {
  // The message is often the agent's own text: a line, however much it sent.
  std::string message = core::excerpt(raw);
  // An empty message leaves the code alone as the text, without a colon. The detail keeps the
  // shortened message, not raw.
  return core::Error::withDetail(message.empty() ? code : code + ": " + message, ConnectError{code, message});
}

std::string connectCode(const core::Error& err) {
  const auto* c = core::as<ConnectError>(err);
  return c ? c->code : "";
}

const core::Error& errNotDelivered() {
  static const core::Error e("the request was not delivered");
  return e;
}

// Connect's own mapping: a 404 without an error object means there is no such procedure, hence
// unimplemented, while not_found arrives as a code in a JSON body. Anything unlisted, 500
// included, is unknown.
std::string codeFromHTTPStatus(long status) {
  switch (status) {
    case 400: return "internal";
    case 401: return "unauthenticated";
    case 403: return "permission_denied";
    case 404: return "unimplemented";
    case 429:
    case 502:
    case 503:
    case 504: return "unavailable";
    default: return "unknown";
  }
}

std::string Client::url(std::string_view procedure) const { return ch_.baseURL + std::string(procedure); }

core::Error Client::unary(std::string_view procedure, const google::protobuf::MessageLite& req,
                          google::protobuf::MessageLite& resp, const std::shared_ptr<net::Cancel>& cancel,
                          bool once) const {
  net::StreamRequest r;
  r.url = url(procedure);
  r.headers = requestHeaders(ch_, "application/proto", false);
  if (!req.SerializeToString(&r.body)) return connectError("internal", "serialize binary: " + req.GetTypeName());
  r.decompress = true;
  r.cancel = cancel;
  r.quietLimit = ch_.quietLimit;
  r.quietError = ch_.quietError;
  r.once = once;
  auto opened = net::Stream::open(std::move(r));
  if (!opened.ok()) return notDelivered(connectError("unavailable", opened.error().message()));
  net::Stream& http = **opened;
  if (core::Error e = http.waitHeaders()) {
    // Only a body read out piece by piece (once) is known not to have left.
    const auto* f = core::as<net::TransferFailure>(e);
    return once && f && !f->bodyOut ? notDelivered(transportError(e)) : transportError(e);
  }
  // A gateway's 5xx may come after the agent took the request.
  if (http.status() >= 400 && http.status() < 500) return notDelivered(errorFromReply(http));
  // What gets here is a 5xx or another status that is not 200: the error stays unmarked, since the
  // call may have been carried out.
  if (http.status() != 200) return errorFromReply(http);
  std::string type = mediaType(http.header("Content-Type"));
  // Foreign bytes could happen to parse as protobuf, so a 200 of another type, a gateway's HTML
  // page for instance, is refused unread.
  if (type != "application/proto")
    return connectError("internal", "unsupported content type " + http.header("Content-Type").value_or(""));
  std::string body;
  for (;;) {
    auto more = http.read(body);
    if (!more.ok()) return transportError(more.error());
    if (!more.value()) break;
    // Each read adds at most a few blocks, so no more than that is ever held past the limit.
    if (body.size() > maxUnaryReply)
      return connectError("resource_exhausted", "a reply of more than " + std::to_string(maxUnaryReply) +
                                                    " bytes is over the limit");
  }
  if (!parseMessage(body, resp)) return connectError("internal", "parse binary: cannot parse " + resp.GetTypeName());
  return {};
}

core::Result<std::unique_ptr<ServerStream>> Client::serverStream(std::string_view procedure,
                                                                 const google::protobuf::MessageLite& req,
                                                                 const std::shared_ptr<net::Cancel>& cancel) const {
  net::StreamRequest r;
  r.url = url(procedure);
  r.headers = requestHeaders(ch_, "application/connect+proto", true);
  std::string payload;
  if (!req.SerializeToString(&payload)) return connectError("internal", "serialize binary: " + req.GetTypeName());
  // Flags 0: neither compressed nor the closing record. A payload of 3 bytes goes out as 8: the
  // flag byte, the length 0 0 0 3, then the payload.
  r.body = envelope(0, payload);
  r.cancel = cancel;
  r.quietLimit = ch_.quietLimit;
  r.quietError = ch_.quietError;
  auto opened = net::Stream::open(std::move(r));
  if (!opened.ok()) return connectError("unavailable", opened.error().message());
  return std::make_unique<ServerStream>(std::move(opened.value()));
}

core::Error Client::clientStream(std::string_view procedure, net::BodySource body,
                                 google::protobuf::MessageLite& resp, const std::shared_ptr<net::Cancel>& cancel) const {
  net::StreamRequest r;
  r.url = url(procedure);
  r.headers = requestHeaders(ch_, "application/connect+proto", true);
  r.bodySource = std::move(body);
  r.cancel = cancel;
  auto opened = net::Stream::open(std::move(r));
  if (!opened.ok()) return connectError("unavailable", opened.error().message());
  // The reply is framed as a server stream's: one message, then the outcome.
  ServerStream reply(std::move(opened.value()));
  // A clean end without a message leaves err() empty, so it has to be made an error here.
  if (!reply.receive(resp)) return reply.err() ? reply.err() : connectError("internal", "protocol error: no response message");
  // The second receive is also what reads the closing record: an error the service reports after
  // its message shows up only then. extra keeps a surplus message from overwriting resp.
  std::unique_ptr<google::protobuf::MessageLite> extra(resp.New());
  if (reply.receive(*extra)) return connectError("internal", "protocol error: more than one response message");
  return reply.err();
}

// Also the way a clean end is recorded, with an empty e. The HTTP reply is gone afterwards, so e
// must be built before the call; the false lets callers return the result directly.
bool ServerStream::fail(core::Error e) {
  err_ = std::move(e);
  done_ = true;
  http_.reset();
  return false;
}

void ServerStream::close() {
  done_ = true;
  http_.reset();
}

core::Error ServerStream::readReplyHead() {
  if (core::Error e = http_->waitHeaders()) return transportError(e);
  if (http_->status() != 200) return errorFromReply(*http_);
  if (mediaType(http_->header("Content-Type")) != "application/connect+proto")
    return connectError("internal", "unsupported content type " + http_->header("Content-Type").value_or(""));
  // Has to be settled before the first envelope is decoded: without an announced gzip the reader
  // refuses compressed ones.
  if (auto enc = http_->header("Connect-Content-Encoding"); enc && !enc->empty() && *enc != "identity") {
    if (*enc != "gzip") return connectError("internal", "unsupported response encoding \"" + *enc + "\"");
    reader_.setCompressed(true);
  }
  return {};
}

namespace {

// The closing record's error, or an empty one.
core::Error endOfStream(std::string_view payload) {
  // {} and {"error":null} are a clean end. An error whose code is not known still counts:
  // {"error":{"code":"odd","message":"x"}} becomes "unknown: x".
  auto j = core::parseJSON(payload);
  if (!j.ok() || !j->is_object())
    return connectError("invalid_argument", "protocol error: invalid EndStreamResponse");
  const core::Json* e = core::member(*j, "error");
  if (!e || e->is_null()) return {};
  if (core::Error err = errorFromJSON(*e)) return err;
  std::string message;
  if (e->is_object()) (void)core::take(*e, "message", message);
  return connectError("unknown", message);
}

// What kind of message a stream brought, for the request trace: a
// process event by its kind, anything else by its type.
std::string messageKind(const std::string& type, std::string_view payload) {
  if (type != "process.StartResponse" && type != "process.ConnectResponse") return type;
  process::StartResponse r;  // ConnectResponse has the same shape
  if (payload.size() > static_cast<size_t>(INT_MAX) || !r.ParseFromArray(payload.data(), static_cast<int>(payload.size())))
    return type + " (unreadable)";
  const process::ProcessEvent& e = r.event();
  switch (e.event_case()) {
    case process::ProcessEvent::kStart:
      return "event start, pid " + std::to_string(e.start().pid());
    case process::ProcessEvent::kData:
      return std::string("event data, ") +
             (e.data().has_stdout() ? "stdout" : e.data().has_stderr() ? "stderr" : e.data().has_pty() ? "pty" : "empty");
    case process::ProcessEvent::kEnd:
      return "event end, exit code " + std::to_string(e.end().exit_code()) + (e.end().exited() ? "" : ", not exited");
    case process::ProcessEvent::kKeepalive:
      return "event keepalive";
    default:
      return "event of no known kind";
  }
}

// A message that could not be read: refused for its size, or corrupt.
core::Error readError(const core::Error& e) {
  return connectError(core::as<TooLarge>(e) ? "resource_exhausted" : "internal", e.message());
}

}  // namespace

StreamReader::Step StreamReader::finish(core::Error e) {
  outcome_ = std::move(e);
  ended_ = true;
  return Step::end;
}

// The flags are handled in this order because the closing record may itself be compressed: inflate
// first, then look for the end, and only then treat the payload as a message.
StreamReader::Step StreamReader::take(const EnvelopeDecoder::Envelope& env, google::protobuf::MessageLite& msg,
                                      const Peek& peek) {
  std::string_view payload = env.payload;
  if (env.flags & flagCompressed) {
    if (!compressed_)
      return finish(connectError("internal", "received compressed envelope, but do not know how to decompress"));
    auto r = gunzip_(payload);
    if (!r.ok()) return finish(readError(r.error()));
    // From here payload points into gunzip_'s own buffer, which the next inflated envelope
    // overwrites; peek must copy what it keeps.
    payload = r.value();
  }
  if (env.flags & flagEndStream) {
    core::Error outcome = endOfStream(payload);
    if (net::trace::on()) net::trace::linef("connect: end of stream%s", outcome ? ": " + outcome.message() : "");
    return finish(std::move(outcome));
  }
  if (net::trace::on())
    net::trace::linef("connect: message %zu bytes%s: %s", payload.size(), env.flags & flagCompressed ? " (gzip)" : "",
                      messageKind(msg.GetTypeName(), payload));
  if (peek && peek(payload)) return Step::message;
  if (!parseMessage(payload, msg))
    return finish(connectError("internal", "parse binary: cannot parse " + msg.GetTypeName()));
  return Step::message;
}

// Whole envelopes first, then the size check: a head that announces more than the limit never
// completes, and without the check the caller would go on reading for it.
StreamReader::Step StreamReader::next(google::protobuf::MessageLite& msg) {
  if (ended_) return Step::end;
  EnvelopeDecoder::Envelope env;
  if (decoder_.next(env)) return take(env, msg);
  if (core::Error e = decoder_.refused()) return finish(readError(e));
  return Step::more;
}

StreamReader::Step StreamReader::feed(std::string_view data, google::protobuf::MessageLite& msg,
                                      const std::function<bool()>& each, const Peek& peek) {
  if (ended_) return Step::end;
  // Stops the decoder; it never leaves this function.
  static const core::Error stop("stop");
  // Tells the reasons for a stop apart: end when the stream is over, message when each returned
  // false. With three messages in data and each declining the second, step stays message and the
  // third is not decoded.
  Step step = Step::more;
  core::Error e = decoder_.feed(data, [&](const EnvelopeDecoder::Envelope& env) -> core::Error {
    step = take(env, msg, peek);
    if (step == Step::message && each()) {
      step = Step::more;
      return {};
    }
    return stop;
  });
  // Any error other than stop is the decoder's refusal of an oversized envelope, about which step
  // says nothing.
  if (e && !e.sameAs(stop)) return finish(readError(e));
  return step;
}

core::Error StreamReader::bodyEnded() const {
  // Bytes still held mean the body broke off inside an envelope; none mean it stopped at a
  // boundary before the closing record.
  return connectError("invalid_argument", decoder_.pending() ? "protocol error: incomplete envelope"
                                                             : "protocol error: missing EndStreamResponse");
}

// The head is read at the first receive, not when the stream is opened. A failure sets done_
// through fail, so it is never tried again.
bool ServerStream::checkHead() {
  if (headChecked_) return true;
  if (core::Error e = readReplyHead()) return fail(e);
  headChecked_ = true;
  return true;
}

bool ServerStream::receive(google::protobuf::MessageLite& msg) {
  if (done_ || !http_ || !checkHead()) return false;
  for (;;) {
    // What is held is decoded before more is read: one read can bring several messages, and
    // waiting for the next could block with one already here.
    switch (reader_.next(msg)) {
      case StreamReader::Step::message: return true;
      case StreamReader::Step::end: return fail(reader_.outcome());
      case StreamReader::Step::more: break;
    }
    auto more = http_->read(reader_.buffer());
    if (!more.ok()) return fail(transportError(more.error()));
    if (!more.value()) return fail(reader_.bodyEnded());
  }
}

void ServerStream::receiveAll(google::protobuf::MessageLite& msg, const std::function<bool()>& each,
                              const StreamReader::Peek& peek, const std::function<void()>& idle) {
  if (done_ || !http_ || !checkHead()) return;
  // Messages an earlier receive() left held come first.
  StreamReader::Step step = reader_.feed({}, msg, each, peek);
  core::Error transport;
  if (step == StreamReader::Step::more) {
    static const core::Error stop("stop");
    transport = http_->readAll([&](std::string_view block) {
      step = reader_.feed(block, msg, each, peek);
      // Anything but more ends the transfer; stop then lands in transport, where it is ignored
      // because step is no longer more.
      return step == StreamReader::Step::more ? core::Error() : stop;
    }, idle);
  }
  // If each ended it, step is message and err_ stays empty. If step is still more, the transfer
  // failed or the body ended without its closing record.
  if (step == StreamReader::Step::end) err_ = reader_.outcome();
  if (step == StreamReader::Step::more) err_ = transport ? transportError(transport) : reader_.bodyEnded();
  close();
}

}  // namespace envd
