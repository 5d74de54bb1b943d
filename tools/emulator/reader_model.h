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
// Other APDUs: 6A 81; wrong lengths: 67 00; a failed READ/UPDATE BINARY:
// 63 00. Not thread-safe.
#ifndef OSTREL_TOOLS_EMULATOR_READER_MODEL_H_
#define OSTREL_TOOLS_EMULATOR_READER_MODEL_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "emulator/tag_model.h"

namespace ostrel::emulator {

enum class ReaderKind { kAcr122u, kAcr1252u, kAcr1255u };

std::optional<ReaderKind> ReaderByName(std::string_view name);

// The ATR that a PC/SC reader builds for an ISO 14443-3 A storage card;
// bytes 13 and 14 name the card.
Bytes StorageCardAtr(uint16_t card_name);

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

 private:
  Bytes InCommunicateThru(ByteView apdu);
  Bytes Transparent(ByteView apdu);
  Bytes ReadBinary(ByteView apdu);
  Bytes UpdateBinary(ByteView apdu);

  ReaderKind kind_;
  TagModel* tag_;
  std::optional<uint16_t> card_name_;
  bool session_ = false;
};

}  // namespace ostrel::emulator

#endif  // OSTREL_TOOLS_EMULATOR_READER_MODEL_H_
