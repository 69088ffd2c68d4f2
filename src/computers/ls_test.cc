/*
 * Compares the printed table as whole strings, trailing spaces included, for an account, for a
 * trial and for bare cells. The records are built around one fixed instant, so the durations come
 * out the same on each run.
 */
#include "computers/ls.h"

#include <gtest/gtest.h>

namespace computers {
namespace {

using namespace std::chrono_literals;

const core::Time now = core::Time{} + 1000000h;

api::Computer computer(const std::string& name, bool run, int cpu, int64_t mb, std::optional<int64_t> trial = {}) {
  api::Computer c;
  c.ID = "i" + name;
  c.Metadata["velmorane.name"] = name;
  c.State = run ? "running" : "paused";
  c.CPU = cpu;
  c.MemoryMB = mb;
  c.EndAt = now + 1h;
  c.TrialLeft = trial;
  return c;
}

TEST(LsTable, ColumnsPadToTheWidestCharactersPlusThree) {
  std::vector<api::Computer> list = {computer("a", true, 2, 4096), computer("longer-name", false, 16, 65536)};
  // Instant mode replaces the CPU and memory text in the specs cell, whatever the record's numbers
  // say.
  list[0].Mode = "instant";
  // "● a" is 3 characters but 5 bytes: padding counts characters.
  EXPECT_EQ(lsTable(list, false, now),
            "YOUR COMPUTERS\n\n"
            "● a             running   Instant · lightweight   \n"
            "○ longer-name   stopped   16vCPU  64GiB           \n");
}

TEST(LsTable, FreeTrialShowsTimeLeftAndTheNewestComputersUsage) {
  // The last arguments are seconds of trial left: 3000 is 50m 00s. EndAt is an hour ahead for
  // both, so these results show that TrialLeft takes precedence.
  std::vector<api::Computer> list = {computer("trial", true, 2, 4096, 3000), computer("old", false, 2, 4096, 0)};
  EXPECT_EQ(lsTable(list, true, now),
            "YOUR COMPUTERS\n\n"
            "● trial   running   2vCPU  4GiB   50m 00s remaining\n"
            "○ old     stopped   2vCPU  4GiB   0ms remaining\n"
            "\nFree usage: 50m 00s left\n");
}

TEST(AlignColumns, LastCellIsNeverPadded) {
  // The first column is 4 + 3 = 7 wide and the second 2 + 3 = 5, so "x" gets six spaces and "yy"
  // three.
  EXPECT_EQ(alignColumns({{"x", "yy", "z"}, {"xxxx", "y", ""}}), "x      yy   z\nxxxx   y    \n");
}

}  // namespace
}  // namespace computers
