#include "nfc/mock/mock_driver.h"

#include <sys/random.h>

#include <cerrno>

#include "nfc/core/adapter.h"
#include "nfc/core/event.h"
#include "nfc/core/target.h"

namespace ostrel::nfc {

Bytes CryptoRandomBytes(size_t size) {
  Bytes bytes(size);
  size_t filled = 0;
  while (filled < size) {
    ssize_t n = getrandom(bytes.data() + filled, size - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // leaves zeros: the kernel offers no entropy source
    }
    filled += static_cast<size_t>(n);
  }
  return bytes;
}

MockDriver::MockDriver(std::chrono::milliseconds period) : period_(period) {}

void MockDriver::Close(NfcAdapter&) {}

AdapterList MockDriver::GetAdapters() const {
  std::lock_guard lock(mutex_);
  return adapters_;
}

Status MockDriver::Initialize(NfcAdapter&, TransmitMode) { return Ok(); }

std::string MockDriver::Name() const { return kMockDriverName; }

Result<Bytes> MockDriver::Transmit(NfcAdapter&, ByteView) {
  return Fail("Not supported");
}

void MockDriver::SetAdapters(AdapterList adapters) {
  std::lock_guard lock(mutex_);
  adapters_ = std::move(adapters);
}

bool MockDriver::Pause() {
  std::unique_lock lock(mutex_);
  return !stop_cv_.wait_for(lock, period_, [this] { return !started_; });
}

Status MockDriver::Start(EventCallback callback) {
  auto a = std::make_shared<NfcAdapterImpl>("ACR1252U-M1 PICC 1", *this);
  auto b = std::make_shared<NfcAdapterImpl>("ACR122U", *this);
  {
    std::lock_guard lock(mutex_);
    if (stop_requested_) {
      // Stopped before it began.
      stop_requested_ = false;
      return Ok();
    }
    started_ = true;
    adapters_ = {a, b};
  }
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (!started_) break;
    }
    auto target = std::make_shared<Target>(
        CryptoRandomBytes(7), a, Extras{{kAtrExtra, CryptoRandomBytes(20)}});
    a->SetTarget(target);
    callback(NewTargetDiscoveryEvent(target));
    if (!Pause()) break;

    a->SetTarget(nullptr);
    callback(NewTargetReleaseEvent(target));
    if (!Pause()) break;

    SetAdapters({a});
    callback(NewAdapterReleaseEvent(b));
    if (!Pause()) break;

    SetAdapters({a, b});
    callback(NewAdapterDiscoveryEvent(b));
    if (!Pause()) break;
  }
  std::lock_guard lock(mutex_);
  started_ = false;
  stop_requested_ = false;
  return Ok();
}

void MockDriver::Stop() {
  {
    std::lock_guard lock(mutex_);
    started_ = false;
    stop_requested_ = true;
  }
  stop_cv_.notify_all();
}

std::shared_ptr<ReaderDriver> NewMockDriver(std::chrono::milliseconds period) {
  return std::make_shared<MockDriver>(period);
}

}  // namespace ostrel::nfc
