// The PC/SC side of a contactless reader with one Type 2 tag in its field:
// the ATR it builds for the tag and the pseudo-APDUs it answers.
//
// Framings answered:
//  - every model: FF CA 00 00 Le (UID), FF B0 00 p Le (READ BINARY, up to 16
//    bytes), FF D6 00 p 04 d0..d3 (UPDATE BINARY of one page);
//  - ACR122U: FF 00 00 00 Lc D4 42 <tag command> (InCommunicateThru),
//    answered D5 43 <status> <tag answer> 90 00. Status 00 carries the tag's
//    answer; a 4-bit ACK or NAK comes back as one data byte (0A, or the NAK
//    code); status 01 (time-out) when the tag does not answer;
//  - ACR1252U and ACR1255U-J1: FF C2 00 00 (session: 81 start, 82 end,
//    83 RF off, 84 RF on), FF C2 00 02 8F 02 00 03 (switch to ISO 14443-3 A,
//    which selects the tag again) and FF C2 00 01 ... 95 L <tag command>
//    (exchange), answered C0 03 00 90 00 92 01 <valid bits of the last byte,
//    00 = all 8> 96 02 00 00 97 L <tag answer> 90 00; C0 03 01 64 01 90 00
//    when the tag does not answer, C0 03 01 69 86 90 00 for an exchange
//    outside a session, C0 03 01 6A 81 90 00 for an unknown data object.
// LED and buzzer, as each model documents them:
//  - ACR122U: FF 00 40 P2 04 T1 T2 R L (bi-colour LED and buzzer control),
//    answered 90 <LED state: bit 0 red, bit 1 green>;
//  - ACR1252U and ACR1255U-J1: the escape commands E0 00 00 29 01 <LEDs>
//    (LED control; ACR1252U red bit 0, green bit 1; ACR1255U-J1 green bit 0,
//    red bit 1), E0 00 00 29 00 (LED status) and E0 00 00 28 01 <duration,
//    10 ms> (buzzer), answered E1 00 00 00 01 <status>. A real reader takes
//    them through Control; vpcd carries no control commands, so they are
//    answered as APDUs too.
// Each changes the reader's LEDs or sounds its buzzer, which it records as a
// signal (TakeSignals). A reader set to refuse them answers 63 00 (ACR122U)
// or 6A 81 and records nothing.
// Other APDUs: 6A 81; wrong lengths: 67 00; a failed READ/UPDATE BINARY:
// 63 00. Not thread-safe.
#ifndef OSTREL_TOOLS_EMULATOR_READER_MODEL_H_
#define OSTREL_TOOLS_EMULATOR_READER_MODEL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "nfc/emulator/tag_model.h"

namespace ostrel::emulator {

enum class ReaderKind { kAcr122u, kAcr1252u, kAcr1255u };

std::optional<ReaderKind> ReaderByName(std::string_view name);

// What the reader showed or sounded, in the words of the emulator's log:
// "led green", "led red", "led red green", "led off", "buzzer N x MS ms".
struct ReaderSignal {
  enum class Kind { kLed, kBuzzer };
  Kind kind = Kind::kLed;
  bool red = false;
  bool green = false;
  int beeps = 0;
  int beep_ms = 0;

  std::string Text() const;
};

class ReaderModel {
 public:
  ReaderModel(ReaderKind kind, TagModel* tag) : kind_(kind), tag_(tag) {}

  ReaderKind kind() const { return kind_; }
  // Overrides the card name that the tag's product gives the ATR.
  void set_card_name(uint16_t card_name) { card_name_ = card_name; }
  Bytes Atr() const;

  // The card is powered (or reset): the reader selects the tag again and
  // drops any transparent session.
  void PowerOn();
  void PowerOff();

  Bytes Transmit(ByteView apdu);
  // An escape command (PC/SC Control with SCARD_CTL_CODE(3500)).
  Bytes Control(ByteView command);

  // Refuse the LED and buzzer commands, as a reader whose driver does not
  // pass them on would.
  void set_refuse_feedback(bool refuse) { refuse_feedback_ = refuse; }
  bool led_red() const { return led_red_; }
  bool led_green() const { return led_green_; }
  // The signals since the last call, oldest first.
  std::vector<ReaderSignal> TakeSignals();

 private:
  Bytes LedAndBuzzer(ByteView apdu);
  Bytes Escape(ByteView command);
  void ShowLeds();
  Bytes InCommunicateThru(ByteView apdu);
  Bytes Transparent(ByteView apdu);
  Bytes ReadBinary(ByteView apdu);
  Bytes UpdateBinary(ByteView apdu);

  ReaderKind kind_;
  TagModel* tag_;
  std::optional<uint16_t> card_name_;
  bool session_ = false;
  bool refuse_feedback_ = false;
  bool led_red_ = false;
  bool led_green_ = false;
  std::vector<ReaderSignal> signals_;
};

}  // namespace ostrel::emulator

#endif  // OSTREL_TOOLS_EMULATOR_READER_MODEL_H_
