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

  // One Stop is enough, wherever it lands.
  Status StopAndWait() {
    driver_->Stop();
    return running_.get();
  }

  // The events so far, cleared.
  std::vector<EventPtr> TakeEvents() {
    EXPECT_TRUE(api_->WaitIdle());
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

  // Waits until `count` events have come (or a few seconds have passed),
  // for changes the driver reports while it is not waiting on the service;
  // returns the events so far, cleared.
  std::vector<EventPtr> WaitForEvents(size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (events_.size() >= count ||
            std::chrono::steady_clock::now() > deadline) {
          return std::exchange(events_, {});
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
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

TEST_F(PcscWatchTest, FirstPassAnnouncesWhatCameAfterAnEarlierRead) {
  api_->AddReader(kAcr122);
  // Read before the watch has looked: the driver lists the readers itself.
  auto listed = driver_->GetAdapters();
  ASSERT_EQ(listed.size(), 1u);
  api_->AddReader(kAcr1252);  // between that read and the first pass
  StartWatching();
  auto events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->Name(), EventType::kAdapterDiscovery);
  EXPECT_EQ(events[0]->GetAdapter()->Name(), kAcr1252);
  EXPECT_EQ(Adapter(kAcr122), listed[0]);  // kept, not a new adapter
  EXPECT_TRUE(driver_->Watching());

  // The next watch starts afresh: with nobody reading first, its first
  // pass announces nothing.
  (void)StopAndWait();  // a cancelled wait ends the watch with its error
  EXPECT_FALSE(driver_->Watching());
  api_->AddReader(kOther);
  api_->RemoveReader(kAcr1252);
  StartWatching();
  EXPECT_TRUE(TakeEvents().empty());
  EXPECT_EQ(driver_->GetAdapters().size(), 1u);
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
  // The target scan's connection stays for the card's first user, and goes
  // with the card.
  EXPECT_EQ(api_->open_cards(), 1u);
  EXPECT_EQ(api_->open_contexts(), 2u);  // the watch context and the scan's

  api_->RemoveCard(kAcr1252);
  events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->Name(), EventType::kTargetRelease);
  EXPECT_EQ(events[0]->GetTarget(), target);
  EXPECT_EQ(api_->open_cards(), 0u);
  EXPECT_EQ(api_->open_contexts(), 1u);
  // The adapter keeps its last target after the card has left.
  EXPECT_EQ(Adapter(kAcr1252)->GetTarget(), target);

  // A card with an ATR of two bytes or less is not a card the driver watches.
  api_->InsertCard(kAcr122, {kUid, Hex("3B 00")});
  EXPECT_TRUE(TakeEvents().empty());

  // A reader that goes with a card on it takes the card along.
  api_->InsertCard(kAcr1252, {kUid, kAtr});
  target = TakeEvents().at(0)->GetTarget();
  api_->RemoveReader(kAcr1252);
  events = TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->Name(), EventType::kTargetRelease);
  EXPECT_EQ(events[0]->GetTarget(), target);
  EXPECT_EQ(events[1]->Name(), EventType::kAdapterRelease);
  EXPECT_EQ(events[1]->GetAdapter()->Name(), kAcr1252);
}

