/*
 * Runs GatherWriter with tiny limits (small 4, cap 10) against fake writers, checking how pieces
 * are joined and ordered and what a failed write leaves behind.
 */
#include "core/gather_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace core {
namespace {

// Records each write it gets as one piece.
struct Pieces : Writer {
  Error write(std::string_view data) override {
    got.emplace_back(data);
    return {};
  }
  std::vector<std::string> got;
};

TEST(GatherWriter, SmallPiecesGoOutTogetherInOrderLargeOnesStraightThrough) {
  Pieces to;
  GatherWriter g(to, 4, 10);
  ASSERT_FALSE(g.write("ab"));
  ASSERT_FALSE(g.write("c"));
  EXPECT_TRUE(to.got.empty()) << "held until a flush";
  ASSERT_FALSE(g.flush());
  ASSERT_FALSE(g.flush());  // nothing more to pass on
  ASSERT_FALSE(g.write("de"));
  ASSERT_FALSE(g.write("LARGE"));  // after what came before it
  // The first three pieces make 9 bytes and stay held; "0" brings them to 10, which reaches the
  // cap and sends them without a flush call.
  for (const char* s : {"123", "456", "789", "0"}) ASSERT_FALSE(g.write(s));  // full at 10
  ASSERT_FALSE(g.write("x"));
  EXPECT_EQ(to.got, (std::vector<std::string>{"abc", "de", "LARGE", "1234567890"}));
  ASSERT_FALSE(g.flush());
  EXPECT_EQ(to.got.back(), "x");
}

TEST(GatherWriter, AFailedWriteIsReportedAndNotRepeated) {
  struct Failing : Writer {
    Error write(std::string_view) override {
      calls++;
      return Error("write: broken pipe");
    }
    int calls = 0;
  } to;
  GatherWriter g(to, 4, 10);
  ASSERT_FALSE(g.write("ab"));
  EXPECT_EQ(g.flush().message(), "write: broken pipe");
  // The failed bytes are gone from the buffer, so this flush has nothing to write and calls stays
  // at 1.
  EXPECT_FALSE(g.flush());
  EXPECT_EQ(to.calls, 1);
}

}  // namespace
}  // namespace core
