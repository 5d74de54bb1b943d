#include <gtest/gtest.h>
#include <sched.h>

#include "platform/cpu_count.h"

namespace ostrel::platform {
namespace {

TEST(CpuCountTest, CountsTheProcessorsTheThreadMayRunOn) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  EXPECT_EQ(UsableCpuCount(), CPU_COUNT(&all));

  // Pinned to one processor, as `taskset -c N` starts a program.
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  const int pinned = UsableCpuCount();
  ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
  EXPECT_EQ(pinned, 1);
}

}  // namespace
}  // namespace ostrel::platform
