// The PC/SC driver against a real pcscd with the virtual readers and emulated
// tags: reader patterns, the watch loop's events, each reader's framing, and
// recovery when pcscd goes away and comes back.
#include "nfc/pcsc/pcsc_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "nfc/core/adapter.h"
#include "nfc/core/event.h"
#include "nfc/core/manager.h"
#include "nfc/core/target.h"
#include "tests/integration/harness.h"

namespace ostrel::nfc {
namespace {

using test::Emulator;
using test::EmulatorOptions;
using test::VirtualReader;
using test::WaitForCard;
using ::testing::Contains;
using ::testing::IsSupersetOf;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr char kUidA[] = "04A1B2C3D4E5F6";
constexpr char kUidB[] = "04112233445566";

Bytes Hex(std::string_view text) { return ParseHex(text).value(); }

std::unique_ptr<Emulator> Launch(EmulatorOptions options) {
  auto emulator = Emulator::Launch(std::move(options));
  EXPECT_TRUE(emulator) << emulator.error().message();
  return emulator ? std::move(*emulator) : nullptr;
}

template <typename Predicate>
bool WaitFor(Predicate predicate, std::chrono::milliseconds timeout = 8s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::vector<std::string> Names(const AdapterList& adapters) {
  std::vector<std::string> names;
  for (const auto& adapter : adapters) names.push_back(adapter->Name());
  return names;
}

std::shared_ptr<NfcAdapter> Find(const AdapterList& adapters,
                                 const std::string& name) {
  for (const auto& adapter : adapters) {
    if (adapter->Name() == name) return adapter;
  }
  return nullptr;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs a driver's watch loop on a thread of its own and records its events.
class Watcher {
 public:
  explicit Watcher(std::shared_ptr<PcscDriver> driver)
      : driver_(std::move(driver)), thread_([this] {
          status_ = driver_->Start([this](EventPtr event) {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
          });
          done_ = true;
        }) {}
  ~Watcher() { Stop(); }

  // One Stop is enough, even when it comes before Start waits.
  void Stop() {
    if (!thread_.joinable()) return;
    driver_->Stop();
    thread_.join();
  }

  // The events of `type` about `reader`; a release without a target names
  // no reader and is counted for every reader.
  std::vector<EventPtr> Events(EventType type, const std::string& reader) {
    std::lock_guard lock(mutex_);
    std::vector<EventPtr> matching;
    for (const auto& event : events_) {
      if (event->Name() != type) continue;
      std::shared_ptr<NfcAdapter> adapter = event->GetAdapter();
      if (auto target = event->GetTarget()) adapter = target->GetAdapter();
      if (adapter && adapter->Name() != reader) continue;
      matching.push_back(event);
    }
    return matching;
  }

  // Waits until `count` events of `type` about `reader` have come.
  bool WaitEvents(EventType type, const std::string& reader, size_t count) {
    return WaitFor([&] { return Events(type, reader).size() >= count; });
  }

 private:
  std::shared_ptr<PcscDriver> driver_;
  std::mutex mutex_;
  std::vector<EventPtr> events_;
  std::atomic<bool> done_{false};
  Status status_;
  std::thread thread_;
};

TEST(PcscDriverIntegrationTest, AcsDriverFindsTheAcsReadersByPattern) {
  auto acs = NewAcsPcscDriver();
  auto adapters = acs->ScanAdapters();
  ASSERT_TRUE(adapters) << adapters.error().message();
  auto names = Names(*adapters);
  EXPECT_THAT(names, IsSupersetOf({std::string(test::kAcr122uName),
                                   std::string(test::kAcr1252uName),
                                   std::string(test::kAcr1255uName)}));
  EXPECT_THAT(names, Not(Contains(std::string(test::kOtherReaderName))));
  const std::pair<const char*, PcscAdapterType> kTypes[] = {
      {test::kAcr122uName, PcscAdapterType::kAcr122},
      {test::kAcr1252uName, PcscAdapterType::kAcr1252},
      {test::kAcr1255uName, PcscAdapterType::kAcr1255},
  };
  for (const auto& [name, type] : kTypes) {
    auto adapter = Find(*adapters, name);
    ASSERT_NE(adapter, nullptr) << name;
    EXPECT_EQ(GetPcscDriverData(*adapter)->adapter_type, type) << name;
  }

  auto generic = NewGenericPcscDriver();
  auto all = generic->ScanAdapters();
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_THAT(Names(*all), IsSupersetOf({std::string(test::kAcr122uName),
                                         std::string(test::kAcr1252uName),
                                         std::string(test::kAcr1255uName),
                                         std::string(test::kOtherReaderName)}));
}

TEST(PcscDriverIntegrationTest, WatchAnnouncesOnlyCardsPresentedAfterStart) {
  auto emulator = Launch({.reader = VirtualReader::kAcr122u, .uid = kUidA});
  ASSERT_TRUE(emulator);
  ASSERT_TRUE(WaitForCard(test::kAcr122uName, true));

  auto driver = NewAcsPcscDriver();
  Watcher watcher(driver);
  ASSERT_TRUE(WaitFor([&] { return !driver->GetAdapters().empty(); }));
  // Waiting costs no CPU.
  const double cpu_before = CpuSeconds();
  std::this_thread::sleep_for(1500ms);
  EXPECT_LT(CpuSeconds() - cpu_before, 0.3);
  EXPECT_TRUE(
      watcher.Events(EventType::kTargetDiscovery, test::kAcr122uName).empty());

  // The card that lay there at start leaves: a release without a target.
  ASSERT_TRUE(emulator->Remove());
  ASSERT_TRUE(
      watcher.WaitEvents(EventType::kTargetRelease, test::kAcr122uName, 1));
  EXPECT_EQ(watcher.Events(EventType::kTargetRelease, test::kAcr122uName)[0]
                ->GetTarget(),
            nullptr);

  ASSERT_TRUE(emulator->Present());
  ASSERT_TRUE(
      watcher.WaitEvents(EventType::kTargetDiscovery, test::kAcr122uName, 1));
  auto target =
      watcher.Events(EventType::kTargetDiscovery, test::kAcr122uName)[0]
          ->GetTarget();
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->GetUID(), Hex(kUidA));
  EXPECT_GT(TargetAtr(*target).size(), 2u);
  EXPECT_EQ(target->GetAdapter()->Name(), test::kAcr122uName);

  ASSERT_TRUE(emulator->Remove());
  ASSERT_TRUE(
      watcher.WaitEvents(EventType::kTargetRelease, test::kAcr122uName, 2));
  EXPECT_EQ(watcher.Events(EventType::kTargetRelease, test::kAcr122uName)[1]
                ->GetTarget(),
            target);

  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(
      watcher.Events(EventType::kTargetDiscovery, test::kAcr122uName).size(),
      1u);
  EXPECT_EQ(
      watcher.Events(EventType::kTargetRelease, test::kAcr122uName).size(), 2u);
  EXPECT_TRUE(
      watcher.Events(EventType::kAdapterDiscovery, test::kAcr122uName).empty());
}

TEST(PcscDriverIntegrationTest, ControlModeNeedsNoCard) {
  auto driver = NewAcsPcscDriver();  // adapters need their driver
  auto adapters = driver->ScanAdapters();
  ASSERT_TRUE(adapters) << adapters.error().message();
  auto adapter = Find(*adapters, test::kAcr1252uName);
  ASSERT_NE(adapter, nullptr);
  ASSERT_TRUE(adapter->Initialize(TransmitMode::kControlMode));
  // The virtual reader has no escape commands: the service's own text comes
  // back unchanged.
  auto answer = adapter->Transmit(Hex("E0 00 00 18 00"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "Feature not supported.");
  adapter->Close();
  EXPECT_EQ(adapter->Transmit(Hex("E0 00 00 18 00")).error().message(),
            "Wrong transmit mode 0");
}

class PcscReaderFramingTest : public ::testing::TestWithParam<VirtualReader> {};

TEST_P(PcscReaderFramingTest, TargetModeCarriesTagCommands) {
  const char* reader = test::Info(GetParam()).name;
  auto emulator = Launch({.reader = GetParam(), .uid = kUidA, .absent = true});
  ASSERT_TRUE(emulator);
  ASSERT_TRUE(WaitForCard(reader, false));

  auto driver = NewAcsPcscDriver();
  auto watcher = std::make_unique<Watcher>(driver);
  ASSERT_TRUE(WaitFor([&] { return !driver->GetAdapters().empty(); }));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(emulator->Present());
  ASSERT_TRUE(watcher->WaitEvents(EventType::kTargetDiscovery, reader, 1));
  auto target =
      watcher->Events(EventType::kTargetDiscovery, reader)[0]->GetTarget();
  ASSERT_NE(target, nullptr);
  ASSERT_EQ(target->GetAdapter()->Name(), reader);

  ASSERT_TRUE(target->Connect()) << "connect";
  auto version = target->Transmit(Hex("60"));
  ASSERT_TRUE(version) << version.error().message();
  EXPECT_EQ(*version, Hex("00 04 04 02 01 00 0F 03"));  // NTAG213
  auto page0 = target->Transmit(Hex("30 00"));
  ASSERT_TRUE(page0) << page0.error().message();
  ASSERT_EQ(page0->size(), 16u);
  EXPECT_EQ(Bytes(page0->begin(), page0->begin() + 3), Hex("04 A1 B2"));
  target->Disconnect();
  auto after = target->Transmit(Hex("30 00"));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message(), "Wrong transmit mode 0");

  // Another card takes the place of the first while nobody watches.
  watcher.reset();
  ASSERT_TRUE(emulator->Quit());
  emulator.reset();
  auto other = Launch({.reader = GetParam(), .uid = kUidB});
  ASSERT_TRUE(other);
  ASSERT_TRUE(WaitForCard(reader, true));
  // The new card answers plain PC/SC before the driver asks it.
  ASSERT_TRUE(WaitFor([&] {
    auto card = test::PcscCard::Connect(reader);
    if (!card) return false;
    auto uid = (*card)->Transmit(Hex("FF CA 00 00 00"));
    return uid && *uid == Hex("04 11 22 33 44 55 66 90 00");
  }));
  auto status = target->Connect();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "Target UID mismatch. please, discover target first");
}

INSTANTIATE_TEST_SUITE_P(AcsReaders, PcscReaderFramingTest,
                         ::testing::Values(VirtualReader::kAcr122u,
                                           VirtualReader::kAcr1252u,
                                           VirtualReader::kAcr1255u));

TEST(PcscDriverIntegrationTest, RecoversWhenPcscdComesBack) {
  auto driver = NewAcsPcscDriver();
  auto manager = NewManager({driver}, {}, {.start_delay = 0ms});
  manager->Start();
  ASSERT_TRUE(WaitFor([&] { return !driver->GetAdapters().empty(); }));

  test::StopVirtualReaders();
  // Nothing spins while pcscd is away.
  const double cpu_before = CpuSeconds();
  std::this_thread::sleep_for(3s);
  const double cpu_used = CpuSeconds() - cpu_before;
  EXPECT_LT(cpu_used, 0.5) << "CPU seconds used while pcscd was away";
  auto down = driver->ScanAdapters();
  ASSERT_FALSE(down);

  ASSERT_TRUE(test::StartVirtualReaders());
  EXPECT_TRUE(WaitFor(
      [&] {
        auto names = Names(driver->GetAdapters());
        return std::find(names.begin(), names.end(), test::kAcr1252uName) !=
               names.end();
      },
      15s));
  manager->Stop();
}

TEST(PcscDriverIntegrationTest, ReadersCommandListsAcsReaders) {
  FILE* pipe = popen(OSTREL_NFC_PATH " readers", "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[256];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
    output.append(chunk, n);
  int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find(std::string(test::kAcr122uName) + "\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find(std::string(test::kAcr1255uName) + "\n"),
            std::string::npos);
  EXPECT_EQ(output.find("Virtual PCD"), std::string::npos) << output;
}

}  // namespace
}  // namespace ostrel::nfc
