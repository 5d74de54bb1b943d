/*
 * Forwards card operations to the adapter, locking the weak pointer anew in each call so that the
 * adapter stays alive until that call returns.
 */
#include "nfc/core/target.h"

#include <utility>

#include "nfc/core/adapter.h"

namespace ostrel::nfc {

Target::Target(Bytes uid, std::shared_ptr<NfcAdapter> adapter, Extras extras)
    : uid_(std::move(uid)),
      adapter_(std::move(adapter)),
      extras_(std::move(extras)) {}

Status Target::Connect() {
  auto adapter = adapter_.lock();
  if (!adapter) return Fail("Target has no adapter");
  return adapter->Initialize(TransmitMode::kTargetMode);
}

void Target::Disconnect() {
  // With the adapter gone there is nothing left to release, so this silently does nothing.
  if (auto adapter = adapter_.lock()) adapter->Release();
}

std::shared_ptr<NfcAdapter> Target::GetAdapter() const {
  return adapter_.lock();
}

std::any Target::GetExtras(const std::string& key) const {
  auto it = extras_.find(key);
  return it == extras_.end() ? std::any() : it->second;
}

const Bytes& Target::GetUID() const { return uid_; }

Result<Bytes> Target::Transmit(ByteView bytes) {
  auto adapter = adapter_.lock();
  if (!adapter) return Fail("Target has no adapter");
  return adapter->Transmit(bytes);
}

Bytes TargetAtr(const NfcTarget& target) {
  std::any atr = target.GetExtras(kAtrExtra);
  // The pointer form of any_cast gives null instead of throwing, so a missing extra and one of
  // another type both end as empty bytes.
  if (const Bytes* bytes = std::any_cast<Bytes>(&atr)) return *bytes;
  return {};
}

}  // namespace ostrel::nfc
