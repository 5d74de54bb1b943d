#include <gtest/gtest.h>
#include <windows.h>

#include "platform/cpu_count.h"

namespace ostrel::platform {
namespace {

TEST(CpuCountTest, CountsTheProcessorsTheProcessMayRunOn) {
  const HANDLE process = GetCurrentProcess();
  DWORD_PTR all = 0;
  DWORD_PTR system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(process, &all, &system));
  ASSERT_NE(all, 0u);
  EXPECT_GE(UsableCpuCount(), 1);

  // Pinned to one processor, as `start /affinity 1` starts a program.
  const DWORD_PTR first = all & (~all + 1);
  ASSERT_TRUE(SetProcessAffinityMask(process, first));
  const int pinned = UsableCpuCount();
  ASSERT_TRUE(SetProcessAffinityMask(process, all));
  EXPECT_EQ(pinned, 1);
}

}  // namespace
}  // namespace ostrel::platform
