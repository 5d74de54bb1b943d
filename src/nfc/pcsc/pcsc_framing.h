// The pseudo-APDUs that the PC/SC driver sends to readers, and the checks of
// their answers. Every check works on untrusted bytes and never reads past
// the end of the answer.
#ifndef OSTREL_NFC_PCSC_PCSC_FRAMING_H_
#define OSTREL_NFC_PCSC_PCSC_FRAMING_H_

#include <array>
#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/result.h"

namespace ostrel::nfc {

// Asks the reader for the UID of the card in its field.
inline constexpr std::array<uint8_t, 5> kGetUidCommand = {0xFF, 0xCA, 0x00,
                                                          0x00, 0x00};

// ACR1252 and ACR1255 transparent session.
inline constexpr std::array<uint8_t, 7> kStartTransparentSession = {
    0xFF, 0xC2, 0x00, 0x00, 0x02, 0x81, 0x00};
inline constexpr std::array<uint8_t, 7> kEndTransparentSession = {
    0xFF, 0xC2, 0x00, 0x00, 0x02, 0x82, 0x00};
inline constexpr std::array<uint8_t, 7> kTurnRfFieldOn = {
    0xFF, 0xC2, 0x00, 0x00, 0x02, 0x84, 0x00};
inline constexpr std::array<uint8_t, 9> kSwitchToIso14443TypeA3 = {
    0xFF, 0xC2, 0x00, 0x02, 0x04, 0x8F, 0x02, 0x00, 0x03};

// The UID in a Get UID answer: all but the two-byte status word, which is not
// examined. Fails when the answer is shorter than two bytes.
Result<Bytes> UidFromAnswer(ByteView answer);

// ACR122: FF 00 00 00 Lc D4 42 + command (InCommunicateThru). Commands longer
// than 253 bytes cannot be framed.
Result<Bytes> Acr122Frame(ByteView command);
// ACR122: D5 43 <status> <tag answer> <status word>. Status 1 is a time-out,
// above 3 a communication error.
Result<Bytes> Acr122Unframe(ByteView answer);

// ACR1252/ACR1255: FF C2 00 01 Lc 5F 46 04 00 80 00 00 95 L + command.
// Commands longer than 246 bytes cannot be framed.
Result<Bytes> TransparentFrame(ByteView command);
// Checks that a transparent-session answer begins C0 03 00 90 00.
Status CheckTransparentAnswer(ByteView answer);
// The tag's answer inside a transparent exchange answer: byte 13 is its
// length, it starts at byte 14, and the answer ends 90 00.
Result<Bytes> TransparentUnframe(ByteView answer);

// The hex text of a frame for the debug output, unless the tag command it
// carries holds a secret: PWD_AUTH (1B) or a WRITE to a page where NTAG21x,
// Ultralight EV1 and Ultralight C keep their password or key. Those print
// as "<secret, N bytes>".
std::string HexForLog(ByteView tag_command, ByteView frame);

// The same for an APDU sent to the card slot unchanged: masked when it is
// such a tag command itself, or carries one in a reader pseudo-APDU
// (FF 00 00 00 Lc, with InCommunicateThru D4 42 or InDataExchange D4 40 Tg
// inside) or in the 95 data object of a transparent exchange.
std::string HexForLogApdu(ByteView apdu);

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_PCSC_PCSC_FRAMING_H_
