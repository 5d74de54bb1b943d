// The system's PC/SC interface (WinSCard here, pcsc-lite on Linux: the
// other platform's file of the same name) with the few names that differ.
// Only the code that calls the service includes it.
#ifndef OSTREL_PLATFORM_PCSC_SYSTEM_H_
#define OSTREL_PLATFORM_PCSC_SYSTEM_H_

#include <windows.h>
#include <winscard.h>

#include <cstddef>
#include <string>

#include "platform/pcsc_codes.h"

namespace ostrel::platform {

static_assert(SCARD_CTL_CODE(3500) == kPcscEscapeControlCode);

// Buffer sizes of the calls: the ATR of a reader-state record, an extended
// APDU's answer, a reader name.
inline constexpr size_t kPcscMaxAtrSize = 36;
inline constexpr size_t kPcscMaxResponseSize = 4 + 3 + (1 << 16) + 3 + 2;
inline constexpr size_t kPcscMaxReaderName = 256;

// The service's text for a result code.
std::string PcscErrorText(LONG code);

}  // namespace ostrel::platform

#endif  // OSTREL_PLATFORM_PCSC_SYSTEM_H_
