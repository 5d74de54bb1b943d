/*
 * Reports the soft limit on open descriptors, the one the kernel enforces, with 0 also covering a
 * failed query.
 */
#include <sys/resource.h>

#include <limits>

#include "http/descriptor_limit.h"

namespace ostrel::http {

size_t DescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > std::numeric_limits<size_t>::max()) {
    return 0;
  }
  return static_cast<size_t>(limit.rlim_cur);
}

}  // namespace ostrel::http
