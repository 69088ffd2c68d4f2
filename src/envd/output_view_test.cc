/*
 * Holds outputView against the protobuf parser, with payloads serialised from messages or written
 * out as bytes. Where a view is expected, its kind and bytes must equal the parsed ones and lie
 * inside the payload; where none is expected, the refusal alone is checked.
 */
#include "envd/output_view.h"

#include <gtest/gtest.h>

#include "envd/process_messages.h"

namespace envd {
namespace {

// mutable_data() makes it a data event even when fill sets nothing, as in the "no output" case.
std::string dataEvent(const std::function<void(process::ProcessEvent::DataEvent&)>& fill) {
  process::StartResponse r;
  fill(*r.mutable_event()->mutable_data());
  return r.SerializeAsString();
}

// Whatever it views must be what the parser reads: the same output, of the
// same kind; anything else is left to the parser.
TEST(OutputView, ViewsOnlyWhatTheParserReadsAsOneOutput) {
  // 300 is 44 + 2 * 128, written as the length bytes ac 02.
  std::string big(300, 'b');  // lengths of two bytes at every level
  process::StartResponse start, end, keepalive, unknownAfter;
  start.mutable_event()->mutable_start()->set_pid(7);
  end.mutable_event()->mutable_end()->set_exit_code(3);
  keepalive.mutable_event()->mutable_keepalive();
  std::string out = dataEvent([](auto& d) { d.set_stdout("hello"); });
  struct Case {
    const char* what;
    std::string payload;
    bool viewed;
  };
  // In the payload of two outputs, 0a 0c opens a field of 12 bytes, 12 0a one of 10, and 0a 03 an
  // output of 3. Five bytes of a second output follow, so the innermost field doesn't fill its
  // data and no view is given.
  const std::vector<Case> cases = {
      {"stdout", out, true},
      {"stderr", dataEvent([](auto& d) { d.set_stderr("oops\n"); }), true},
      {"pty", dataEvent([&](auto& d) { d.set_pty(big); }), true},
      {"empty output", dataEvent([](auto& d) { d.set_stdout(""); }), true},
      {"no output", dataEvent([](auto&) {}), false},
      {"start", start.SerializeAsString(), false},
      {"end", end.SerializeAsString(), false},
      {"keepalive", keepalive.SerializeAsString(), false},
      {"two outputs (the last one counts)", std::string("\x0a\x0c\x12\x0a\x0a\x03one\x1a\x03two", 14), false},
      {"a field after the event", out + std::string("\x10\x01", 2), false},
      {"cut short", out.substr(0, out.size() - 1), false},
      {"length past the end", out + "x", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    OutputView v;
    ASSERT_EQ(outputView(c.payload, v), c.viewed) << c.what;
    process::StartResponse parsed;
    bool parses = parsed.ParseFromString(c.payload);
    // A refused payload may still be valid protobuf, so whether it parses isn't asserted.
    if (!c.viewed) continue;
    ASSERT_TRUE(parses) << c.what;
    const auto& d = parsed.event().data();
    auto [kind, bytes] = d.has_stdout()   ? std::pair(OutputView::Kind::out, stdoutOf(d))
                         : d.has_stderr() ? std::pair(OutputView::Kind::err, stderrOf(d))
                                          : std::pair(OutputView::Kind::pty, d.pty());
    EXPECT_EQ(v.kind, kind) << c.what;
    EXPECT_EQ(v.bytes, bytes) << c.what;
    EXPECT_TRUE(v.bytes.data() >= c.payload.data() && v.bytes.data() + v.bytes.size() <= c.payload.data() + c.payload.size())
        << c.what << ": read in place";
  }
}

}  // namespace
}  // namespace envd
