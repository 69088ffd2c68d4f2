/*
 * Pulls request bodies out of InputBody and decodes them again as a receiver would. One test
 * checks that a start message with the process id comes first and that the data messages after it
 * add up to the input, for several input and pull sizes. The other checks that a failed read
 * surfaces as an error and not as the end of the body.
 */
#include "envd/input.h"

#include <gtest/gtest.h>

#include "envd/envelope.h"

namespace envd {
namespace {

// The request body as the agent would read it: the messages in order.
std::vector<process::StreamInputRequest> messagesOf(InputBody& body, size_t cap) {
  EnvelopeDecoder decoder;
  std::vector<process::StreamInputRequest> out;
  std::string buf(cap, '\0');
  for (;;) {
    auto n = body.next(buf.data(), buf.size());
    EXPECT_TRUE(n.ok());
    if (!n.ok() || n.value() == 0) break;
    decoder.buffer().append(buf.data(), n.value());
    EnvelopeDecoder::Envelope env;
    // One pull may end inside an envelope or complete one, so the decoder keeps the remainder and
    // is drained after each pull.
    while (decoder.next(env)) {
      EXPECT_EQ(env.flags, 0);
      process::StreamInputRequest msg;
      EXPECT_TRUE(msg.ParseFromArray(env.payload.data(), static_cast<int>(env.payload.size())));
      out.push_back(msg);
    }
  }
  EXPECT_EQ(decoder.pending(), 0u) << "no envelope left half-sent";
  return out;
}

TEST(InputBody, TheStartThenEveryByteInDataMessages) {
  struct Case {
    size_t size;  // of the input
    size_t cap;   // what each pull of the request asks for
  } cases[] = {{0, 1 << 20}, {1, 7}, {127, 3}, {128, 1 << 20}, {InputBody::chunkSize * 2 + 5, 16384}};
  // An empty input gives the start message alone. Lengths 127 and 128 straddle the point where a
  // varint grows to two bytes, and the largest case needs three data messages: two full chunks and
  // one of 5 bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, pulled " + std::to_string(c.cap) + " at a time");
    std::string data(c.size, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 131 + i / 251);
    StringInput in(data);
    InputBody body(4242, in);
    auto msgs = messagesOf(body, c.cap);
    ASSERT_FALSE(msgs.empty());
    ASSERT_TRUE(msgs[0].has_start());
    EXPECT_EQ(msgs[0].start().process().pid(), 4242u);
    std::string got;
    for (size_t i = 1; i < msgs.size(); i++) {
      ASSERT_TRUE(msgs[i].has_data());
      ASSERT_TRUE(msgs[i].data().input().has_stdin());
      got += stdinOf(msgs[i].data().input());
    }
    EXPECT_EQ(got, data);
    EXPECT_EQ(body.sent(), c.size);
  }
}

TEST(InputBody, AReadFailureFailsTheBodyInsteadOfEndingIt) {
  struct Broken : Input {
    int reads = 0;
    core::Result<size_t> read(char* buf, size_t) override {
      if (reads++ == 0) {
        buf[0] = 'x';
        return size_t{1};
      }
      return core::Error("read standard input: stopped");
    }
    void interrupt() override {}
  } in;
  InputBody body(1, in);
  std::string buf(1 << 20, '\0');
  core::Result<size_t> n = size_t{0};
  // The buffer holds a whole message, so the pulls yield the start, then the "x", then the error.
  while ((n = body.next(buf.data(), buf.size())).ok() && n.value() > 0) {
  }
  ASSERT_FALSE(n.ok()) << "a cut input must not look like its end";
  EXPECT_EQ(n.error().message(), "read standard input: stopped");
}

}  // namespace
}  // namespace envd
