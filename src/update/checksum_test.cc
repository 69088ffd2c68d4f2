/*
 * Checks the list lookup against small hand-made lists and the hash against known SHA-256 values.
 */
#include "update/checksum.h"

#include <gtest/gtest.h>

namespace update {

TEST(Checksum, PicksTheLastTwoFieldLineNamingTheAsset) {
  // Sixty-four letters match the length of a real digest, and the distinct letters show which line
  // was picked.
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
  struct Case {
    std::string list;
    std::optional<std::string> want;
  } cases[] = {
      {a + "  velmorane-linux-amd64\n", a},
      {a + "  velmorane-linux-amd64\r\n", a},                                  // written on Windows
      {a + "\tvelmorane-linux-amd64", a},                                      // no final line end
      {a + "  velmorane-linux-amd64\n" + b + "  velmorane-linux-amd64\n", b},  // the last one counts
      {b + "  velmorane-linux-arm64\n" + a + "  velmorane-linux-amd64\n" + c + "  velmorane-linux-amd64.sig\n", a},
      {a + " *velmorane-linux-amd64\n", std::nullopt},  // binary-mode marker: another name
      {a + "  velmorane-linux-amd64 extra\n", std::nullopt},
      {"velmorane-linux-amd64\n", std::nullopt},
      {"", std::nullopt},
  };
  // The name looked up is the same for all cases, so the list tells which one failed. The arm64
  // and .sig lines around the wanted one show that the whole name must match.
  for (const auto& c : cases) EXPECT_EQ(expectedChecksum(c.list, "velmorane-linux-amd64"), c.want) << c.list;
}

TEST(Checksum, Sha256IsLowerCaseHex) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace update
