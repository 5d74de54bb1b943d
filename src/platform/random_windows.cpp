// windows.h comes first, the other headers build on it.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <cstdio>
#include <cstdlib>

#include "platform/random.h"

namespace ostrel::platform {

Bytes RandomBytes(size_t size) {
  Bytes bytes(size);
  size_t filled = 0;
  while (filled < size) {
    const ULONG chunk =
        static_cast<ULONG>(std::min<size_t>(size - filled, 1 << 20));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data() + filled, chunk,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      std::fputs("The system's random source failed\n", stderr);
      std::abort();
    }
    filled += chunk;
  }
  return bytes;
}

}  // namespace ostrel::platform
