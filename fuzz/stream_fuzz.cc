// A server stream's reply body, cut into arbitrary reads. Two kinds of
// input: raw bytes, which must end in a clean outcome or a protocol error
// and never in a crash; and a well-formed stream built from the input
// (messages, some gzip-compressed, a closing record, perhaps cut short),
// which must come back message for message with the outcome it was built with.
#include <fuzzer/FuzzedDataProvider.h>
#include <libdeflate.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "envd/connect.h"
#include "envd/output_view.h"
#include "envd/process_messages.h"

namespace {

// Aborting makes libFuzzer treat a broken rule as a crash and keep the input.
void fail(const char* what) {
  std::fprintf(stderr, "stream_fuzz: %s\n", what);
  std::abort();
}

// The bound is the largest size the output can take at this level, so the buffer suffices; the
// resize then cuts it to the bytes really written.
std::string gzip(const std::string& in, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  if (!c) fail("libdeflate_alloc_compressor");
  std::string out(libdeflate_gzip_compress_bound(c, in.size()), '\0');
  size_t n = libdeflate_gzip_compress(c, in.data(), in.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  if (n == 0) fail("libdeflate_gzip_compress");
  out.resize(n);
  return out;
}

struct Result {
  std::vector<std::string> messages;  // each one serialised again
  // Stays false when the body ran out before the reader reported its end; outcome then holds the
  // error from bodyEnded.
  bool ended = false;
  core::Error outcome;
};

// Feeds wire through a reader in reads whose sizes come from in, pulled
// message by message or handed over a block at a time.
Result readAll(FuzzedDataProvider& in, const std::string& wire, bool compressed) {
  envd::StreamReader reader(compressed);
  bool push = in.ConsumeBool();
  Result r;
  size_t at = 0;
  for (;;) {
    process::StartResponse msg;
    envd::StreamReader::Step step = envd::StreamReader::Step::more;
    if (push) {
      // Once all of wire is handed over, an empty block is fed. This also covers an empty wire,
      // where a range starting at 1 would have no valid value.
      size_t n = at == wire.size() ? 0 : in.ConsumeIntegralInRange<size_t>(1, wire.size() - at);
      // Output read in place must be what the parser makes of the same bytes.
      std::string viewed;
      bool wasViewed = false;
      auto peek = [&](std::string_view payload) {
        envd::OutputView v;
        if (!envd::outputView(payload, v)) return false;
        process::StartResponse parsed;
        if (!parsed.ParseFromArray(payload.data(), static_cast<int>(payload.size())))
          fail("output viewed in a message that does not parse");
        const auto& d = parsed.event().data();
        const std::string& want = v.kind == envd::OutputView::Kind::out   ? envd::stdoutOf(d)
                                  : v.kind == envd::OutputView::Kind::err ? envd::stderrOf(d)
                                                                          : d.pty();
        // Comparing bytes is not enough: an unset field reads as an empty string and would match
        // an empty view.
        bool kindSet = v.kind == envd::OutputView::Kind::out   ? d.has_stdout()
                       : v.kind == envd::OutputView::Kind::err ? d.has_stderr()
                                                               : d.has_pty();
        if (!kindSet || want != v.bytes) fail("viewed output differs from the parsed one");
        // Serialised again from the parsed message, so that viewed and parsed messages can be
        // compared with sent in the same form.
        viewed = parsed.SerializeAsString();
        return wasViewed = true;
      };
      // Drawn for each block, so one stream can mix messages read in place with parsed ones.
      bool usePeek = in.ConsumeBool();
      step = reader.feed(
          std::string_view(wire).substr(at, n), msg,
          [&] {
            // The flag is cleared after use, or the next message that goes through the parser
            // would be recorded as the old view.
            r.messages.push_back(wasViewed ? viewed : msg.SerializeAsString());
            wasViewed = false;
            return true;
          },
          usePeek ? envd::StreamReader::Peek(peek) : envd::StreamReader::Peek());
      at += n;
      // The callback always returns true, so feed has no cause to stop at a message.
      if (step == envd::StreamReader::Step::message) fail("a feed stopped that nothing stopped");
      // A wire of 10 bytes read as 4 and 6 goes round once more with an empty block; only then
      // does control reach the check for a cut body.
      if (step == envd::StreamReader::Step::more && n > 0) continue;
    } else {
      // Called until it stops yielding messages, since one read may complete several; only then is
      // more of wire appended.
      step = reader.next(msg);
      if (step == envd::StreamReader::Step::message) {
        r.messages.push_back(msg.SerializeAsString());
        continue;
      }
    }
    if (step == envd::StreamReader::Step::end) {
      r.ended = true;
      r.outcome = reader.outcome();
      // The end must be lasting: asking again may not produce another message.
      if (reader.next(msg) != envd::StreamReader::Step::end) fail("read on after the end");
      if (r.outcome && envd::connectCode(r.outcome).empty()) fail("an outcome without a code");
      return r;
    }
    // The reader wants more and nothing is left, so the closing record never came whole.
    if (at == wire.size()) {
      r.outcome = reader.bodyEnded();
      if (!r.outcome || envd::connectCode(r.outcome) != "invalid_argument") fail("a cut body not reported");
      return r;
    }
    // Only the pulling mode gets here: a pushed block either continues the loop or was empty, with
    // at already at the end. At least one byte remains, so the range is valid.
    size_t n = in.ConsumeIntegralInRange<size_t>(1, wire.size() - at);
    reader.buffer().append(wire, at, n);
    at += n;
  }
}

// None is empty, because an empty code below stands for a stream that closes without an error.
const char* const codes[] = {"canceled", "unknown", "not_found", "internal", "unavailable", "unauthenticated"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  bool compressed = in.ConsumeBool();
  if (in.ConsumeBool()) {
    std::string wire = in.ConsumeRandomLengthString(size);
    Result r = readAll(in, wire, compressed);
    // Each envelope starts with a five-byte prefix, one of flags and four of length, so 14 bytes
    // hold two messages at most.
    if (r.messages.size() > wire.size() / 5) fail("more messages than envelopes fit");
    return 0;
  }

  // A well-formed stream.
  std::string wire;
  std::vector<std::string> sent;
  auto frame = [&](uint8_t flags, const std::string& payload) {
    // One draw decides both the flag and the payload's form, so they agree; nothing is zipped
    // unless the reader was told to expect compression.
    bool zip = compressed && in.ConsumeBool();
    wire += envd::envelope(zip ? flags | envd::flagCompressed : flags,
                           zip ? gzip(payload, in.ConsumeIntegralInRange<int>(0, 12)) : payload);
  };
  size_t count = in.ConsumeIntegralInRange<size_t>(0, 8);
  for (size_t i = 0; i < count; ++i) {
    process::StartResponse msg;
    auto* ev = msg.mutable_event();
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: ev->mutable_start()->set_pid(in.ConsumeIntegral<uint32_t>()); break;
      case 1: ev->mutable_data()->set_pty(in.ConsumeRandomLengthString(4096)); break;
      // An end event is an ordinary message here: others may follow it, and only the record with
      // flagEndStream closes the stream.
      case 2: ev->mutable_end()->set_exit_code(in.ConsumeIntegral<int32_t>()); break;
      default: ev->mutable_keepalive(); break;
    }
    sent.push_back(msg.SerializeAsString());
    frame(0, sent.back());
  }
  // Left as an empty object, it closes the stream without an error.
  core::Json end = core::Json::object();
  std::string code, message;
  if (in.ConsumeBool()) {
    code = in.PickValueInArray(codes);
    end["error"] = {{"code", code}, {"message", in.ConsumeRandomLengthString(64)}};
    // What the message reads once through JSON (invalid UTF-8 replaced).
    auto back = core::parseJSON(core::encodeJSON(end, -1));
    if (!back.ok()) fail("encoded JSON does not parse");
    message = (*back)["error"]["message"].get<std::string>();
  }
  frame(envd::flagEndStream, core::encodeJSON(end, -1));
  size_t whole = wire.size();
  // The cut may fall anywhere, even at 0; one equal to whole removes nothing and is judged as a
  // complete stream.
  size_t cut = in.ConsumeBool() ? in.ConsumeIntegralInRange<size_t>(0, whole) : whole;
  wire.resize(cut);

  Result r = readAll(in, wire, compressed);
  // Must come before the loop, which uses the index into r.messages for sent as well.
  if (r.messages.size() > sent.size()) fail("more messages than sent");
  for (size_t i = 0; i < r.messages.size(); ++i)
    if (r.messages[i] != sent[i]) fail("a message changed on its way");
  // The closing record is last, so losing even one byte breaks it: with 40 bytes cut to 39, all
  // messages may arrive but the end may not.
  if (cut < whole) {
    if (r.ended) fail("a cut stream reported as ended");
    return 0;
  }
  if (r.messages.size() != sent.size() || !r.ended) fail("messages lost");
  // An error must be reported exactly when a code was sent; both sides are true for a clean close.
  if (code.empty() != !r.outcome) fail("wrong outcome");
  // The check above has made sure an outcome exists here, and the code is compared before the cast
  // is dereferenced.
  if (!code.empty() && (envd::connectCode(r.outcome) != code || core::as<envd::ConnectError>(r.outcome)->message != message))
    fail("the closing error changed on its way");
  return 0;
}
