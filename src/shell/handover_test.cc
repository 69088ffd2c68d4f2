/*
 * Feeds chosen byte chunks to a Handover and checks what reaches the screen, what is opened and
 * what stays held. The open callback writes "<opened>" into the same string that receives the
 * output, so one comparison proves both the text and the moment of opening. Sequences are cut
 * across writes, because the filter must carry an unfinished one from call to call. The last test
 * swaps in a writer that fails, to see errors come back.
 */
#include "shell/handover.h"

#include <vector>

#include <gtest/gtest.h>

namespace shell {
namespace {

// Output and opened links in one stream, so their order shows.
struct Terminal {
  // Declared before handover, which keeps a reference to it.
  core::StringWriter screen;
  std::vector<std::string> opened;
  Handover handover{screen, [this](const std::string& url) {
                      opened.push_back(url);
                      screen.out += "<opened>";
                    }};
};

const std::string link = "https://github.com/login/device";

TEST(Handover, OrdinaryOutputPassesUnchanged) {
  Terminal t;
  // Near misses: the last sequence shares five bytes with the marker and differs at the sixth, 1
  // for 0. The closing newline leaves no tail to hold.
  std::string colours = "\x1b[1;32mok\x1b[0m \x1b]0;title\a \x1b]7771;open;x\a\r\n";
  ASSERT_FALSE(t.handover.write(colours));
  ASSERT_FALSE(t.handover.write(""));
  EXPECT_EQ(t.screen.out, colours);
  EXPECT_TRUE(t.opened.empty());
}

TEST(Handover, SequenceSplitAnywhereIsCaughtAndNeverShown) {
  std::string stream = "before " + openURLSequence(link) + " after";
  // Cuts at 0 and at the full size make one of the two writes empty. A cut at 10 shows "before "
  // and holds three marker bytes.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    Terminal t;
    ASSERT_FALSE(t.handover.write(stream.substr(0, cut)));
    ASSERT_FALSE(t.handover.write(stream.substr(cut)));
    EXPECT_EQ(t.screen.out, "before <opened> after");
    EXPECT_EQ(t.opened, std::vector<std::string>{link});
  }
  Terminal t;
  for (char c : stream) ASSERT_FALSE(t.handover.write(std::string(1, c)));
  EXPECT_EQ(t.screen.out, "before <opened> after");
}

TEST(Handover, PossibleMarkerStartIsHeldUntilTheNextWriteDecides) {
  Terminal t;
  ASSERT_FALSE(t.handover.write("$ \x1b]7"));
  EXPECT_EQ(t.screen.out, "$ ");
  EXPECT_EQ(t.handover.held(), "\x1b]7");
  // The held three bytes and these two are searched as one string; x rules out a marker, so all
  // five come out.
  ASSERT_FALSE(t.handover.write("7x"));
  EXPECT_EQ(t.screen.out, "$ \x1b]77x");
  EXPECT_EQ(t.handover.held(), "");
  // A tail that is itself a fresh marker start stays held.
  ASSERT_FALSE(t.handover.write("\x1b]7770;op\x1b"));
  EXPECT_EQ(t.screen.out, "$ \x1b]77x\x1b]7770;op");
  EXPECT_EQ(t.handover.held(), "\x1b");
}

TEST(Handover, TwoSequencesInOneChunkOpenInOrder) {
  Terminal t;
  ASSERT_FALSE(t.handover.write("a" + openURLSequence("one") + "b" + openURLSequence("two") + "c"));
  EXPECT_EQ(t.screen.out, "a<opened>b<opened>c");
  EXPECT_EQ(t.opened, (std::vector<std::string>{"one", "two"}));
}

TEST(Handover, OnlyBELEndsTheSequence) {
  Terminal t;
  // ESC backslash ends other terminal sequences, but here it is part of the URL.
  ASSERT_FALSE(t.handover.write(std::string(openURLMarker) + "u\x1b\\v"));
  EXPECT_TRUE(t.opened.empty());
  ASSERT_FALSE(t.handover.write("\a"));
  EXPECT_EQ(t.opened, std::vector<std::string>{"u\x1b\\v"});
  EXPECT_EQ(t.screen.out, "<opened>");
}

TEST(Handover, UnfinishedSequenceBeyondTheLimitIsShownAsOutput) {
  Terminal t;
  std::string start = std::string(openURLMarker) + std::string(maxOpenURLLength - 1, 'u');
  ASSERT_FALSE(t.handover.write(start));
  // Brings the URL to exactly 8192 bytes, still within the limit, so all 8204 bytes with the
  // 12-byte marker stay held.
  ASSERT_FALSE(t.handover.write("u"));
  EXPECT_EQ(t.screen.out, "");
  EXPECT_EQ(t.handover.held().size(), openURLMarker.size() + maxOpenURLLength);
  ASSERT_FALSE(t.handover.write("v"));
  EXPECT_EQ(t.screen.out, start + "uv");
  EXPECT_EQ(t.handover.held(), "");
  // Its late BEL is ordinary output too.
  ASSERT_FALSE(t.handover.write("\a"));
  EXPECT_EQ(t.screen.out, start + "uv\a");
  EXPECT_TRUE(t.opened.empty());
}

TEST(Handover, SequenceAfterAnOverlongOneIsStillCaught) {
  Terminal t;
  std::string junk = std::string(openURLMarker) + std::string(maxOpenURLLength + 1, 'a');
  // The BEL waits for the next write: in this one, the first marker would take everything up to it
  // as its URL.
  ASSERT_FALSE(t.handover.write(junk + std::string(openURLMarker) + "b"));
  EXPECT_EQ(t.screen.out, junk);
  ASSERT_FALSE(t.handover.write("\a."));
  EXPECT_EQ(t.screen.out, junk + "<opened>.");
  EXPECT_EQ(t.opened, std::vector<std::string>{"b"});
}

TEST(Handover, LongURLCompleteInOneWriteIsOpened) {
  Terminal t;
  // The limit is checked just when no BEL is found, so a complete URL of 24576 bytes passes.
  std::string url(3 * maxOpenURLLength, 'u');
  ASSERT_FALSE(t.handover.write(openURLSequence(url)));
  EXPECT_EQ(t.opened, std::vector<std::string>{url});
}

TEST(Handover, FailingTerminalWriteIsReturned) {
  class Broken : public core::Writer {
   public:
    core::Error write(std::string_view data) override {
      // Empty writes succeed because filter writes the empty remainder after a complete sequence.
      return data.empty() ? core::Error() : core::Error("write: EIO");
    }
  } broken;
  int opens = 0;
  Handover h(broken, [&](const std::string&) { ++opens; });
  EXPECT_EQ(h.write("text").message(), "write: EIO");
  // The x goes out before the sequence is handled, so its failure returns before anything is
  // opened.
  EXPECT_EQ(h.write("x" + openURLSequence("u")).message(), "write: EIO");
  EXPECT_EQ(opens, 0);
  EXPECT_FALSE(h.write(openURLSequence("u")));
  EXPECT_EQ(opens, 1);
}

}  // namespace
}  // namespace shell
