/*
 * Fills a buffer from the kernel's random source, looping over short reads, and ends the process
 * instead of returning a partly filled one.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/random.h"

namespace ostrel::platform {

Bytes RandomBytes(size_t size) {
  Bytes bytes(size);
  size_t filled = 0;
  while (filled < size) {
    const ssize_t n = getrandom(bytes.data() + filled, size - filled, 0);
    if (n < 0) {
      // A signal interrupted the call before it copied anything, so filled still holds and the
      // same request is repeated.
      if (errno == EINTR) continue;
      std::fputs("The system's random source failed\n", stderr);
      std::abort();
    }
    filled += static_cast<size_t>(n);
  }
  return bytes;
}

}  // namespace ostrel::platform
