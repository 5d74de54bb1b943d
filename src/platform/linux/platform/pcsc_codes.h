// PC/SC values that differ between platforms, without the system's headers.
// The other platform's file of the same name has its own values.
#ifndef OSTREL_PLATFORM_PCSC_CODES_H_
#define OSTREL_PLATFORM_PCSC_CODES_H_

#include <cstdint>

namespace ostrel::platform {

// SCARD_CTL_CODE(3500), the readers' vendor escape command, as pcsc-lite
// numbers it.
inline constexpr std::uint32_t kPcscEscapeControlCode = 0x42000000 + 3500;

}  // namespace ostrel::platform

#endif  // OSTREL_PLATFORM_PCSC_CODES_H_
