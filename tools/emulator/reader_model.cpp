/*
 * Answers a host's APDUs as one of three readers would, by turning them into frames for the tag
 * behind tag_. Transmit picks a handler by the leading bytes, and the handlers that need the tag
 * call its Transceive and wrap the answer in their own framing and status word. Control takes
 * escape commands directly. The LED states, the queued signals and session_ outlast a command:
 * signals wait for TakeSignals, and a transparent exchange needs a session opened before it.
 */
#include "emulator/reader_model.h"

namespace ostrel::emulator {
namespace {

const Bytes kOk = {0x90, 0x00};
const Bytes kNotSupported = {0x6A, 0x81};
const Bytes kWrongLength = {0x67, 0x00};
const Bytes kFailed = {0x63, 0x00};
// Generic error status data objects of the transparent session.
const Bytes kSessionOk = {0xC0, 0x03, 0x00, 0x90, 0x00};
// These report a failure inside an answer that itself ends in 90 00, so the host has to read the
// object: 64 01 for a silent tag, 69 86 for a step without a session.
const Bytes kNoAnswer = {0xC0, 0x03, 0x01, 0x64, 0x01};
const Bytes kNotAllowed = {0xC0, 0x03, 0x01, 0x69, 0x86};
const Bytes kUnknownObject = {0xC0, 0x03, 0x01, 0x6A, 0x81};

Bytes Join(Bytes head, ByteView tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Splits the body of an FF C2 command into data objects. Tags are one byte,
// or two when the first is x1F-style (5F 46); lengths are one byte or 81 xx.
struct DataObject {
  unsigned tag = 0;
  // A view into the parsed APDU, not a copy, so it is good only while those bytes live.
  ByteView value;
};

// Appends as it goes, so after false the list may hold the objects before the bad one; Transparent
// then uses none of them. In 5F 46 01 AA the first byte has its low five bits set, which gives tag
// 0x5F46 and a one-byte value.
bool ParseObjects(ByteView body, std::vector<DataObject>* out) {
  size_t i = 0;
  while (i < body.size()) {
    unsigned tag = body[i++];
    if ((tag & 0x1F) == 0x1F) {
      if (i >= body.size()) return false;
      tag = (tag << 8) | body[i++];
    }
    if (i >= body.size()) return false;
    size_t length = body[i++];
    if (length == 0x81) {
      if (i >= body.size()) return false;
      length = body[i++];
    } else if (length > 0x80) {
      return false;
    }
    if (body.size() - i < length) return false;
    out->push_back({tag, body.subspan(i, length)});
    i += length;
  }
  return true;
}

}  // namespace

std::string ReaderSignal::Text() const {
  if (kind == Kind::kBuzzer) {
    return "buzzer " + std::to_string(beeps) + " x " + std::to_string(beep_ms) +
           " ms";
  }
  if (!red && !green) return "led off";
  std::string text = "led";
  if (red) text += " red";
  if (green) text += " green";
  return text;
}

std::optional<ReaderKind> ReaderByName(std::string_view name) {
  if (name == "acr122u") return ReaderKind::kAcr122u;
  if (name == "acr1252u") return ReaderKind::kAcr1252u;
  if (name == "acr1255u") return ReaderKind::kAcr1255u;
  return std::nullopt;
}

Bytes ReaderModel::Atr() const {
  return StorageCardAtr(card_name_.value_or(tag_->datasheet().card_name));
}

// A power change ends the transparent session, so a host has to open it again before the next
// exchange.
void ReaderModel::PowerOn() {
  session_ = false;
  tag_->Activate();
}

void ReaderModel::PowerOff() {
  session_ = false;
  tag_->PowerOff();
}

std::vector<ReaderSignal> ReaderModel::TakeSignals() {
  std::vector<ReaderSignal> taken;
  taken.swap(signals_);
  return taken;
}

void ReaderModel::ShowLeds() {
  signals_.push_back({ReaderSignal::Kind::kLed, led_red_, led_green_, 0, 0});
}

Bytes ReaderModel::Control(ByteView command) {
  if (kind_ == ReaderKind::kAcr122u) return kNotSupported;
  return Escape(command);
}

Bytes ReaderModel::LedAndBuzzer(ByteView apdu) {
  if (apdu.size() != 9 || apdu[4] != 0x04) return kWrongLength;
  if (refuse_feedback_) return kFailed;
  // With control 5D, T1 and T2 1, two repetitions and link 01, both masks are set: bit 0 turns red
  // on, bit 1 turns green off, and two beeps of 1 x 100 ms are queued. The answer is 90 01.
  const uint8_t control = apdu[3];
  const uint8_t t1 = apdu[5];
  const uint8_t t2 = apdu[6];
  const uint8_t repetitions = apdu[7];
  const uint8_t link = apdu[8];
  // The blinking ends in the final state of each LED whose mask is set.
  if (control & 0x04) led_red_ = control & 0x01;
  if (control & 0x08) led_green_ = control & 0x02;
  // With neither mask bit set no LED changes and no LED signal is queued, but the answer still
  // carries the current state.
  if (control & 0x0C) ShowLeds();
  const int beep_ms =
      ((link & 0x01) ? t1 * 100 : 0) + ((link & 0x02) ? t2 * 100 : 0);
  if (repetitions > 0 && beep_ms > 0) {
    signals_.push_back(
        {ReaderSignal::Kind::kBuzzer, false, false, repetitions, beep_ms});
  }
  uint8_t state = static_cast<uint8_t>((led_red_ ? 0x01 : 0x00) |
                                       (led_green_ ? 0x02 : 0x00));
  return {0x90, state};
}

Bytes ReaderModel::Escape(ByteView command) {
  if (command.size() < 5 || command[0] != 0xE0 || command[1] != 0x00 ||
      command[2] != 0x00) {
    return kNotSupported;
  }
  if (command.size() != 5u + command[4]) return kWrongLength;
  // Comes before the switch, so a refusal leaves the LEDs as they were and covers the status query
  // too.
  if (refuse_feedback_) return kNotSupported;
  // The LED bits of each model: ACR1252U red 0 and green 1, ACR1255U-J1
  // green 0 and red 1 (bits 2 and 3, its second LED, are left alone).
  const bool acr1252 = kind_ == ReaderKind::kAcr1252u;
  const uint8_t red_bit = acr1252 ? 0x01 : 0x02;
  const uint8_t green_bit = acr1252 ? 0x02 : 0x01;
  switch (command[3]) {
    case 0x29: {  // LED control, or its status without data
      if (command[4] > 1) return kWrongLength;
      if (command[4] == 1) {
        led_red_ = command[5] & red_bit;
        led_green_ = command[5] & green_bit;
        ShowLeds();
      }
      uint8_t state = static_cast<uint8_t>((led_red_ ? red_bit : 0) |
                                           (led_green_ ? green_bit : 0));
      return {0xE1, 0x00, 0x00, 0x00, 0x01, state};
    }
    case 0x28:  // buzzer control
      if (command[4] != 1) return kWrongLength;
      if (command[5] != 0) {
        // The data byte counts steps of 10 ms: 05 queues one beep of 50 ms, while 00 gets the same
        // answer and queues nothing.
        signals_.push_back(
            {ReaderSignal::Kind::kBuzzer, false, false, 1, command[5] * 10});
      }
      return {0xE1, 0x00, 0x00, 0x00, 0x01, 0x00};
    default:
      return kNotSupported;
  }
}

Bytes ReaderModel::Transmit(ByteView apdu) {
  // Escape commands reach the ACR1252U and ACR1255U-J1 as APDUs where the
  // PC/SC driver cannot carry control commands (vpcd).
  if (!apdu.empty() && apdu[0] == 0xE0 && kind_ != ReaderKind::kAcr122u) {
    return Escape(apdu);
  }
  if (apdu.size() < 4 || apdu[0] != 0xFF) return kNotSupported;
  uint8_t ins = apdu[1];
  uint8_t p1 = apdu[2];
  uint8_t p2 = apdu[3];
  switch (ins) {
    case 0xCA: {  // GET DATA
      if (apdu.size() != 5) return kWrongLength;
      if (p1 != 0x00 || p2 != 0x00) return kNotSupported;
      Bytes uid = tag_->Uid();
      uint8_t le = apdu[4];
      // An Le of 0 asks for whatever there is. Le 04 against a 7-byte UID answers 6C 07, which
      // tells the host the length to ask for; a larger Le simply gets the 7 bytes.
      if (le != 0 && le < uid.size()) {
        return {0x6C, static_cast<uint8_t>(uid.size())};
      }
      return Join(uid, kOk);
    }
    case 0xB0:
      return ReadBinary(apdu);
    case 0xD6:
      return UpdateBinary(apdu);
    case 0x00:
      if (kind_ == ReaderKind::kAcr122u && p1 == 0x40) {
        return LedAndBuzzer(apdu);
      }
      if (kind_ != ReaderKind::kAcr122u || p1 != 0x00 || p2 != 0x00) {
        return kNotSupported;
      }
      return InCommunicateThru(apdu);
    case 0xC2:
      if (kind_ == ReaderKind::kAcr122u || p1 != 0x00) return kNotSupported;
      return Transparent(apdu);
    default:
      return kNotSupported;
  }
}

Bytes ReaderModel::ReadBinary(ByteView apdu) {
  if (apdu.size() != 5) return kWrongLength;
  if (apdu[2] != 0x00) return kFailed;  // pages are 8-bit
  // Le 0 stands for 16, the four pages that one READ (30) returns. A shorter Le does not change
  // the frame sent but cuts the answer afterwards, so Le 04 gives just the first page.
  size_t le = apdu[4] == 0 ? 16 : apdu[4];
  if (le > 16) return kWrongLength;
  const uint8_t read[] = {0x30, apdu[3]};
  TagAnswer answer = tag_->Transceive(read);
  if (answer.kind != TagAnswer::Kind::kData || answer.data.size() < le) {
    return kFailed;
  }
  answer.data.resize(le);
  return Join(std::move(answer.data), kOk);
}

Bytes ReaderModel::UpdateBinary(ByteView apdu) {
  if (apdu.size() < 5 || apdu.size() != 5u + apdu[4] || apdu[4] != 4) {
    return kWrongLength;
  }
  if (apdu[2] != 0x00) return kFailed;
  const uint8_t write[] = {0xA2, apdu[3], apdu[5], apdu[6], apdu[7], apdu[8]};
  TagAnswer answer = tag_->Transceive(write);
  return answer.kind == TagAnswer::Kind::kAck ? kOk : kFailed;
}

Bytes ReaderModel::InCommunicateThru(ByteView apdu) {
  if (apdu.size() < 5 || apdu.size() != 5u + apdu[4]) return kWrongLength;
  ByteView data = apdu.subspan(5);
  if (data.size() < 2 || data[0] != 0xD4 || data[1] != 0x42) return kFailed;
  // The bytes after D4 42 go to the tag unchanged. GET_VERSION (60) with its 8 bytes of answer
  // comes back as D5 43 00, the 8 bytes and 90 00.
  TagAnswer answer = tag_->Transceive(data.subspan(2));
  switch (answer.kind) {
    case TagAnswer::Kind::kData:
      return Join(Join({0xD5, 0x43, 0x00}, answer.data), kOk);
    case TagAnswer::Kind::kAck:
    case TagAnswer::Kind::kNak:
      return {0xD5, 0x43, 0x00, answer.ShortFrame(), 0x90, 0x00};
    case TagAnswer::Kind::kSilent:
      break;
  }
  // A silent tag shows in the third byte, 01 in place of 00; the status word stays 90 00, because
  // the reader itself accepted the command.
  return {0xD5, 0x43, 0x01, 0x90, 0x00};
}

Bytes ReaderModel::Transparent(ByteView apdu) {
  if (apdu.size() < 5 || apdu.size() != 5u + apdu[4]) return kWrongLength;
  std::vector<DataObject> objects;
  if (!ParseObjects(apdu.subspan(5), &objects)) return kWrongLength;
  uint8_t function = apdu[3];
  // Objects take effect in order, and the first one refused ends the command without undoing those
  // before it.
  for (const auto& object : objects) {
    if (object.tag == 0x5F46) continue;  // timer: answers come at once
    if (function == 0x00) {              // session management
      switch (object.tag) {
        case 0x81:
          session_ = true;
          break;
        case 0x82:
          session_ = false;
          break;
        case 0x83:
          // The session stays open here, so a later protocol switch can activate the tag again
          // without starting a new one.
          tag_->PowerOff();
          break;
        case 0x84:
          break;  // the tag waits for the next selection
        default:
          return Join(kUnknownObject, kOk);
      }
    } else if (function == 0x02) {  // switch protocol
      if (object.tag != 0x8F) return Join(kUnknownObject, kOk);
      if (!session_) return Join(kNotAllowed, kOk);
      tag_->Activate();
    } else if (function == 0x01) {                             // exchange
      if (object.tag == 0x90 || object.tag == 0x91) continue;  // flags
      if (object.tag != 0x95) return Join(kUnknownObject, kOk);
      if (!session_) return Join(kNotAllowed, kOk);
      // Each outcome below returns, so one command carries one exchange and objects after this one
      // are not looked at.
      TagAnswer answer = tag_->Transceive(object.value);
      if (answer.kind == TagAnswer::Kind::kSilent) {
        return Join(kNoAnswer, kOk);
      }
      Bytes data = answer.IsShortFrame() ? Bytes{answer.ShortFrame()}
                                         : std::move(answer.data);
      // An ACK or NAK is four bits long, and object 92 says so with 04; 00 means that the last
      // byte is whole.
      uint8_t last_bits = answer.IsShortFrame() ? 0x04 : 0x00;
      Bytes out = Join(kSessionOk, Bytes{0x92, 0x01, last_bits, 0x96, 0x02,
                                         0x00, 0x00, 0x97});
      // One length byte up to 255 (byte 13 of the answer), else 82 hi lo.
      if (data.size() > 0xFF) {
        // A 300-byte answer gets the length 82 01 2C, a 16-byte one just 10.
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(data.size() >> 8));
      }
      out.push_back(static_cast<uint8_t>(data.size()));
      return Join(Join(std::move(out), data), kOk);
    } else {
      return kNotSupported;
    }
  }
  return Join(kSessionOk, kOk);
}

}  // namespace ostrel::emulator
