/*
 * Checks that small output is kept whole, that larger output keeps its two ends with an exact
 * count between them, and that the text stays short after 8192000 bytes.
 */
#include "mcp/capture.h"

#include <gtest/gtest.h>

namespace mcp {
namespace {

TEST(CappedOutput, KeepsAllThatFits) {
  CappedOutput c(10);
  (void)c.write("hello");
  (void)c.write("world");
  EXPECT_EQ(c.text(), "helloworld");
  EXPECT_FALSE(c.truncated());
  EXPECT_EQ(c.takeRecent(), "helloworld");
  EXPECT_EQ(c.takeRecent(), "");
}

TEST(CappedOutput, KeepsTheStartAndTheEndOfMore) {
  CappedOutput c(10, 4);
  for (char ch = 'a'; ch <= 'z'; ++ch) (void)c.write(std::string(1, ch));
  EXPECT_TRUE(c.truncated());
  EXPECT_EQ(c.total(), 26u);
  // The head takes a to e. The other 21 letters reach the tail, which cuts six twice, and text()
  // cuts the last four: 16.
  EXPECT_EQ(c.text(), "abcde\n[... 16 bytes left out ...]\nvwxyz");
  EXPECT_EQ(c.takeRecent(), "wxyz");
}

TEST(CappedOutput, MemoryStaysBoundedWhateverIsWritten) {
  CappedOutput c(1024, 256);
  std::string block(4096, 'x');
  for (int i = 0; i < 2000; ++i) (void)c.write(block);
  EXPECT_EQ(c.total(), 2000u * 4096u);
  EXPECT_LT(c.text().size(), 1100u);
}

}  // namespace
}  // namespace mcp
