// The PC/SC driver's watch loop against the scripted service: which reader
// and card changes become events, and how the loop ends.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "nfc/core/adapter.h"
#include "nfc/core/debug.h"
#include "nfc/core/event.h"
#include "nfc/core/target.h"
#include "nfc/pcsc/pcsc_driver.h"
#include "tests/nfc/pcsc_fake_api.h"

namespace ostrel::nfc {
namespace {

using testing::FakePcscApi;

constexpr char kAcr122[] = "ACS ACR122U PICC Interface 00 00";
constexpr char kAcr1252[] = "ACS ACR1252 1S CL Reader PICC 00 00";
constexpr char kOther[] = "Virtual PCD 00 00";

Bytes Hex(std::string_view text) { return ParseHex(text).value(); }

const Bytes kUid = Hex("04 A1 B2 C3 D4 E5 F6");
const Bytes kAtr =
    Hex("3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 03 00 00 00 00 68");

class PcscWatchTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (running_.valid()) StopAndWait();
  }

  void StartWatching() {
    running_ = std::async(std::launch::async, [this] {
      return driver_->Start([this](EventPtr event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
      });
    });
    ASSERT_TRUE(api_->WaitIdle());
  }

  Status StopAndWait() {
    // Like the manager: ask again until Start has returned.
    while (running_.wait_for(std::chrono::milliseconds(20)) !=
           std::future_status::ready) {
      driver_->Stop();
    }
    return running_.get();
  }

  // The events so far, cleared.
  std::vector<EventPtr> TakeEvents() {
    EXPECT_TRUE(api_->WaitIdle());
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

  std::shared_ptr<NfcAdapter> Adapter(const std::string& name) {
    for (const auto& adapter : driver_->GetAdapters()) {
      if (adapter->Name() == name) return adapter;
    }
    return nullptr;
  }

  std::shared_ptr<FakePcscApi> api_ = std::make_shared<FakePcscApi>();
  std::shared_ptr<PcscDriver> driver_ = NewAcsPcscDriver(api_);
  std::future<Status> running_;
  std::mutex mutex_;
  std::vector<EventPtr> events_;
};

TEST_F(PcscWatchTest, ReadersAttachedLaterAreAnnouncedOnce) {
  api_->AddReader(kAcr122);
  StartWatching();
  EXPECT_TRUE(TakeEvents().empty());  // the first scan announces nothing
  ASSERT_EQ(driver_->GetAdapters().size(), 1u);

  api_->AddReader(kOther);  // not an ACS reader
  EXPECT_TRUE(TakeEvents().empty());

  api_->AddReader(kAcr1252);
  auto events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->Name(), EventType::kAdapterDiscovery);
  EXPECT_EQ(events[0]->GetAdapter()->Name(), kAcr1252);
  EXPECT_EQ(events[0]->GetAdapter(), Adapter(kAcr1252));

  api_->RemoveReader(kAcr1252);
  events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->Name(), EventType::kAdapterRelease);
  EXPECT_EQ(events[0]->GetAdapter()->Name(), kAcr1252);
  EXPECT_EQ(Adapter(kAcr1252), nullptr);
}

TEST_F(PcscWatchTest, WaitsQuietlyWithoutReaders) {
  StartWatching();
  EXPECT_TRUE(TakeEvents().empty());
  const size_t waits = api_->waits();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(api_->waits(), waits);

  api_->AddReader(kAcr122);
  auto events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->Name(), EventType::kAdapterDiscovery);
  api_->RemoveReader(kAcr122);
  events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->Name(), EventType::kAdapterRelease);
  EXPECT_LT(api_->waits(), waits + 10);
}

TEST_F(PcscWatchTest, CardPresentAtStartIsOnlyReleased) {
  api_->AddReader(kAcr122);
  api_->InsertCard(kAcr122, {kUid, kAtr});
  StartWatching();
  EXPECT_TRUE(TakeEvents().empty());

  api_->RemoveCard(kAcr122);
  auto events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->Name(), EventType::kTargetRelease);
  EXPECT_EQ(events[0]->GetTarget(), nullptr);
  EXPECT_FALSE(events[0]->Get(kTargetParam));
}

