/*
 * Pins the digest for a known input, since a changed digest would give each device a new
 * identifier.
 */
#include "auth/device_id.h"

#include <gtest/gtest.h>

namespace auth {
namespace {

TEST(DeviceID, DigestOfPrefixAndMachineID) {
  EXPECT_EQ(deviceIDFor("abc"), "09ef8507dd36e2f5bebdb75076ec6b5f43690a85b7031c35a25a45e4a19ca7d8");
  auto id = deviceID();
  if (id.ok()) {
    EXPECT_EQ(id->size(), 64u);
    EXPECT_EQ(*id, *deviceID());
  }
}

}  // namespace
}  // namespace auth