TEST_F(PcscWatchTest, CardIsPresentOnlyOnceItsScanSucceeds) {
  api_->AddReader(kAcr1252);
  StartWatching();
  api_->InsertCard(kAcr1252, {kUid, kAtr});
  auto first = TakeEvents().at(0)->GetTarget();
  api_->RemoveCard(kAcr1252);
  ASSERT_EQ(TakeEvents().at(0)->GetTarget(), first);

  // A card that cannot be read is not announced, so its leaving is not
  // either; the target of the card before is not released again.
  api_->FailConnect("Sharing violation.");
  api_->InsertCard(kAcr1252, {Hex("04 01 02 03 04 05 06"), kAtr});
  EXPECT_TRUE(TakeEvents().empty());
  api_->RemoveCard(kAcr1252);
  EXPECT_TRUE(TakeEvents().empty());

  // The next change of the reader scans a card that failed again.
  const Bytes other = Hex("04 0A 0B 0C 0D 0E 0F");
  api_->InsertCard(kAcr1252, {other, kAtr});
  EXPECT_TRUE(TakeEvents().empty());
  api_->FailConnect(std::nullopt);
  api_->InsertCard(kAcr1252, {other, kAtr});
  auto events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0]->Name(), EventType::kTargetDiscovery);
  auto second = events[0]->GetTarget();
  EXPECT_EQ(second->GetUID(), other);
  api_->RemoveCard(kAcr1252);
  events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->GetTarget(), second);

  // A card unread when the records are rebuilt (another reader came) lies
  // there unannounced: its release names no target, not the last one read.
  api_->FailConnect("Sharing violation.");
  api_->InsertCard(kAcr1252, {kUid, kAtr});
  EXPECT_TRUE(TakeEvents().empty());
  api_->AddReader(kAcr122);
  EXPECT_EQ(TakeEvents().at(0)->Name(), EventType::kAdapterDiscovery);
  api_->FailConnect(std::nullopt);
  api_->RemoveCard(kAcr1252);
  events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->Name(), EventType::kTargetRelease);
  EXPECT_EQ(events[0]->GetTarget(), nullptr);
  EXPECT_EQ(Adapter(kAcr1252)->GetTarget(), second);
  EXPECT_EQ(api_->open_cards(), 0u);
}

TEST_F(PcscWatchTest, CardLeavingWhileTheReadersChangeIsReleased) {
  api_->AddReader(kAcr1252);
  StartWatching();
  api_->InsertCard(kAcr1252, {kUid, kAtr});
  auto target = TakeEvents().at(0)->GetTarget();
  // The card leaves while the loop scans the readers again for the one that
  // came, so the reader is already empty when its record is rebuilt.
  api_->OnEstablish([this] {
    api_->OnEstablish(nullptr);
    api_->RemoveCard(kAcr1252);
  });
  api_->AddReader(kAcr122);
  auto events = TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->Name(), EventType::kAdapterDiscovery);
  EXPECT_EQ(events[1]->Name(), EventType::kTargetRelease);
  EXPECT_EQ(events[1]->GetTarget(), target);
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

TEST_F(PcscWatchTest, StopBeforeStartIsNotLost) {
  api_->AddReader(kAcr122);
  driver_->Stop();
  EXPECT_TRUE(driver_->Start([](EventPtr) {}));
  EXPECT_EQ(api_->waits(), 0u);
  EXPECT_EQ(api_->open_contexts(), 0u);
  // It was used up by that Start.
  StartWatching();
  EXPECT_GT(api_->waits(), 0u);
}

