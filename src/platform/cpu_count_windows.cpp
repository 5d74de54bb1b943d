#include <windows.h>

#include <algorithm>
#include <bitset>
#include <thread>

#include "platform/cpu_count.h"

namespace ostrel::platform {

int UsableCpuCount() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask,
                             &system_mask) &&
      process_mask != 0) {
    // The mask covers the process's processor group, at most 64 processors.
    return static_cast<int>(
        std::bitset<sizeof(DWORD_PTR) * 8>(process_mask).count());
  }
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace ostrel::platform
