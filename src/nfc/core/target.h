// A target is one card in a reader's field, identified by its UID.
#ifndef OSTREL_NFC_CORE_TARGET_H_
#define OSTREL_NFC_CORE_TARGET_H_

#include <any>
#include <map>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/result.h"

namespace ostrel::nfc {

class NfcAdapter;

// The extra under which drivers keep the card's answer-to-reset (Bytes).
inline constexpr char kAtrExtra[] = "atr";

class NfcTarget {
 public:
  virtual ~NfcTarget() = default;

  // Opens a target-mode connection through the adapter, or joins the one
  // that is open for this card. Each successful Connect is ended by one
  // Disconnect; the connection closes when the last user has disconnected.
  virtual Status Connect() = 0;
  virtual void Disconnect() = 0;
  virtual std::shared_ptr<NfcAdapter> GetAdapter() const = 0;
  // The extra stored under exactly `key`, or an empty value.
  virtual std::any GetExtras(const std::string& key) const = 0;
  virtual const Bytes& GetUID() const = 0;
  // Sends a tag command; on failure no bytes come back.
  virtual Result<Bytes> Transmit(ByteView bytes) = 0;
};

using Extras = std::map<std::string, std::any>;

// The one target implementation. Immutable after construction.
//
// An adapter holds its current target, so the target holds its adapter
// weakly: the driver's adapter list owns adapters. Once the driver has dropped
// the adapter (the reader is gone), GetAdapter() is null and the connection
// operations fail with "Target has no adapter".
class Target : public NfcTarget {
 public:
  Target(Bytes uid, std::shared_ptr<NfcAdapter> adapter, Extras extras = {});

  Status Connect() override;
  void Disconnect() override;
  std::shared_ptr<NfcAdapter> GetAdapter() const override;
  std::any GetExtras(const std::string& key) const override;
  const Bytes& GetUID() const override;
  Result<Bytes> Transmit(ByteView bytes) override;

 private:
  const Bytes uid_;
  const std::weak_ptr<NfcAdapter> adapter_;
  const Extras extras_;
};

// The target's "atr" extra, or empty bytes when it has none.
Bytes TargetAtr(const NfcTarget& target);

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_CORE_TARGET_H_