TEST_F(PcscWatchTest, StopJustBeforeTheWaitIsNotLost) {
  api_->AddReader(kAcr122);
  StartWatching();
  // Stop comes after the loop has checked for it but before the service
  // blocks, so the service drops the first cancel.
  std::future<void> stopper;
  api_->OnWait([&] {
    api_->OnWait(nullptr);
    stopper = std::async(std::launch::async, [this] { driver_->Stop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  api_->InsertCard(kAcr122, {kUid, kAtr});
  ASSERT_EQ(running_.wait_for(std::chrono::seconds(5)),
            std::future_status::ready);
  auto status = running_.get();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "Driver AcsPcscDriver: exit eventListener. Could not get status "
            "change. Error Command cancelled.");
  stopper.get();
  EXPECT_EQ(api_->open_contexts(), 0u);
}

TEST_F(PcscWatchTest, NoServiceCallUnderTheAdapterListLock) {
  api_->AddReader(kAcr122);
  StartWatching();
  // Cancel and Release must not hold up a reader of the adapter list. The
  // reader runs on another thread, so a held lock shows as a time-out
  // rather than a deadlock.
  std::mutex mutex;
  std::vector<std::future<size_t>> readers;
  int held_up = 0;
  api_->OnCancelOrRelease([&] {
    auto adapters = std::async(
        std::launch::async, [this] { return driver_->GetAdapters().size(); });
    const bool ready =
        adapters.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    std::lock_guard lock(mutex);
    if (!ready) ++held_up;
    readers.push_back(std::move(adapters));
  });
  api_->RemoveReader(kAcr122);  // releases the watch context and renews it
  TakeEvents();
  EXPECT_FALSE(StopAndWait());  // cancels the wait, releases the context
  api_->OnCancelOrRelease(nullptr);
  std::lock_guard lock(mutex);
  EXPECT_GE(readers.size(), 3u);
  EXPECT_EQ(held_up, 0);
}

TEST_F(PcscWatchTest, NoServiceAtStart) {
  api_->SetServiceError("Service not available.");
  auto status = driver_->Start([](EventPtr) {});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "Driver AcsPcscDriver: exit eventListener. Could not establish "
            "context. Error Service not available.");
  EXPECT_EQ(api_->open_contexts(), 0u);
}

TEST_F(PcscWatchTest, ServiceRestartReleasesEverythingAndFindsItAgain) {
  api_->AddReader(kAcr122);
  api_->AddReader(kAcr1252);
  api_->InsertCard(kAcr122, {kUid, kAtr});  // there from the start
  StartWatching();
  api_->InsertCard(kAcr1252, {kUid, kAtr});
  auto target = TakeEvents().at(0)->GetTarget();
  ASSERT_NE(target, nullptr);

  // Each reader goes with its announced card before it; the card that was
  // never announced is not released.
  api_->StopService();
  auto events = WaitForEvents(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]->Name(), EventType::kAdapterRelease);
  EXPECT_EQ(events[0]->GetAdapter()->Name(), kAcr122);
  EXPECT_EQ(events[1]->Name(), EventType::kTargetRelease);
  EXPECT_EQ(events[1]->GetTarget(), target);
  EXPECT_EQ(events[2]->Name(), EventType::kAdapterRelease);
  EXPECT_EQ(events[2]->GetAdapter()->Name(), kAcr1252);
  EXPECT_TRUE(driver_->GetAdapters().empty());
  EXPECT_EQ(running_.wait_for(std::chrono::milliseconds(250)),
            std::future_status::timeout)
      << "the watch ended instead of waiting for the service";

  // Once it answers again, its readers and the cards on them are new.
  api_->SetServiceError(std::nullopt);
  events = TakeEvents();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0]->Name(), EventType::kAdapterDiscovery);
  EXPECT_EQ(events[0]->GetAdapter(), Adapter(kAcr122));
  EXPECT_EQ(events[1]->Name(), EventType::kAdapterDiscovery);
  EXPECT_EQ(events[1]->GetAdapter(), Adapter(kAcr1252));
  for (size_t i : {2, 3}) {
    ASSERT_EQ(events[i]->Name(), EventType::kTargetDiscovery);
    EXPECT_EQ(events[i]->GetTarget()->GetUID(), kUid);
    EXPECT_NE(events[i]->GetTarget(), target);
  }
  EXPECT_EQ(events[2]->GetTarget()->GetAdapter(), Adapter(kAcr122));
  EXPECT_EQ(events[3]->GetTarget()->GetAdapter(), Adapter(kAcr1252));

  // The new targets are watched like any other.
  api_->RemoveCard(kAcr122);
  events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->Name(), EventType::kTargetRelease);
  EXPECT_EQ(events[0]->GetTarget()->GetAdapter(), Adapter(kAcr122));
  // The watch's context, and the scan's kept for the card on the ACR1252.
  EXPECT_EQ(api_->open_contexts(), 2u);
}

