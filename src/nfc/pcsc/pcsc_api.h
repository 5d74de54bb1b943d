// The PC/SC operations the PC/SC driver uses, behind an interface so that the
// driver can run against the system's smart-card service or against a scripted
// fake in tests.
#ifndef OSTREL_NFC_PCSC_PCSC_API_H_
#define OSTREL_NFC_PCSC_PCSC_API_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "platform/pcsc_codes.h"

namespace ostrel::nfc {

// Opaque handles of the smart-card service.
using PcscContext = std::int64_t;
using PcscHandle = std::int64_t;

// Event-state flags of a reader-state record.
inline constexpr std::uint32_t kPcscStateChanged = 0x0002;
inline constexpr std::uint32_t kPcscStateEmpty = 0x0010;
inline constexpr std::uint32_t kPcscStatePresent = 0x0020;

// Share modes and protocols of Connect.
inline constexpr std::uint32_t kPcscShareShared = 2;
inline constexpr std::uint32_t kPcscShareDirect = 3;
inline constexpr std::uint32_t kPcscProtocolNone = 0;
inline constexpr std::uint32_t kPcscProtocolT0 = 1;
inline constexpr std::uint32_t kPcscProtocolT1 = 2;
inline constexpr std::uint32_t kPcscProtocolAny =
    kPcscProtocolT0 | kPcscProtocolT1;

// Dispositions of Disconnect: leave the card as it is, or reset it.
inline constexpr std::uint32_t kPcscLeaveCard = 0;
inline constexpr std::uint32_t kPcscResetCard = 1;

// The reader's vendor escape command, SCARD_CTL_CODE(3500) of the service;
// its value differs between pcsc-lite and WinSCard.
inline constexpr std::uint32_t kPcscEscapeControlCode =
    platform::kPcscEscapeControlCode;

// The pseudo-reader whose state changes when readers come or go.
inline constexpr char kPnpNotification[] = "\\\\?PnP?\\Notification";

// Wait without a time-out.
inline constexpr std::uint32_t kPcscInfinite = 0xFFFFFFFF;

// One record of GetStatusChange. The caller fills `reader` and
// `current_state`; the call fills `event_state` and `atr` (the ATR the
// service reports now, empty when it reports none). The high half of a
// reader's state counts the card events the service has seen on it.
struct PcscReaderState {
  std::string reader;
  std::uint32_t current_state = 0;
  std::uint32_t event_state = 0;
  Bytes atr;
};

// An open card handle and the protocol that Connect made active.
struct PcscCard {
  PcscHandle handle = 0;
  std::uint32_t protocol = kPcscProtocolNone;
};

// Errors carry the service's own text for the failure.
class PcscApi {
 public:
  virtual ~PcscApi() = default;

  virtual Result<PcscContext> EstablishContext() = 0;
  // The reader names; an empty list when the service knows no reader.
  virtual Result<std::vector<std::string>> ListReaders(PcscContext context) = 0;
  // Blocks until a record's state differs from its current state, the
  // time-out passes or Cancel is called on the context. A time-out is no
  // failure: every record's event state is then its current state.
  virtual ostrel::Status GetStatusChange(PcscContext context,
                                         std::vector<PcscReaderState>& states,
                                         std::uint32_t timeout_ms) = 0;
  virtual ostrel::Status Cancel(PcscContext context) = 0;
  virtual ostrel::Status Release(PcscContext context) = 0;
  virtual Result<PcscCard> Connect(PcscContext context,
                                   const std::string& reader,
                                   std::uint32_t share_mode,
                                   std::uint32_t protocols) = 0;
  // Sends a command APDU with the protocol control information of `card`'s
  // protocol; returns the response APDU.
  virtual Result<Bytes> Transmit(const PcscCard& card, ByteView command) = 0;
  virtual Result<Bytes> Control(const PcscCard& card, std::uint32_t code,
                                ByteView command) = 0;
  // The ATR of the card behind the handle.
  virtual Result<Bytes> Status(const PcscCard& card) = 0;
  virtual ostrel::Status Disconnect(const PcscCard& card,
                                    std::uint32_t disposition) = 0;
};

// The system's smart-card service (libpcsclite).
std::shared_ptr<PcscApi> NewPcscLiteApi();

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_PCSC_PCSC_API_H_
