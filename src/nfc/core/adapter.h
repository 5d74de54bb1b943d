// An adapter is one reader, as a driver knows it.
#ifndef OSTREL_NFC_CORE_ADAPTER_H_
#define OSTREL_NFC_CORE_ADAPTER_H_

#include <any>
#include <memory>
#include <mutex>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "nfc/core/driver.h"

namespace ostrel::nfc {

class NfcTarget;

class NfcAdapter {
 public:
  virtual ~NfcAdapter() = default;

  virtual void Close() = 0;
  // The name of the adapter's driver.
  virtual std::string Driver() const = 0;
  // The driver's private value for this adapter (its connection record).
  virtual std::any GetDriverData() const = 0;
  // The target last found in the adapter's field, or null.
  virtual std::shared_ptr<NfcTarget> GetTarget() const = 0;
  virtual Status Initialize(TransmitMode mode) = 0;
  // The reader's name as the platform reports it; it identifies the adapter.
  virtual std::string Name() const = 0;
  virtual void SetDriverData(std::any value) = 0;
  virtual void SetTarget(std::shared_ptr<NfcTarget> target) = 0;
  virtual Result<Bytes> Transmit(ByteView bytes) = 0;
  // Ends one use of the connection that Initialize opened (ReaderDriver::
  // Release): Close ends the connection for every user, Release only when
  // the last one is done.
  virtual void Release() { Close(); }
};

// The one adapter implementation: it forwards the connection operations to
// its driver, one at a time, so that two threads that open, use or close the
// same adapter's connection at once cannot lose a handle or end each other's
// connection half-way. The driver must outlive every use of its adapters; the
// manager guarantees that by draining event tasks before it is destroyed.
class NfcAdapterImpl : public NfcAdapter {
 public:
  NfcAdapterImpl(std::string name, ReaderDriver& driver,
                 std::any driver_data = {});

  void Close() override;
  std::string Driver() const override;
  std::any GetDriverData() const override;
  std::shared_ptr<NfcTarget> GetTarget() const override;
  Status Initialize(TransmitMode mode) override;
  std::string Name() const override;
  void SetDriverData(std::any value) override;
  void SetTarget(std::shared_ptr<NfcTarget> target) override;
  Result<Bytes> Transmit(ByteView bytes) override;
  void Release() override;

 private:
  const std::string name_;
  ReaderDriver& driver_;
  // held through Initialize, Transmit, Close, Release
  std::mutex connection_mutex_;
  mutable std::mutex mutex_;  // guards driver_data_ and target_
  std::any driver_data_;
  std::shared_ptr<NfcTarget> target_;
};

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_CORE_ADAPTER_H_
