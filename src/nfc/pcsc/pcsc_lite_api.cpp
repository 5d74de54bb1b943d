// PcscApi over the system's smart-card service: libpcsclite on Linux,
// WinSCard on Windows.
#include <algorithm>
#include <cstring>

#include "nfc/pcsc/pcsc_api.h"
#include "platform/pcsc_system.h"

namespace ostrel::nfc {
namespace {

// The methods below hand share modes, protocols, dispositions, state bits and timeouts to the
// service as they come, with no translation. The interface's constants must therefore equal the
// system's, and a platform where one differs has to fail at compile time instead of sending a
// wrong value.
static_assert(SCARD_CTL_CODE(3500) == kPcscEscapeControlCode);
static_assert(SCARD_STATE_CHANGED == kPcscStateChanged);
static_assert(SCARD_STATE_EMPTY == kPcscStateEmpty);
static_assert(SCARD_STATE_PRESENT == kPcscStatePresent);
static_assert(SCARD_SHARE_SHARED == kPcscShareShared);
static_assert(SCARD_SHARE_DIRECT == kPcscShareDirect);
static_assert(SCARD_PROTOCOL_T0 == kPcscProtocolT0);
static_assert(SCARD_PROTOCOL_T1 == kPcscProtocolT1);
static_assert(SCARD_LEAVE_CARD == kPcscLeaveCard);
static_assert(SCARD_RESET_CARD == kPcscResetCard);
static_assert(INFINITE == kPcscInfinite);

ostrel::Error PcscError(LONG rv) {
  return ostrel::Error(platform::PcscErrorText(rv));
}

// The protocol header sent with a command has to match the protocol agreed at connect time. A
// value other than T0 or T1, such as the 0 of a direct connection that agreed on none, gets the
// raw header.
const SCARD_IO_REQUEST* SendPci(std::uint32_t protocol) {
  switch (protocol) {
    case SCARD_PROTOCOL_T0:
      return SCARD_PCI_T0;
    case SCARD_PROTOCOL_T1:
      return SCARD_PCI_T1;
    default:
      return SCARD_PCI_RAW;
  }
}

// An adapter with no fields: contexts and card handles live with the caller, who passes them in on
// each call and ends them with Release and Disconnect. Service codes other than success become
// errors, apart from those that ListReaders and GetStatusChange treat as ordinary answers.
class PcscLiteApi : public PcscApi {
 public:
  Result<PcscContext> EstablishContext() override {
    SCARDCONTEXT context = 0;
    LONG rv =
        SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    if (rv != SCARD_S_SUCCESS) return tl::unexpected(PcscError(rv));
    return static_cast<PcscContext>(context);
  }

  Result<std::vector<std::string>> ListReaders(PcscContext context) override {
    auto ctx = static_cast<SCARDCONTEXT>(context);
    // The list may change between the two calls; ask again when it grew.
    for (int attempt = 0; attempt < 3; ++attempt) {
      DWORD size = 0;
      // With a null buffer the service only reports the size needed, counting the NUL after each
      // name and the one that ends the list.
      LONG rv = SCardListReaders(ctx, nullptr, nullptr, &size);
      if (rv == SCARD_E_NO_READERS_AVAILABLE) return std::vector<std::string>();
      if (rv != SCARD_S_SUCCESS) return tl::unexpected(PcscError(rv));
      std::string buffer(size, '\0');
      rv = SCardListReaders(ctx, nullptr, buffer.data(), &size);
      if (rv == SCARD_E_INSUFFICIENT_BUFFER) continue;
      if (rv == SCARD_E_NO_READERS_AVAILABLE) return std::vector<std::string>();
      if (rv != SCARD_S_SUCCESS) return tl::unexpected(PcscError(rv));
      // The list may also have shrunk since the size was asked; cutting the buffer to the reported
      // size keeps unused bytes out of the parsing.
      buffer.resize(std::min<size_t>(size, buffer.size()));
      // A multi-string: names ended by NUL, the list by an empty name.
      std::vector<std::string> readers;
      size_t pos = 0;
      // For "A", NUL, "B", NUL, NUL the first pass takes "A" and moves pos to 2, the second takes
      // "B" and moves it to 4, and there end equals pos, which stops the loop. A last name without
      // its NUL runs to the end of the buffer.
      while (pos < buffer.size()) {
        size_t end = buffer.find('\0', pos);
        if (end == std::string::npos) end = buffer.size();
        if (end == pos) break;
        readers.emplace_back(buffer.substr(pos, end - pos));
        pos = end + 1;
      }
      return readers;
    }
    return tl::unexpected(PcscError(SCARD_E_INSUFFICIENT_BUFFER));
  }

