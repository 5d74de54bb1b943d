// Random numbers from the operating system's cryptographic source, and
// random identifiers.
#ifndef OSTREL_PLATFORM_RANDOM_H_
#define OSTREL_PLATFORM_RANDOM_H_

#include <cstddef>
#include <string>

#include "base/bytes.h"

namespace ostrel::platform {

// `size` bytes from the system's cryptographic random source (getrandom on
// Linux, BCrypt on Windows). The process ends when the system gives none:
// nothing that needs random bytes can go on safely without them.
Bytes RandomBytes(size_t size);

// A random (version 4) UUID in its 36-character lower-case text form.
std::string RandomUuid();

}  // namespace ostrel::platform

#endif  // OSTREL_PLATFORM_RANDOM_H_
