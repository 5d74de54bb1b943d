/*
 * Wraps tag commands in reader pseudo-APDUs and takes the tag's bytes back out of the answers. The
 * functions keep no state between calls: each works on the bytes it is given and returns new
 * bytes, text or an error. Framing and unframing come in pairs, so an answer must go to the
 * function that matches the frame sent. The feedback functions pair up likewise, the check needing
 * the command that was answered. The log functions share one test for secrets, applied to the tag
 * command inside a frame.
 */
#include "nfc/pcsc/pcsc_framing.h"

#include <fmt/format.h>

#include <algorithm>

namespace ostrel::nfc {
namespace {

// Lc is one byte: a short APDU carries at most 255 data bytes.
constexpr size_t kMaxLc = 255;

// Bytes 2 to 4 of a session answer; bytes the reader did not send count as 00.
std::string SessionErrorCode(ByteView answer) {
  Bytes code(3, 0x00);
  // An answer of C0 03 6A gives "6A" followed by two zero bytes, so a short answer still yields a
  // three-byte code.
  for (size_t i = 2; i < 5 && i < answer.size(); ++i) code[i - 2] = answer[i];
  return HexSpaced(code);
}

tl::unexpected<Error> TooShort(ByteView answer) {
  return Fail("Reader answer too short: {}", HexSpaced(answer));
}

// PWD_AUTH (1B), or a WRITE (A2) to a page where NTAG21x, Ultralight EV1 and
// Ultralight C keep their password or key.
bool HoldsSecret(ByteView tag_command) {
  // PWD of NTAG210/Ultralight EV1, NTAG212, NTAG213, NTAG215, NTAG216, and
  // the 3DES key pages of Ultralight C.
  constexpr uint8_t kSecretPages[] = {0x12, 0x27, 0x2B, 0x85, 0xE5,
                                      0x2C, 0x2D, 0x2E, 0x2F};
  if (!tag_command.empty() && tag_command[0] == 0x1B) return true;
  // The page number is the second byte, so a WRITE without one cannot match.
  if (tag_command.size() >= 2 && tag_command[0] == 0xA2) {
    for (uint8_t page : kSecretPages) {
      if (tag_command[1] == page) return true;
    }
  }
  return false;
}

// Keeps only the length, counted over the whole frame rather than the secret alone.
std::string Masked(ByteView bytes) {
  return fmt::format("<secret, {} bytes>", bytes.size());
}

}  // namespace

Result<Bytes> UidFromAnswer(ByteView answer) {
  if (answer.size() < 2) return TooShort(answer);
  // An answer of just the status word succeeds with an empty UID.
  return Bytes(answer.begin(), answer.end() - 2);
}

Result<Bytes> Acr122Frame(ByteView command) {
  // The 2 counts D4 42, which Lc covers too: 253 + 2 = 255 just fits. Checking first keeps the
  // cast below from wrapping.
  if (command.size() + 2 > kMaxLc) {
    return Fail("Tag command too long: {} bytes", command.size());
  }
  Bytes frame = {
      0xFF, 0x00, 0x00, 0x00, static_cast<uint8_t>(command.size() + 2),
      0xD4, 0x42};
  frame.insert(frame.end(), command.begin(), command.end());
  return frame;
}

Result<Bytes> Acr122Unframe(ByteView answer) {
  // Five bytes are the two leading bytes, the status and the status word; the tag's answer is then
  // empty.
  if (answer.size() < 5) return TooShort(answer);
  uint8_t status = answer[2];
  if (status == 1) return Fail("Tag communication timeout");
  if (status > 3) return Fail("Tag communication error");
  return Bytes(answer.begin() + 3, answer.end() - 2);
}

Result<Bytes> TransparentFrame(ByteView command) {
  // The 9 counts the bytes from 5F through the length after 95, all covered by Lc, so 246 + 9 =
  // 255 is the limit.
  if (command.size() + 9 > kMaxLc) {
    return Fail("Tag command too long: {} bytes", command.size());
  }
  auto length = static_cast<uint8_t>(command.size());
  Bytes frame = {0xFF, 0xC2, 0x00, 0x01,  static_cast<uint8_t>(length + 9),
                 0x5F, 0x46, 0x04, 0x00,  0x80,
                 0x00, 0x00, 0x95, length};
  frame.insert(frame.end(), command.begin(), command.end());
  return frame;
}

Status CheckTransparentAnswer(ByteView answer) {
  static constexpr uint8_t kOk[] = {0xC0, 0x03, 0x00, 0x90, 0x00};
  // The size test must come first, because std::equal reads five bytes of the answer.
  if (answer.size() < 5 || !std::equal(kOk, kOk + 5, answer.begin())) {
    return Fail("Transceive bytes to tag error code {}",
                SessionErrorCode(answer));
  }
  return Ok();
}

Result<Bytes> TransparentUnframe(ByteView answer) {
  if (auto status = CheckTransparentAnswer(answer); !status) {
    return tl::unexpected(status.error());
  }
  // The check above guarantees at least five bytes, so taking the last two is valid.
  ByteView status_word = answer.last(2);
  if (status_word[0] != 0x90 || status_word[1] != 0x00) {
    return Fail("Transceive bytes to tag response error code {}",
                HexSpaced(status_word));
  }
  // The first test makes byte 13 readable for the second. With 10 hex there, the data ends at 14 +
  // 16 = 30, so 30 bytes are the minimum.
  if (answer.size() < 14 || answer.size() < 14u + answer[13]) {
    return Fail("Transceive bytes to tag response not enough bytes");
  }
  return Bytes(answer.begin() + 14, answer.begin() + 14 + answer[13]);
}

namespace {

ReaderCommand Escape(uint8_t function, uint8_t value,
                     std::chrono::milliseconds pause_after = {}) {
  return ReaderCommand{ReaderCommandChannel::kEscape,
                       {0xE0, 0x00, 0x00, function, 0x01, value},
                       pause_after};
}

}  // namespace

std::vector<ReaderCommand> FeedbackCommands(AcsReaderModel model,
                                            FeedbackOutcome outcome) {
  const bool success = outcome == FeedbackOutcome::kSuccess;
  if (model == AcsReaderModel::kAcr122) {
    const auto& apdu =
        success ? kAcr122SuccessFeedback : kAcr122FailureFeedback;
    return {{ReaderCommandChannel::kApdu, Bytes(apdu.begin(), apdu.end())}};
  }
  // The two models swap the LED bits, so a colour must be chosen by model.
  constexpr uint8_t kAcr1252Red = 0x01, kAcr1252Green = 0x02;
  constexpr uint8_t kAcr1255Green = 0x01, kAcr1255Red = 0x02;
  const bool acr1252 = model == AcsReaderModel::kAcr1252;
  const uint8_t green = acr1252 ? kAcr1252Green : kAcr1255Green;
  const uint8_t red = acr1252 ? kAcr1252Red : kAcr1255Red;
  if (success) {
    return {Escape(kEscapeLedControl, green),
            Escape(kEscapeBuzzerControl, kBeepDuration)};
  }
  // The pause of 200 ms covers the 100 ms beep and leaves 100 ms of silence, without which the two
  // beeps would run together.
  return {Escape(kEscapeLedControl, red),
          Escape(kEscapeBuzzerControl, kBeepDuration, kBeepPause),
          Escape(kEscapeBuzzerControl, kBeepDuration)};
}

Status CheckFeedbackAnswer(const ReaderCommand& command, ByteView answer) {
  static constexpr uint8_t kEscapeAnswer[] = {0xE1, 0x00, 0x00, 0x00, 0x01};
  // The last byte of either answer varies with the reader's state and is not compared; the exact
  // length is still required.
  const bool accepted =
      command.channel == ReaderCommandChannel::kApdu
          ? answer.size() == 2 && answer[0] == 0x90
          : answer.size() == 6 &&
                std::equal(kEscapeAnswer, kEscapeAnswer + 5, answer.begin());
  if (!accepted) {
    return Fail(
        "Reader refused LED and buzzer control: {} answered {}",
        HexSpacedUpper(command.bytes),
        answer.empty() ? std::string("nothing") : HexSpacedUpper(answer));
  }
  return Ok();
}

std::string HexForLog(ByteView tag_command, ByteView frame) {
  if (HoldsSecret(tag_command)) return Masked(frame);
  return HexSpaced(frame);
}

std::string HexForLogApdu(ByteView apdu) {
  if (HoldsSecret(apdu)) return Masked(apdu);
  // More than five bytes means a full header and at least one payload byte.
  if (apdu.size() > 5 && apdu[0] == 0xFF && apdu[2] == 0x00) {
    ByteView payload = apdu.subspan(5);
    if (apdu[1] == 0x00 && apdu[3] == 0x00) {
      // Direct transmit: a tag command, or a command of the reader's
      // contactless chip that carries one.
      if (HoldsSecret(payload)) return Masked(apdu);
      if (payload.size() >= 2 && payload[0] == 0xD4 && payload[1] == 0x42 &&
          HoldsSecret(payload.subspan(2))) {
        return Masked(apdu);
      }
      // InDataExchange has a target number after D4 40, so its tag command starts one byte later
      // than above.
      if (payload.size() >= 3 && payload[0] == 0xD4 && payload[1] == 0x40 &&
          HoldsSecret(payload.subspan(3))) {
        return Masked(apdu);
      }
    }
    if (apdu[1] == 0xC2 && apdu[3] == 0x01) {
      // Transparent exchange: data objects, two-byte tags starting 5F.
      size_t i = 0;
      // For 5F 46 04 00 80 00 00 95 05 1B and four more bytes, the first object has its length at
      // 2 and its value at 3 to 6. The next starts at 7, and its value at 9 is a PWD_AUTH, so the
      // APDU is masked.
      while (i < payload.size()) {
        const bool long_tag = payload[i] == 0x5F;
        const size_t length_at = i + (long_tag ? 2 : 1);
        if (length_at >= payload.size()) break;
        const size_t value_at = length_at + 1;
        // A length that claims more than is left is cut to the rest, so a truncated object is
        // still tested. Since length_at lies inside the payload, the subtraction cannot go below
        // zero.
        const size_t length =
            std::min<size_t>(payload[length_at], payload.size() - value_at);
        if (!long_tag && payload[i] == 0x95 &&
            HoldsSecret(payload.subspan(value_at, length))) {
          return Masked(apdu);
        }
        i = value_at + length;
      }
    }
  }
  return HexSpaced(apdu);
}

}  // namespace ostrel::nfc