  ostrel::Status GetStatusChange(PcscContext context,
                                 std::vector<PcscReaderState>& states,
                                 std::uint32_t timeout_ms) override {
    std::vector<SCARD_READERSTATE> records(states.size());
    for (size_t i = 0; i < states.size(); ++i) {
      std::memset(&records[i], 0, sizeof(records[i]));
      // The record borrows the name's characters, so the strings in states must not change until
      // the service call returns.
      records[i].szReader = states[i].reader.c_str();
      records[i].dwCurrentState = states[i].current_state;
    }
    LONG rv = SCardGetStatusChange(static_cast<SCARDCONTEXT>(context),
                                   timeout_ms, records.data(),
                                   static_cast<DWORD>(records.size()));
    // Running out of time means that nothing changed. Each reader then reports the state the
    // caller already knew, without the changed bit: 0x22 (present, changed) comes back as 0x20.
    if (rv == SCARD_E_TIMEOUT) {
      for (auto& state : states) {
        state.event_state = state.current_state & ~kPcscStateChanged;
        state.atr.clear();
      }
      return {};
    }
    if (rv != SCARD_S_SUCCESS) return tl::unexpected(PcscError(rv));
    for (size_t i = 0; i < states.size(); ++i) {
      states[i].event_state =
          static_cast<std::uint32_t>(records[i].dwEventState);
      size_t length =
          std::min<size_t>(records[i].cbAtr, platform::kPcscMaxAtrSize);
      states[i].atr.assign(records[i].rgbAtr, records[i].rgbAtr + length);
    }
    return {};
  }

  ostrel::Status Cancel(PcscContext context) override {
    // Ends a GetStatusChange that is blocked on this context, so it has to come from another
    // thread; the blocked call then returns through its error path.
    LONG rv = SCardCancel(static_cast<SCARDCONTEXT>(context));
    if (rv != SCARD_S_SUCCESS) return tl::unexpected(PcscError(rv));
    return {};
  }

  ostrel::Status Release(PcscContext context) override {
    LONG rv = SCardReleaseContext(static_cast<SCARDCONTEXT>(context));
    if (rv != SCARD_S_SUCCESS) return tl::unexpected(PcscError(rv));
    return {};
  }

  Result<PcscCard> Connect(PcscContext context, const std::string& reader,
                           std::uint32_t share_mode,
                           std::uint32_t protocols) override {
    SCARDHANDLE handle = 0;
    // The service picks one of the offered protocols and reports it here. It is kept in the
    // PcscCard because Transmit needs it to choose the header.
    DWORD active = 0;
    LONG rv = SCardConnect(static_cast<SCARDCONTEXT>(context), reader.c_str(),
                           share_mode, protocols, &handle, &active);
    if (rv != SCARD_S_SUCCESS) return tl::unexpected(PcscError(rv));
    return PcscCard{static_cast<PcscHandle>(handle),
                    static_cast<std::uint32_t>(active)};
  }

  Result<Bytes> Transmit(const PcscCard& card, ByteView command) override {
    Bytes response(platform::kPcscMaxResponseSize);
    // Goes in as the room in the buffer and comes out as the number of bytes received, so it must
    // be set before the call.
    DWORD length = static_cast<DWORD>(response.size());
    LONG rv = SCardTransmit(static_cast<SCARDHANDLE>(card.handle),
                            SendPci(card.protocol), command.data(),
                            static_cast<DWORD>(command.size()), nullptr,
                            response.data(), &length);
    if (rv != SCARD_S_SUCCESS) return tl::unexpected(PcscError(rv));
    response.resize(std::min<size_t>(length, response.size()));
    return response;
  }

  Result<Bytes> Control(const PcscCard& card, std::uint32_t code,
                        ByteView command) override {
    Bytes response(65535);
    // Unlike in Transmit, this is output only: the room in the buffer is a separate argument.
    DWORD length = 0;
    LONG rv = SCardControl(static_cast<SCARDHANDLE>(card.handle), code,
                           command.data(), static_cast<DWORD>(command.size()),
                           response.data(), static_cast<DWORD>(response.size()),
                           &length);
    if (rv != SCARD_S_SUCCESS) return tl::unexpected(PcscError(rv));
    response.resize(std::min<size_t>(length, response.size()));
    return response;
  }

  Result<Bytes> Status(const PcscCard& card) override {
    BYTE atr[platform::kPcscMaxAtrSize];
    DWORD atr_length = sizeof(atr);
    char reader[platform::kPcscMaxReaderName];
    DWORD reader_length = sizeof(reader);
    DWORD state = 0;
    DWORD protocol = 0;
    LONG rv = SCardStatus(static_cast<SCARDHANDLE>(card.handle), reader,
                          &reader_length, &state, &protocol, atr, &atr_length);
    if (rv != SCARD_S_SUCCESS) return tl::unexpected(PcscError(rv));
    // Only the ATR is returned. The reader name, state and protocol that the service also fills in
    // are dropped.
    return Bytes(atr, atr + std::min<size_t>(atr_length, sizeof(atr)));
  }

  ostrel::Status Disconnect(const PcscCard& card,
                            std::uint32_t disposition) override {
    LONG rv =
        SCardDisconnect(static_cast<SCARDHANDLE>(card.handle), disposition);
    if (rv != SCARD_S_SUCCESS) return tl::unexpected(PcscError(rv));
    return {};
  }
};

}  // namespace

std::shared_ptr<PcscApi> NewPcscLiteApi() {
  return std::make_shared<PcscLiteApi>();
}

}  // namespace ostrel::nfc
