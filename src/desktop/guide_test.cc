/*
 * Compares the embedded guide with its source document, read in binary mode so no line ending is
 * translated.
 */
#include "desktop/guide.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace desktop {
namespace {

TEST(AgentGuide, TheBinaryCarriesTheDocumentByteForByte) {
  std::ifstream in(AGENT_GUIDE_PATH, std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  // A file that cannot be opened reads as empty and stops here.
  ASSERT_FALSE(file.str().empty());
  EXPECT_EQ(agentGuide(), file.str());
}

}  // namespace
}  // namespace desktop