TEST_F(PcscWatchTest, CardsComingAndGoing) {
  api_->AddReader(kAcr122);
  api_->AddReader(kAcr1252);
  StartWatching();

  api_->InsertCard(kAcr1252, {kUid, kAtr});
  auto events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->Name(), EventType::kTargetDiscovery);
  auto target = events[0]->GetTarget();
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->GetUID(), kUid);
  EXPECT_EQ(TargetAtr(*target), kAtr);
  EXPECT_EQ(target->GetAdapter(), Adapter(kAcr1252));
  EXPECT_EQ(Adapter(kAcr1252)->GetTarget(), target);
  // The target scan's connection and context are gone.
  EXPECT_EQ(api_->open_cards(), 0u);
  EXPECT_EQ(api_->open_contexts(), 1u);  // the watch context

  api_->RemoveCard(kAcr1252);
  events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->Name(), EventType::kTargetRelease);
  EXPECT_EQ(events[0]->GetTarget(), target);
  // The adapter keeps its last target after the card has left.
  EXPECT_EQ(Adapter(kAcr1252)->GetTarget(), target);

  // A card the driver cannot read costs only its discovery event.
  api_->QueueAnswer(kAcr1252, Hex("90"));
  api_->InsertCard(kAcr1252, {Hex("01 02 03 04"), kAtr});
  EXPECT_TRUE(TakeEvents().empty());
  api_->RemoveCard(kAcr1252);
  events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->Name(), EventType::kTargetRelease);

  // A card with an ATR of two bytes or less is not a card the driver watches.
  api_->InsertCard(kAcr122, {kUid, Hex("3B 00")});
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(PcscWatchTest, LastReaderDetachedRenewsTheContext) {
  api_->AddReader(kAcr122);
  StartWatching();
  const int establishes = api_->establishes();
  api_->RemoveReader(kAcr122);
  auto events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->Name(), EventType::kAdapterRelease);
  // One context for the scan, one for the new watch context.
  EXPECT_EQ(api_->establishes(), establishes + 2);
  EXPECT_EQ(api_->open_contexts(), 1u);

  api_->AddReader(kAcr122);
  events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->Name(), EventType::kAdapterDiscovery);
}

TEST_F(PcscWatchTest, StopCancelsTheWait) {
  api_->AddReader(kAcr122);
  StartWatching();
  driver_->Stop();
  ASSERT_EQ(running_.wait_for(std::chrono::seconds(5)),
            std::future_status::ready);
  auto status = running_.get();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "Driver AcsPcscDriver: exit eventListener. Could not get status "
            "change. Error Command cancelled.");
  EXPECT_EQ(api_->open_contexts(), 0u);
}

TEST_F(PcscWatchTest, StopBeforeTheContextIsNotLost) {
  api_->AddReader(kAcr122);
  // Stop arrives while Start is establishing its context.
  api_->OnEstablish([this] {
    api_->OnEstablish(nullptr);
    driver_->Stop();
  });
  auto status = driver_->Start([](EventPtr) {});
  EXPECT_TRUE(status);
  EXPECT_EQ(api_->open_contexts(), 0u);
  EXPECT_EQ(api_->waits(), 0u);

  // The stop belonged to that run only.
  StartWatching();
  EXPECT_GT(api_->waits(), 0u);
}

TEST_F(PcscWatchTest, ServiceFailures) {
  api_->SetServiceError("Service not available.");
  auto status = driver_->Start([](EventPtr) {});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "Driver AcsPcscDriver: exit eventListener. Could not establish "
            "context. Error Service not available.");

  api_->SetServiceError(std::nullopt);
  api_->AddReader(kAcr122);
  StartWatching();
  api_->SetServiceError("Service was stopped.");
  ASSERT_EQ(running_.wait_for(std::chrono::seconds(5)),
            std::future_status::ready);
  status = running_.get();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "Driver AcsPcscDriver: exit eventListener. Could not get status "
            "change. Error Service was stopped.");
}

TEST_F(PcscWatchTest, DebugLinesNameTheLabels) {
  std::vector<std::string> lines;
  std::mutex lines_mutex;
  SetDebugPrintFunc([&](std::string_view text) {
    std::lock_guard lock(lines_mutex);
    lines.emplace_back(text);
  });
  SetDebugMode(true);
  api_->AddReader(kAcr122);
  StartWatching();
  api_->InsertCard(kAcr122, {kUid, kAtr});
  TakeEvents();
  StopAndWait();
  SetDebugMode(false);
  SetDebugPrintFunc(nullptr);
  std::lock_guard lock(lines_mutex);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[NFC-debug] Driver AcsPcscDriver: detect target in "
                      "reader ACS ACR122U PICC Interface 00 00: Present\n"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[NFC-debug] Driver AcsPcscDriver: trigger "
                      "TargetDiscovery event\n"),
            lines.end());
}

}  // namespace
}  // namespace ostrel::nfc