TEST_F(PcscWatchTest, StopWhileTheServiceIsAway) {
  api_->AddReader(kAcr122);
  StartWatching();
  api_->StopService();
  ASSERT_EQ(WaitForEvents(1).size(), 1u);
  driver_->Stop();
  ASSERT_EQ(running_.wait_for(std::chrono::seconds(5)),
            std::future_status::ready);
  EXPECT_TRUE(running_.get());
  api_->SetServiceError(std::nullopt);
  EXPECT_EQ(api_->open_contexts(), 0u);
}

// pcscd reports a reader empty without counting a card event when a reset
// through another connection found the card gone; its own poll, which still
// sees a card, then reports nothing of the next card laid there. The watch
// probes such a reader until the service has counted the card leaving or
// sees a card again, which is then announced like any other.
TEST_F(PcscWatchTest, ReaderLeftEmptyBehindTheServicesBackIsProbed) {
  api_->AddReader(kAcr1252);
  StartWatching();
  api_->InsertCard(kAcr1252, {kUid, kAtr});
  auto first = TakeEvents().at(0)->GetTarget();
  const auto hidden_at = std::chrono::steady_clock::now();
  api_->HideCard(kAcr1252);
  auto events = WaitForEvents(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->Name(), EventType::kTargetRelease);
  EXPECT_EQ(events[0]->GetTarget(), first);
  ASSERT_EQ(events[1]->Name(), EventType::kTargetDiscovery);
  EXPECT_NE(events[1]->GetTarget(), first);
  EXPECT_EQ(events[1]->GetTarget()->GetUID(), kUid);
  EXPECT_LT(std::chrono::steady_clock::now() - hidden_at,
            std::chrono::seconds(2));
  bool probed = false;
  for (const auto& d : api_->disconnections()) {
    probed |= d.share_mode == kPcscShareDirect &&
              d.disposition == kPcscResetCard && d.card_present;
  }
  EXPECT_TRUE(probed);

  // A card that leaves as the service sees it (a counted card event) is not
  // probed for.
  api_->RemoveCard(kAcr1252);
  ASSERT_EQ(TakeEvents().size(), 1u);
  api_->ClearLog();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_TRUE(api_->connections().empty());
}

// A card taken away and another laid down before the watch looked again:
// the reader reads present both times, but the service counted the card
// events, so the first card is released and the second announced.
TEST_F(PcscWatchTest, CardSwappedBetweenTwoLooksIsReleasedAndAnnounced) {
  api_->AddReader(kAcr122);
  StartWatching();
  api_->InsertCard(kAcr122, {kUid, kAtr});
  auto first = TakeEvents().at(0)->GetTarget();
  const Bytes other = Hex("04 0A 0B 0C 0D 0E 0F");
  api_->SwapCard(kAcr122, {other, kAtr});
  auto events = TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->Name(), EventType::kTargetRelease);
  EXPECT_EQ(events[0]->GetTarget(), first);
  ASSERT_EQ(events[1]->Name(), EventType::kTargetDiscovery);
  EXPECT_EQ(events[1]->GetTarget()->GetUID(), other);
}

// A state read between pcscd setting it and counting its event: the count
// that catches up later is no second card.
TEST_F(PcscWatchTest, CardEventCountedLateIsNoSecondCard) {
  api_->AddReader(kAcr122);
  StartWatching();
  api_->InsertCardUncounted(kAcr122, {kUid, kAtr});
  ASSERT_EQ(TakeEvents().size(), 1u);
  api_->CountCardEvent(kAcr122);
  EXPECT_TRUE(TakeEvents().empty());
  api_->RemoveCard(kAcr122);
  ASSERT_EQ(TakeEvents().size(), 1u);
}

