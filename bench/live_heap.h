// Live heap bytes of the process, counted by replacing the global operator
// new and delete. Linking this file into a benchmark program turns counting
// on for everything the program allocates with new.
#ifndef OSTREL_BENCH_LIVE_HEAP_H_
#define OSTREL_BENCH_LIVE_HEAP_H_

#include <cstdint>

namespace ostrel::bench {

// Bytes held by objects made with new and not yet deleted (the allocator's
// usable sizes, so the figure includes its rounding).
int64_t LiveHeapBytes();

}  // namespace ostrel::bench

#endif  // OSTREL_BENCH_LIVE_HEAP_H_
