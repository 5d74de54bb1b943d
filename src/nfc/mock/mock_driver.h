// A driver that simulates two readers and a card without any hardware.
//
// Each cycle: a card with a random UID enters reader A, leaves it, reader B is
// detached, then attached again, one period apart.
#ifndef OSTREL_NFC_MOCK_MOCK_DRIVER_H_
#define OSTREL_NFC_MOCK_MOCK_DRIVER_H_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "nfc/core/driver.h"

namespace ostrel::nfc {

inline constexpr char kMockDriverName[] = "MockDriver";

class MockDriver : public ReaderDriver {
 public:
  static constexpr std::chrono::milliseconds kDefaultPeriod{2000};

  explicit MockDriver(std::chrono::milliseconds period = kDefaultPeriod);

  void Close(NfcAdapter& adapter) override;
  AdapterList GetAdapters() const override;
  Status Initialize(NfcAdapter& adapter, TransmitMode mode) override;
  std::string Name() const override;
  Status Start(EventCallback callback) override;
  void Stop() override;
  Result<Bytes> Transmit(NfcAdapter& adapter, ByteView bytes) override;

 private:
  // Waits one period; false when Stop came meanwhile.
  bool Pause();
  void SetAdapters(AdapterList adapters);

  const std::chrono::milliseconds period_;
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  AdapterList adapters_;
  bool started_ = false;
  bool stop_requested_ = false;  // kept until a Start has seen it
};

std::shared_ptr<ReaderDriver> NewMockDriver(
    std::chrono::milliseconds period = MockDriver::kDefaultPeriod);

// Fills `size` bytes from the system's cryptographic random source.
Bytes CryptoRandomBytes(size_t size);

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_MOCK_MOCK_DRIVER_H_
