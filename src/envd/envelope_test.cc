/*
 * Checks that envelope() and EnvelopeDecoder agree on the wire format however the bytes are cut,
 * and that Gunzip accepts one whole gzip member within its limit. The decoder is driven both ways:
 * by appending to buffer() and draining next(), and by feed() with a callback. Payloads are views
 * that die with the next call, so the tests copy them before going on. Memory bounds are checked
 * through pending() and capacity(), since a length announced by the peer must not reserve room.
 */
#include "envd/envelope.h"

#include <gtest/gtest.h>

#include "envd/fake_agent_test.h"

namespace envd {
namespace {

using testing::gzip;

TEST(Envelope, DecodesAcrossArbitrarySplits) {
  std::string wire = envelope(0, "first") + envelope(flagCompressed, "") + envelope(flagEndStream, "{}");
  // The wire is 10 + 5 + 7 = 22 bytes. With step 7, the first block ends two bytes into "first",
  // the second four bytes into the next head, and the third one byte short of the end.
  for (size_t step : {size_t{1}, size_t{3}, size_t{7}, wire.size()}) {
    EnvelopeDecoder d;
    std::vector<std::pair<int, std::string>> got;
    for (size_t i = 0; i < wire.size(); i += step) {
      d.buffer().append(wire.substr(i, step));
      EnvelopeDecoder::Envelope e;
      while (d.next(e)) got.emplace_back(e.flags, std::string(e.payload));
    }
    ASSERT_EQ(got.size(), 3u) << "step " << step;
    EXPECT_EQ(got[0], std::make_pair(0, std::string("first")));
    EXPECT_EQ(got[1], std::make_pair(int(flagCompressed), std::string()));
    EXPECT_EQ(got[2], std::make_pair(int(flagEndStream), std::string("{}")));
    EXPECT_EQ(d.pending(), 0u);
  }
}

// Blocks as they come off a socket: cut inside a head, between envelopes,
// through an envelope larger than a block. Bytes an earlier pull left held
// come first.
TEST(Envelope, FeedGivesTheSameEnvelopesWhereverTheBlocksEnd) {
  std::string big(70000, '\0');
  // The i / 251 term keeps the pattern from repeating every 256 bytes, so a payload read from a
  // wrong offset, even one off by a whole 4096-byte block, compares unequal.
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 31 + i / 251);
  const std::vector<std::pair<int, std::string>> want = {
      {0, "first"}, {0, big}, {flagCompressed, ""}, {0, "x"}, {0, big.substr(1, 5000)}, {flagEndStream, "{}"}};
  std::string wire;
  for (const auto& [flags, payload] : want) wire += envelope(static_cast<uint8_t>(flags), payload);
  // 3 ends inside the first head; 12 leaves the whole 10-byte first envelope waiting, plus two
  // bytes of the next head. Among the steps, 70005 is the exact size of the envelope around big,
  // and 4 to 6 straddle the head's five bytes.
  for (size_t held : {size_t{0}, size_t{3}, size_t{12}}) {
    for (size_t step : {size_t{1}, size_t{4}, size_t{5}, size_t{6}, size_t{4096}, size_t{69999}, size_t{70005},
                        wire.size()}) {
      EnvelopeDecoder d;
      d.buffer().append(wire.substr(0, held));
      std::vector<std::pair<int, std::string>> got;
      auto each = [&](const EnvelopeDecoder::Envelope& e) {
        got.emplace_back(e.flags, std::string(e.payload));
        return core::Error();
      };
      // Each block is a temporary string gone after the statement, so whatever feed keeps for
      // later must be its own copy.
      for (size_t i = held; i < wire.size(); i += step) ASSERT_FALSE(d.feed(wire.substr(i, step), each));
      EXPECT_TRUE(got == want) << "held " << held << ", step " << step << ": " << got.size() << " envelopes";
      EXPECT_EQ(d.pending(), 0u);
      EXPECT_LT(d.capacity(), 2 * big.size()) << "only what is cut at a block's end is held";
    }
  }

