/*
 * Feeds fixed tool output to machineGuidIn and checks both the value it picks and the error it
 * gives when there is none.
 */
#include "platform/machine_guid.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(MachineGuid, TakesTheValueAsPrinted) {
  struct Case {
    const char* output;
    const char* want;
  } cases[] = {
      {"\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\r\n    MachineGuid    REG_SZ    "
       "5E1c2a3b-0000-4d4d-9f9f-ABCDEF012345\r\n\r\n",
       "5E1c2a3b-0000-4d4d-9f9f-ABCDEF012345"},
      {"MachineGuid\t\t REG_SZ \t abc def", "abc"},  // tabs and blanks; the value ends at white space
      {"MachineGuid REG_SZ first\nMachineGuid REG_SZ second", "first"},
  };
  for (const auto& c : cases) {
    auto id = machineGuidIn(c.output);
    ASSERT_TRUE(id.ok()) << c.output;
    EXPECT_EQ(*id, c.want);
  }
}

// The pattern needs the type REG_SZ and at least one character after the blanks, so a REG_DWORD
// line fails, and so does a REG_SZ line that ends in blanks alone.
TEST(MachineGuid, NoValueIsAnError) {
  for (const char* output : {"", "ERROR: The system was unable to find the specified registry key or value.",
                             "MachineGuid REG_DWORD 0x1", "MachineGuid    REG_SZ    "}) {
    auto id = machineGuidIn(output);
    ASSERT_FALSE(id.ok()) << output;
    EXPECT_EQ(id.error().message(), "no machine ID found");
  }
}

}  // namespace
}  // namespace platform
