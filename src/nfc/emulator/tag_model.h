// The memory and command set of one NXP Type 2 tag, as the tag answers over
// the air: the emulator program plays it behind a virtual reader, and the
// simulated readers of the NFC core (src/nfc/mock) behind theirs. Not
// thread-safe: the owner serialises calls.
#ifndef OSTREL_NFC_EMULATOR_TAG_MODEL_H_
#define OSTREL_NFC_EMULATOR_TAG_MODEL_H_

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "base/bytes.h"
#include "base/result.h"
#include "nfc/emulator/tag_products.h"

namespace ostrel::emulator {

inline constexpr uint8_t kAck = 0x0A;
// NAK codes of the datasheets.
inline constexpr uint8_t kNakInvalidArgument = 0x00;
inline constexpr uint8_t kNakCrcError = 0x01;
inline constexpr uint8_t kNakAuthLimit = 0x04;
inline constexpr uint8_t kNakEepromError = 0x05;

// What the tag sends back for one command frame.
struct TagAnswer {
  enum class Kind { kData, kAck, kNak, kSilent };
  Kind kind = Kind::kSilent;
  Bytes data;       // kData: the bytes
  uint8_t nak = 0;  // kNak: the 4-bit code

  static TagAnswer Data(Bytes bytes) {
    return {Kind::kData, std::move(bytes), 0};
  }
  static TagAnswer Acked() { return {Kind::kAck, {}, 0}; }
  static TagAnswer Nak(uint8_t code) { return {Kind::kNak, {}, code}; }
  static TagAnswer Silent() { return {Kind::kSilent, {}, 0}; }

  // ACK and NAK are 4-bit frames; their value as one byte.
  bool IsShortFrame() const { return kind == Kind::kAck || kind == Kind::kNak; }
  uint8_t ShortFrame() const { return kind == Kind::kAck ? kAck : nak; }
};

class TagModel {
 public:
  // The default UID of emulated tags: NXP's manufacturer code first.
  static constexpr std::array<uint8_t, 7> kDefaultUid = {0x04, 0x5A, 0x2B, 0x3C,
                                                         0x4D, 0x5E, 0x80};

  // A tag in its factory state with the given 7-byte UID.
  static Result<TagModel> Factory(TagProduct product, ByteView uid);
  // A tag whose memory is `image` (every page, configuration included).
  static Result<TagModel> FromImage(TagProduct product, ByteView image);

  const Datasheet& datasheet() const { return *datasheet_; }
  // The whole memory, PWD and PACK included (what `save` writes).
  const Bytes& memory() const { return memory_; }
  // The 7-byte UID held in pages 0 and 1.
  Bytes Uid() const;
  // Replaces the UID and its check bytes BCC0 and BCC1.
  Status SetUid(ByteView uid);

  // The 32 bytes READ_SIG answers on products that have it: a signature of
  // the UID made by whoever plays the tag's maker (the emulator signs with a
  // test key), or any bytes a counterfeit would hold. Until one is set, a
  // fixed pattern that differs from UID to UID and that no key verifies.
  // Set it again after SetUid.
  void set_signature(Bytes signature) { signature_ = std::move(signature); }
  Bytes Signature() const;

  // After a NAK or a frame it does not understand a real tag falls back to
  // IDLE and answers nothing until it is activated again. Off: it stays
  // active (a forgiving tag, for tests that do not care).
  void set_halt_after_nak(bool halt) { halt_after_nak_ = halt; }
  // A worn page: WRITE to it is acknowledged, but the memory keeps its old
  // bytes (what a verify after write is there to catch). -1: none.
  void set_weak_page(int page) { weak_page_ = page; }

  // The tag enters the field or is selected again (REQA/WUPA, select):
  // authentication and half-done commands are forgotten.
  void Activate();
  // The field is switched off.
  void PowerOff();
  bool active() const { return active_; }
  bool authenticated() const { return authenticated_; }

  // One command frame as the reader sends it (without CRC).
  TagAnswer Transceive(ByteView frame);

 private:
  TagModel(const Datasheet& datasheet, Bytes memory)
      : datasheet_(&datasheet), memory_(std::move(memory)) {}

  uint8_t Byte(int page, int index) const { return memory_[page * 4 + index]; }
  uint8_t Auth0() const;
  uint8_t Access() const;
  // First page that READ and FAST_READ cannot reach at the moment.
  int ReadLimit() const;
  bool WriteLocked(int page) const;
  Bytes ReadPages(int first, int count, int limit) const;

  TagAnswer Refuse(uint8_t nak);
  TagAnswer Ignore();
  TagAnswer Read(ByteView frame);
  TagAnswer FastRead(ByteView frame);
  TagAnswer Write(int page, ByteView data);
  TagAnswer PwdAuth(ByteView frame);
  TagAnswer ReadCounter(ByteView frame);
  TagAnswer IncrementCounter(ByteView frame);
  void CountNfcRead();

  const Datasheet* datasheet_;
  Bytes memory_;
  Bytes signature_;
  bool halt_after_nak_ = true;
  int weak_page_ = -1;
  bool active_ = false;
  bool authenticated_ = false;
  bool counted_this_session_ = false;
  int pending_compat_write_ = -1;  // page of a COMPATIBILITY WRITE under way
  int failed_auths_ = 0;
  uint32_t nfc_counter_ = 0;
  std::array<uint32_t, 3> ev1_counters_{};
};

}  // namespace ostrel::emulator

#endif  // OSTREL_NFC_EMULATOR_TAG_MODEL_H_
