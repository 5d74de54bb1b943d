// The system's PC/SC interface (pcsc-lite here, WinSCard on Windows: the
// other platform's file of the same name) with the few names that differ.
// Only the code that calls the service includes it.
#ifndef OSTREL_PLATFORM_PCSC_SYSTEM_H_
#define OSTREL_PLATFORM_PCSC_SYSTEM_H_

#include <PCSC/reader.h>
#include <PCSC/winscard.h>

#include <cstddef>
#include <string>

#include "platform/pcsc_codes.h"

namespace ostrel::platform {

static_assert(SCARD_CTL_CODE(3500) == kPcscEscapeControlCode);

// Buffer sizes of the calls.
inline constexpr size_t kPcscMaxAtrSize = MAX_ATR_SIZE;
inline constexpr size_t kPcscMaxResponseSize = MAX_BUFFER_SIZE_EXTENDED;
inline constexpr size_t kPcscMaxReaderName = MAX_READERNAME;

// The service's text for a result code.
std::string PcscErrorText(LONG code);

}  // namespace ostrel::platform

#endif  // OSTREL_PLATFORM_PCSC_SYSTEM_H_
