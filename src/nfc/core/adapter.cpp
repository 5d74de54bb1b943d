/*
 * Passes connection work to the driver under one mutex and guards the driver data and target with
 * another. The split matters because the driver is called while connection_mutex_ is held: it can
 * still read or store its driver data, which takes only mutex_.
 */
#include "nfc/core/adapter.h"

#include <utility>

namespace ostrel::nfc {

NfcAdapterImpl::NfcAdapterImpl(std::string name, ReaderDriver& driver,
                               std::any driver_data)
    : name_(std::move(name)),
      driver_(driver),
      driver_data_(std::move(driver_data)) {}

void NfcAdapterImpl::Close() {
  // The mutex is not recursive: a driver that calls this adapter's Close, Release, Initialize or
  // Transmit from inside such a call would block itself.
  std::lock_guard lock(connection_mutex_);
  driver_.Close(*this);
}

std::string NfcAdapterImpl::Driver() const { return driver_.Name(); }

std::any NfcAdapterImpl::GetDriverData() const {
  std::lock_guard lock(mutex_);
  return driver_data_;
}

std::shared_ptr<NfcTarget> NfcAdapterImpl::GetTarget() const {
  std::lock_guard lock(mutex_);
  return target_;
}

Status NfcAdapterImpl::Initialize(TransmitMode mode) {
  std::lock_guard lock(connection_mutex_);
  return driver_.Initialize(*this, mode);
}

std::string NfcAdapterImpl::Name() const { return name_; }

void NfcAdapterImpl::SetDriverData(std::any value) {
  std::lock_guard lock(mutex_);
  driver_data_ = std::move(value);
}

void NfcAdapterImpl::SetTarget(std::shared_ptr<NfcTarget> target) {
  std::lock_guard lock(mutex_);
  target_ = std::move(target);
}

Result<Bytes> NfcAdapterImpl::Transmit(ByteView bytes) {
  std::lock_guard lock(connection_mutex_);
  return driver_.Transmit(*this, bytes);
}

void NfcAdapterImpl::Release() {
  std::lock_guard lock(connection_mutex_);
  driver_.Release(*this);
}

}  // namespace ostrel::nfc
