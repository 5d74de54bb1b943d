/*
 * Counts the processors set in the affinity mask, else takes the standard library's count.
 */
#include <sched.h>

#include <algorithm>
#include <thread>

#include "platform/cpu_count.h"

namespace ostrel::platform {

int UsableCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  // hardware_concurrency() may return 0 when unknown, hence the floor of 1.
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace ostrel::platform