// A visit whose connection broke as its card went, while the service still
// reports the reader as before (it missed the card leaving and coming back
// between two of its polls): the reader is scanned directly, and the card
// found there is a new visit.
TEST_F(PcscWatchTest, CardLostInItsVisitIsLookedForAgain) {
  api_->AddReader(kAcr122);
  StartWatching();
  api_->InsertCard(kAcr122, {kUid, kAtr});
  auto first = TakeEvents().at(0)->GetTarget();
  ASSERT_TRUE(first->Connect());
  api_->QueueAnswer(kAcr122, Fail("Transaction failed."));
  ASSERT_FALSE(first->Transmit(Hex("30 04")));
  first->Disconnect();
  auto events = WaitForEvents(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->Name(), EventType::kTargetRelease);
  EXPECT_EQ(events[0]->GetTarget(), first);
  ASSERT_EQ(events[1]->Name(), EventType::kTargetDiscovery);
  EXPECT_NE(events[1]->GetTarget(), first);

  // The service sees the card leave: released as usual.
  api_->RemoveCard(kAcr122);
  events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->Name(), EventType::kTargetRelease);
}

// The same, for a visit that opened its connection after the watch had
// begun to wait with no connection open: the watch still learns that the
// visit lost its card.
TEST_F(PcscWatchTest,
       CardLostInAVisitBegunDuringTheWatchsWaitIsLookedForAgain) {
  api_->AddReader(kAcr122);
  StartWatching();
  api_->InsertCard(kAcr122, {kUid, kAtr});
  auto first = TakeEvents().at(0)->GetTarget();
  // The scan's connection is used and ended: no connection is open, and the
  // watch waits again (longer than its check of visits under way).
  ASSERT_TRUE(first->Connect());
  first->Disconnect();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  ASSERT_TRUE(api_->WaitIdle());
  ASSERT_TRUE(first->Connect());
  api_->QueueAnswer(kAcr122, Fail("Transaction failed."));
  ASSERT_FALSE(first->Transmit(Hex("30 04")));
  first->Disconnect();
  auto events = WaitForEvents(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->Name(), EventType::kTargetRelease);
  EXPECT_EQ(events[0]->GetTarget(), first);
  EXPECT_EQ(events[1]->Name(), EventType::kTargetDiscovery);
}

// A card whose scan failed is scanned again while it lies there: nobody has
// to lift it.
TEST_F(PcscWatchTest, CardWhoseScanFailedIsScannedAgain) {
  api_->AddReader(kAcr122);
  StartWatching();
  api_->FailConnect("Sharing violation.");
  api_->InsertCard(kAcr122, {kUid, kAtr});
  EXPECT_TRUE(TakeEvents().empty());
  api_->FailConnect(std::nullopt);
  auto events = WaitForEvents(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->Name(), EventType::kTargetDiscovery);
}

// The same UID on two readers is two cards: each is announced and released
// on its own reader, with its own target.
TEST_F(PcscWatchTest, SameUidOnTwoReadersIsTwoCards) {
  api_->AddReader(kAcr122);
  api_->AddReader(kAcr1252);
  StartWatching();
  api_->InsertCard(kAcr122, {kUid, kAtr});
  api_->InsertCard(kAcr1252, {kUid, kAtr});
  auto events = TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  auto on_122 = Adapter(kAcr122)->GetTarget();
  auto on_1252 = Adapter(kAcr1252)->GetTarget();
  ASSERT_NE(on_122, on_1252);
  EXPECT_EQ(on_122->GetAdapter(), Adapter(kAcr122));
  EXPECT_EQ(on_1252->GetAdapter(), Adapter(kAcr1252));

  api_->RemoveCard(kAcr122);
  events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->GetTarget(), on_122);
  // The other card keeps its connection, ready for its visit.
  EXPECT_EQ(api_->open_cards(), 1u);
  ASSERT_TRUE(on_1252->Connect());
  on_1252->Disconnect();
  api_->RemoveCard(kAcr1252);
  events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->GetTarget(), on_1252);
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
