// A driver that simulates two readers with a tag each, without any hardware.
//
// Reader A ("ACR1252U-M1 PICC 1") holds an NTAG216 that carries a web
// address; reader B ("ACR122U") a factory-fresh NTAG203. Each cycle, one
// period apart: both tags enter their readers, both leave, reader B is
// detached, then attached again. The tags are emulated down to their memory
// (src/nfc/emulator) and keep it from visit to visit, so what a job writes
// is read back on the next visit. The readers answer tag commands as ACS
// readers do, a few of their own commands (firmware version, the UID) and
// card APDUs (GET DATA, READ BINARY, UPDATE BINARY).
#ifndef OSTREL_NFC_MOCK_MOCK_DRIVER_H_
#define OSTREL_NFC_MOCK_MOCK_DRIVER_H_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "nfc/core/driver.h"
#include "nfc/mock/simulated_tag.h"

namespace ostrel::nfc {

inline constexpr char kMockDriverName[] = "MockDriver";
inline constexpr char kMockReaderA[] = "ACR1252U-M1 PICC 1";
inline constexpr char kMockReaderB[] = "ACR122U";
// What the tag on reader A holds when the driver is made.
inline constexpr char kMockTagUrl[] = "https://example.com";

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

  // The tags that visit readers A and B.
  const std::shared_ptr<SimulatedTag>& tag_a() const { return tag_a_; }
  const std::shared_ptr<SimulatedTag>& tag_b() const { return tag_b_; }

 private:
  // Waits one period; false when Stop came meanwhile.
  bool Pause();
  void SetAdapters(AdapterList adapters);

  const std::chrono::milliseconds period_;
  const std::shared_ptr<SimulatedTag> tag_a_;
  const std::shared_ptr<SimulatedTag> tag_b_;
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
