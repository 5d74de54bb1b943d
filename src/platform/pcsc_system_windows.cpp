/*
 * Turns PC/SC result codes into text, first from a fixed table and only then from the system. A
 * code in the table therefore reads the same whatever text Windows has for it, in whatever
 * language.
 */
#include <fmt/format.h>

#include "platform/pcsc_system.h"
#include "platform/windows_text.h"

namespace ostrel::platform {
namespace {

// The texts pcsc-lite gives, for the codes that the system leaves without
// one (Wine has none at all).
const char* KnownText(LONG code) {
  switch (code) {
    case SCARD_S_SUCCESS:
      return "Command successful.";
    case SCARD_F_INTERNAL_ERROR:
      return "Internal error.";
    case SCARD_E_CANCELLED:
      return "Command cancelled.";
    case SCARD_E_INVALID_HANDLE:
      return "Invalid handle.";
    case SCARD_E_INVALID_PARAMETER:
      return "Invalid parameter given.";
    case SCARD_E_NO_MEMORY:
      return "Not enough memory.";
    case SCARD_E_INSUFFICIENT_BUFFER:
      return "Insufficient buffer.";
    case SCARD_E_UNKNOWN_READER:
      return "Unknown reader specified.";
    case SCARD_E_TIMEOUT:
      return "Command timeout.";
    case SCARD_E_SHARING_VIOLATION:
      return "Sharing violation.";
    case SCARD_E_NO_SMARTCARD:
      return "No smart card inserted.";
    case SCARD_E_PROTO_MISMATCH:
      return "Card protocol mismatch.";
    case SCARD_E_NOT_READY:
      return "Subsystem not ready.";
    case SCARD_E_NOT_TRANSACTED:
      return "Transaction failed.";
    case SCARD_E_READER_UNAVAILABLE:
      return "Reader is unavailable.";
    case SCARD_E_NO_SERVICE:
      return "Service not available.";
    case SCARD_E_SERVICE_STOPPED:
      return "Service was stopped.";
    case SCARD_E_NO_READERS_AVAILABLE:
      return "Cannot find a smart card reader.";
    case SCARD_W_UNRESPONSIVE_CARD:
      return "Card is unresponsive.";
    case SCARD_W_UNPOWERED_CARD:
      return "Card is unpowered.";
    case SCARD_W_RESET_CARD:
      return "Card was reset.";
    case SCARD_W_REMOVED_CARD:
      return "Card was removed.";
    // Null, rather than an empty text, tells PcscErrorText to ask the system.
    default:
      return nullptr;
  }
}

}  // namespace

// SCARD_E_TIMEOUT, for example, gives "Command timeout." without a system call. The table's texts
// are literals, so nothing has to be freed.
std::string PcscErrorText(LONG code) {
  if (const char* text = KnownText(code); text != nullptr) return text;
  // Error codes such as 0x80100002 are negative as a LONG; the cast keeps their bits and passes on
  // the unsigned number.
  return WindowsErrorText(static_cast<unsigned long>(code));
}

}  // namespace ostrel::platform
