// How many processors the process may run on.
#ifndef OSTREL_PLATFORM_CPU_COUNT_H_
#define OSTREL_PLATFORM_CPU_COUNT_H_

namespace ostrel::platform {

// The processors of the process's affinity mask (sched_getaffinity on Linux,
// GetProcessAffinityMask on Windows): fewer than the machine has when the
// process was started pinned to some of them. At least 1; the machine's
// count when the mask cannot be read.
int UsableCpuCount();

}  // namespace ostrel::platform

#endif  // OSTREL_PLATFORM_CPU_COUNT_H_
