// The pseudo-APDUs that the PC/SC driver sends to readers, and the checks of
// their answers. Every check works on untrusted bytes and never reads past
// the end of the answer.
#ifndef OSTREL_NFC_PCSC_PCSC_FRAMING_H_
#define OSTREL_NFC_PCSC_PCSC_FRAMING_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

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

// Reader feedback: the LED and buzzer of each ACS model signal a run's
// outcome. Success is green and one short beep, failure red and two beeps.
enum class FeedbackOutcome { kSuccess, kFailure };

// The models, each with the commands its maker documents for this.
enum class AcsReaderModel { kAcr122, kAcr1252, kAcr1255 };

// How a reader command travels. The ACR122 takes its LED and buzzer
// pseudo-APDU (FF 00 40) on the card connection like any APDU; the ACR1252
// and ACR1255 take escape commands (E0 00 00 28/29), which go to the reader
// with Control (SCARD_CTL_CODE(3500)).
enum class ReaderCommandChannel { kApdu, kEscape };

struct ReaderCommand {
  ReaderCommandChannel channel = ReaderCommandChannel::kApdu;
  Bytes bytes;
  // The reader does not time a sequence of escape commands itself: a second
  // beep waits for the first to end.
  std::chrono::milliseconds pause_after{0};

  friend bool operator==(const ReaderCommand&, const ReaderCommand&) = default;
};

// ACR122: FF 00 40 P2 04 T1 T2 R L, the bi-colour LED and buzzer control.
// P2 bits: 0 final red, 1 final green, 2 red mask, 3 green mask, 4 initial
// red blink state, 5 initial green blink state, 6 red blink mask, 7 green
// blink mask; T1 and T2 in 100 ms; R repetitions; L 01 sounds the buzzer
// during T1. Its answer is 90 and the LED state; 63 00 when it failed.
inline constexpr std::array<uint8_t, 9> kAcr122SuccessFeedback = {
    0xFF, 0x00, 0x40, 0xAE, 0x04, 0x01, 0x01, 0x01, 0x01};
inline constexpr std::array<uint8_t, 9> kAcr122FailureFeedback = {
    0xFF, 0x00, 0x40, 0x5D, 0x04, 0x01, 0x01, 0x02, 0x01};
// ACR1252 and ACR1255 escape commands: LED control E0 00 00 29 01 <LEDs>
// and buzzer control E0 00 00 28 01 <duration in 10 ms>; both answer
// E1 00 00 00 01 <status>. The LED bits differ: the ACR1252 has red in bit
// 0 and green in bit 1, the ACR1255 green in bit 0 and red in bit 1.
inline constexpr uint8_t kEscapeLedControl = 0x29;
inline constexpr uint8_t kEscapeBuzzerControl = 0x28;
// One short beep: 100 ms, then as long a pause before a second.
inline constexpr uint8_t kBeepDuration = 0x0A;
inline constexpr std::chrono::milliseconds kBeepPause{200};

// The commands that signal `outcome` on `model`, in order.
std::vector<ReaderCommand> FeedbackCommands(AcsReaderModel model,
                                            FeedbackOutcome outcome);

// Checks a reader's answer to a feedback command: 90 xx for the ACR122
// pseudo-APDU, E1 00 00 00 01 xx for an escape command. Anything else is a
// refusal ("Reader refused LED and buzzer control: ...").
Status CheckFeedbackAnswer(const ReaderCommand& command, ByteView answer);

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