  // An error from each stops the feed where it stands.
  EnvelopeDecoder d;
  int calls = 0;
  core::Error full("write: no space left on device");
  core::Error err = d.feed(wire, [&](const EnvelopeDecoder::Envelope&) { return ++calls == 2 ? full : core::Error(); });
  EXPECT_TRUE(core::is(err, full));
  EXPECT_EQ(calls, 2);
}

TEST(Envelope, AnnouncedLengthAllocatesNothing) {
  EnvelopeDecoder d;
  // The explicit length 5 is needed because the literal starts with a zero byte, which would
  // otherwise end the string at once.
  d.buffer().append(std::string("\x00\xff\xff\xff\xff", 5) + "abc");
  EnvelopeDecoder::Envelope e;
  EXPECT_FALSE(d.next(e));
  EXPECT_EQ(d.pending(), 8u);
  EXPECT_LT(d.capacity(), 4096u);
  EXPECT_EQ(d.refused().message(), "a message of 4294967295 bytes is over the limit of 16777216");
}

// A payload up to the limit is read; one byte more is refused as soon as
// its head is in, however the bytes are cut, and what follows is not kept.
TEST(Envelope, APayloadOverTheLimitIsRefusedOnItsHead) {
  const std::string atLimit = envelope(0, std::string(10, 'a'));
  const std::string over = envelope(0, std::string(11, 'b'));
  // Announces 2147483647 bytes and delivers one MiB of them, so a decoder that kept collecting
  // would show up in the bounds below.
  const std::string endless = std::string("\x00\x7f\xff\xff\xff", 5) + std::string(1 << 20, 'c');
  for (size_t step : {size_t{1}, size_t{3}, size_t{5}, size_t{4096}, size_t{2} << 20}) {
    for (const std::string& tail : {over, endless}) {
      std::string wire = atLimit + tail;
      EnvelopeDecoder d(10);
      std::vector<std::string> got;
      core::Error err;
      // Stops at the first error, as a refused stream has no later envelope to resume from.
      for (size_t i = 0; i < wire.size() && !err; i += step)
        err = d.feed(std::string_view(wire).substr(i, step), [&](const EnvelopeDecoder::Envelope& e) {
          got.emplace_back(e.payload);
          return core::Error();
        });
      EXPECT_EQ(got, std::vector<std::string>{std::string(10, 'a')}) << "step " << step;
      ASSERT_TRUE(core::as<TooLarge>(err)) << "step " << step << ": " << err.message();
      // At most the five bytes of the head and the block that completed it may remain; with step 1
      // that is a handful of bytes, however much the peer goes on to send.
      EXPECT_LE(d.pending(), 5u + step) << "step " << step;
      EXPECT_LT(d.capacity(), 4096u + step) << "step " << step;
    }
  }
}

TEST(Envelope, Gunzip) {
  std::string big(100000, 'z');
  auto r = gunzip(gzip(big));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value(), big);
  auto empty = gunzip(gzip(""));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), "");

  Gunzip reused;  // one decompressor across messages, failures included
  // "x" after 100000 bytes must come back as one byte, not as the old buffer's length, and big +
  // "tail" needs four bytes more than any message before it.
  for (const std::string& m : {big, std::string("x"), std::string("bad"), big + "tail", std::string()}) {
    auto got = reused(m == "bad" ? m : gzip(m, 1));
    ASSERT_EQ(got.ok(), m != "bad");
    if (got.ok()) {
      EXPECT_EQ(got.value(), m);
    }
  }
}

// A small member that inflates past the limit (a gzip bomb) is refused by
// its trailer, before room is made for it.
TEST(Envelope, GunzipRefusesMoreThanItsLimit) {
  Gunzip small(1000);
  auto fits = small(gzip(std::string(1000, 'z')));
  ASSERT_TRUE(fits.ok()) << fits.error().message();
  EXPECT_EQ(fits.value().size(), 1000u);
  auto over = small(gzip(std::string(1001, 'z')));
  ASSERT_FALSE(over.ok());
  EXPECT_TRUE(core::as<TooLarge>(over.error()));

  std::string bomb = gzip(std::string(size_t{64} << 20, '\0'));
  ASSERT_LT(bomb.size(), size_t{1} << 20);
  // The temporary Gunzip and its buffer are gone after this line, so only the error may be looked
  // at, not a returned view.
  auto r = Gunzip()(bomb);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "an inflated message of 67108864 bytes is over the limit of 16777216");
}

// The size comes from the member's trailer, so every way a member can
// disagree with it, or be more or less than one member, must fail.
TEST(Envelope, GunzipRefusesWhatIsNotOneWholeMember) {
  std::string text = "hello world, hello world, hello world";
  std::string z = gzip(text);
  // Rewrites the trailer's last four bytes, the size in little-endian order: 36, one less than the
  // text's 37, becomes 24 00 00 00 in hex. The checksum before it stays right.
  auto withSize = [&](uint32_t n) {
    std::string s = z;
    for (int i = 0; i < 4; i++) s[s.size() - 4 + i] = static_cast<char>((n >> (8 * i)) & 0xff);
    return s;
  };
  std::string badCRC = z;
  badCRC[badCRC.size() - 8] ^= 1;
  std::string badData = z;
  // Index 12 lies past the ten-byte gzip header, so the damage hits the compressed data and not
  // the header.
  badData[12] ^= 0x55;
  // With two members, the last trailer says 37, which also fits the first member alone, so only
  // noticing the unused input can refuse it.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"shorter than a trailer", "\x1f\x8b\x08"},
      {"not gzip", "not gzip at all, but long enough"},
      {"cut short", z.substr(0, z.size() - 6)},
      {"cut in the data", z.substr(0, 14) + z.substr(z.size() - 8)},
      {"trailer says less", withSize(static_cast<uint32_t>(text.size() - 1))},
      {"trailer says more", withSize(static_cast<uint32_t>(text.size() + 1))},
      {"trailer says 4 GiB", withSize(0xffffffffu)},
      {"wrong checksum", badCRC},
      {"corrupt data", badData},
      {"bytes after the member", z + "garbage!"},
      {"two members", z + gzip(text)},
  };
  Gunzip g;
  for (const auto& [what, data] : cases) {
    auto got = g(data);
    ASSERT_FALSE(got.ok()) << what;
    // The 4 GiB trailer must also end here and not as TooLarge, although 4294967295 is over the
    // default limit.
    EXPECT_EQ(got.error().message(), "gzip: invalid compressed data") << what;
  }
  // The same object must still decode a good member after all those failures.
  auto after = g(z);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after.value(), text);
}

}  // namespace
}  // namespace envd
