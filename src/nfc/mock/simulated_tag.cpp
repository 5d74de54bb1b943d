/*
 * Guards one emulated tag with a mutex and turns the model's answers into the bytes or errors a
 * reader would hand over. Operations on a tag lock once and then work on the model directly,
 * because the mutex is not recursive and calling another locking method would deadlock. A target
 * copies the UID and ATR when it is built but shares the tag itself.
 */
#include "nfc/mock/simulated_tag.h"

#include <algorithm>
#include <utility>

namespace ostrel::nfc {
namespace {

constexpr uint8_t kWriteCommand = 0xA2;

}  // namespace

Result<std::shared_ptr<SimulatedTag>> SimulatedTag::Factory(
    emulator::TagProduct product, ByteView uid) {
  auto model = emulator::TagModel::Factory(product, uid);
  if (!model) return Fail(model.error());
  return std::make_shared<SimulatedTag>(std::move(*model));
}

std::string SimulatedTag::ProductName() const {
  std::lock_guard lock(mutex_);
  return std::string(model_.datasheet().name);
}

Bytes SimulatedTag::Uid() const {
  std::lock_guard lock(mutex_);
  return model_.Uid();
}

Bytes SimulatedTag::Atr() const {
  std::lock_guard lock(mutex_);
  return emulator::StorageCardAtr(model_.datasheet().card_name);
}

Bytes SimulatedTag::Memory() const {
  std::lock_guard lock(mutex_);
  return model_.memory();
}

void SimulatedTag::Activate() {
  std::lock_guard lock(mutex_);
  model_.Activate();
}

void SimulatedTag::PowerOff() {
  std::lock_guard lock(mutex_);
  model_.PowerOff();
}

Result<Bytes> SimulatedTag::Transceive(ByteView command) {
  std::lock_guard lock(mutex_);
  emulator::TagAnswer answer = model_.Transceive(command);
  switch (answer.kind) {
    case emulator::TagAnswer::Kind::kData:
      return std::move(answer.data);
    case emulator::TagAnswer::Kind::kAck:
    case emulator::TagAnswer::Kind::kNak:
      // Braces make a one-byte vector that holds the frame. A NAK is thus a successful result
      // here, and callers must inspect the byte.
      return Bytes{answer.ShortFrame()};
    case emulator::TagAnswer::Kind::kSilent:
      break;
  }
  return Fail("Tag communication timeout");
}

// Ten bytes from page 4 fill pages 4 and 5 and half of page 6, whose last two bytes become zero.
// Pages written before a refusal stay written.
Status SimulatedTag::WritePages(int page, ByteView bytes) {
  std::lock_guard lock(mutex_);
  model_.Activate();
  for (size_t offset = 0; offset < bytes.size(); offset += 4, ++page) {
    uint8_t frame[6] = {kWriteCommand, static_cast<uint8_t>(page), 0, 0, 0, 0};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                std::min<size_t>(4, bytes.size() - offset), frame + 2);
    // The range is tested before the frame is sent, since the cast above turns page 256 into page
    // 0.
    if (page > 0xFF ||
        model_.Transceive(frame).kind != emulator::TagAnswer::Kind::kAck) {
      model_.PowerOff();
      return Fail("Simulated tag refused a write of page {}", page);
    }
  }
  model_.PowerOff();
  return Ok();
}

// The card must not be null. The base is initialised before card_, so the UID and ATR are read
// before the pointer is moved away.
SimulatedTarget::SimulatedTarget(std::shared_ptr<SimulatedTag> card,
                                 std::shared_ptr<NfcAdapter> adapter)
    : Target(card->Uid(), std::move(adapter), Extras{{kAtrExtra, card->Atr()}}),
      card_(std::move(card)) {}

std::shared_ptr<SimulatedTag> SimulatedCardOf(const NfcTarget* target) {
  // A null target also yields null, as dynamic_cast passes it through.
  const auto* simulated = dynamic_cast<const SimulatedTarget*>(target);
  return simulated ? simulated->card() : nullptr;
}

}  // namespace ostrel::nfc
