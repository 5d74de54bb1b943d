// The cards of the simulated readers: emulated NXP Type 2 tags whose memory
// lasts across their visits, and the targets through which a simulated
// reader offers them.
#ifndef OSTREL_NFC_MOCK_SIMULATED_TAG_H_
#define OSTREL_NFC_MOCK_SIMULATED_TAG_H_

#include <memory>
#include <mutex>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "nfc/core/target.h"
#include "nfc/emulator/tag_model.h"
#include "nfc/emulator/tag_products.h"

namespace ostrel::nfc {

// One emulated tag. Thread-safe: every operation takes the tag's lock.
class SimulatedTag {
 public:
  // A tag of `product` in its factory state; the UID has 7 bytes.
  static Result<std::shared_ptr<SimulatedTag>> Factory(
      emulator::TagProduct product, ByteView uid);

  explicit SimulatedTag(emulator::TagModel model) : model_(std::move(model)) {}

  // The product's name as the emulator knows it, e.g. "ntag216".
  std::string ProductName() const;
  Bytes Uid() const;
  // The answer-to-reset that an ACS reader builds for this storage card.
  Bytes Atr() const;
  // The whole memory, configuration and password pages included.
  Bytes Memory() const;

  // Selected (again) by a reader: authentication is forgotten.
  void Activate();
  void PowerOff();

  // One tag command, answered as an ACS reader hands the answer back: data
  // as it is, a 4-bit ACK or NAK as one byte (0A, or the NAK code), and a
  // tag that stays silent as the error "Tag communication timeout".
  Result<Bytes> Transceive(ByteView command);

  // Writes `bytes` from the start of page `page` onward with WRITE commands,
  // padding the last page with zeros: how a tag is filled before it is
  // handed out. Fails on a page the tag refuses.
  Status WritePages(int page, ByteView bytes);

 private:
  mutable std::mutex mutex_;
  emulator::TagModel model_;
};

// The target of a simulated tag in a simulated reader's field.
class SimulatedTarget : public Target {
 public:
  SimulatedTarget(std::shared_ptr<SimulatedTag> card,
                  std::shared_ptr<NfcAdapter> adapter);

  const std::shared_ptr<SimulatedTag>& card() const { return card_; }

 private:
  const std::shared_ptr<SimulatedTag> card_;
};

// The simulated tag behind a target, or null when the target is not one.
std::shared_ptr<SimulatedTag> SimulatedCardOf(const NfcTarget* target);

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_MOCK_SIMULATED_TAG_H_
