// The PC/SC driver against a real pcscd with the virtual readers and emulated
// tags: reader patterns, the watch loop's events, each reader's framing, and
// recovery when pcscd goes away and comes back.
#include "nfc/pcsc/pcsc_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "nfc/core/adapter.h"
#include "nfc/core/event.h"
#include "nfc/core/manager.h"
#include "nfc/core/tag.h"
#include "nfc/core/target.h"
#include "tests/support/harness/harness.h"
#include "tests/support/platform/command.h"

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

// Fourteen hex digits give a seven-byte UID. The framing test also relies on the first three bytes
// of this one, 04 A1 B2, which the tag returns at the start of page 0.
constexpr char kUidA[] = "04A1B2C3D4E5F6";
constexpr char kUidB[] = "04112233445566";

// Takes the value without looking at the parse result first, so it is meant for well-formed
// literals in the tests, with or without spaces between bytes.
Bytes Hex(std::string_view text) { return ParseHex(text).value(); }

// A helper that returns a value cannot use ASSERT, so a failed launch is recorded here with its
// message and reported as null. Callers must assert the pointer before using it.
std::unique_ptr<Emulator> Launch(EmulatorOptions options) {
  auto emulator = Emulator::Launch(std::move(options));
  EXPECT_TRUE(emulator) << emulator.error().message();
  return emulator ? std::move(*emulator) : nullptr;
}

// Polls about every 20 ms. The predicate is tried before the deadline is looked at, so it runs at
// least once and once more after the last sleep. A false return can therefore come slightly later
// than the timeout, by one sleep plus the predicate's own time.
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

// Null when no adapter has that name; with duplicate names the first one wins.
std::shared_ptr<NfcAdapter> Find(const AdapterList& adapters,
                                 const std::string& name) {
  for (const auto& adapter : adapters) {
    if (adapter->Name() == name) return adapter;
  }
  return nullptr;
}

// User plus system time of the whole process, so the driver's watch thread is counted along with
// the test thread, while pcscd, a process of its own, is not. Callers take the difference of two
// readings around a sleep.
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
            // Events arrive while the test thread reads the list through Events, so both sides
            // take the mutex.
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
          });
          done_ = true;
        }) {}
  ~Watcher() { Stop(); }

  // One Stop is enough, even when it comes before Start waits.
  void Stop() {
    // The thread is no longer joinable after the first join, which makes a second call, such as
    // the destructor's after an explicit Stop, return without touching the driver.
    if (!thread_.joinable()) return;
    // Must come before the join: the thread ends when Start returns, and the watch loop runs until
    // it is told to stop.
    driver_->Stop();
    thread_.join();
  }

  // The events of `type` about `reader`; a release without a target names
  // no reader and is counted for every reader.
  std::vector<EventPtr> Events(EventType type, const std::string& reader) {
    // The result is a copy of the pointers, so callers can index it and keep targets after the
    // lock is gone, while more events are added.
    std::lock_guard lock(mutex_);
    std::vector<EventPtr> matching;
    for (const auto& event : events_) {
      if (event->Name() != type) continue;
      std::shared_ptr<NfcAdapter> adapter = event->GetAdapter();
      // A target's own adapter takes precedence over the one on the event. Thus a release with a
      // target on one reader is not counted for another, which the two-reader test relies on.
      if (auto target = event->GetTarget()) adapter = target->GetAdapter();
      if (adapter && adapter->Name() != reader) continue;
      matching.push_back(event);
    }
    return matching;
  }

  // Waits until `count` events of `type` about `reader` have come.
  bool WaitEvents(EventType type, const std::string& reader, size_t count) {
    // Counts from the start of the watcher, not from this call: after one release has been seen,
    // waiting for the next means asking for 2. More events than asked also pass, so tests that
    // need an exact number check the size afterwards.
    return WaitFor([&] { return Events(type, reader).size() >= count; });
  }

 private:
  std::shared_ptr<PcscDriver> driver_;
  std::mutex mutex_;
  std::vector<EventPtr> events_;
  std::atomic<bool> done_{false};
  Status status_;
  // Must stay the last member. The thread starts inside the constructor's initializer list and
  // uses the members above at once, so they have to be constructed before it.
  std::thread thread_;
};

TEST(PcscDriverIntegrationTest, AcsDriverFindsTheAcsReadersByPattern) {
  auto acs = NewAcsPcscDriver();
  auto adapters = acs->ScanAdapters();
  ASSERT_TRUE(adapters) << adapters.error().message();
  auto names = Names(*adapters);
  // A superset check lets further matching readers be attached to the machine without failing the
  // test.
  EXPECT_THAT(names, IsSupersetOf({std::string(test::kAcr122uName),
                                   std::string(test::kAcr1252uName),
                                   std::string(test::kAcr1255uName)}));
  // Needs its own check, because the superset above would accept this reader as an extra.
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

  // The generic driver sees all four readers, including the one missing above. That shows the
  // reader is really there and was left out by the ACS driver's pattern.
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
  // The card must be on the reader before the driver starts; if it arrived later, the watch could
  // rightly announce it and the test would prove nothing.
  ASSERT_TRUE(WaitForCard(test::kAcr122uName, true));

  auto driver = NewAcsPcscDriver();
  Watcher watcher(driver);
  // Waits until the loop is running, so that the removal further down happens under watch and is
  // reported as an event.
  ASSERT_TRUE(WaitFor([&] { return driver->Watching(); }));
  // Waiting costs no CPU.
  const double cpu_before = CpuSeconds();
  // Long enough to tell waiting from spinning: a busy loop would use about 1.5 s of CPU, far over
  // the limit of 0.3 s. It also gives a wrong announcement of the card time to show up.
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
  // Two, because the release without a target from the first removal is still in the list; the new
  // one is at index 1.
  ASSERT_TRUE(
      watcher.WaitEvents(EventType::kTargetRelease, test::kAcr122uName, 2));
  // Compares pointers: the release must carry the very target object that was announced, not
  // merely one with the same UID.
  EXPECT_EQ(watcher.Events(EventType::kTargetRelease, test::kAcr122uName)[1]
                ->GetTarget(),
            target);

  // Gives late or duplicate events time to arrive before the exact counts are checked.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(
      watcher.Events(EventType::kTargetDiscovery, test::kAcr122uName).size(),
      1u);
  EXPECT_EQ(
      watcher.Events(EventType::kTargetRelease, test::kAcr122uName).size(), 2u);
  // The reader was already attached when the watch began, so its presence is not reported as a
  // discovery.
  EXPECT_TRUE(
      watcher.Events(EventType::kAdapterDiscovery, test::kAcr122uName).empty());
}

// Two tags with one UID on two readers are two cards: each announced and
// released on its own reader, with its own target.
TEST(PcscDriverIntegrationTest, SameUidOnTwoReadersIsTwoCards) {
  // Both emulators start without a card on the reader, so that both cards are laid after the watch
  // has begun and are announced.
  auto a =
      Launch({.reader = VirtualReader::kAcr122u, .uid = kUidA, .absent = true});
  auto b = Launch(
      {.reader = VirtualReader::kAcr1252u, .uid = kUidA, .absent = true});
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(WaitForCard(test::kAcr122uName, false));
  ASSERT_TRUE(WaitForCard(test::kAcr1252uName, false));
  auto driver = NewAcsPcscDriver();
  Watcher watcher(driver);
  ASSERT_TRUE(WaitFor([&] { return driver->Watching(); }));

  ASSERT_TRUE(a->Present());
  ASSERT_TRUE(b->Present());
  ASSERT_TRUE(
      watcher.WaitEvents(EventType::kTargetDiscovery, test::kAcr122uName, 1));
  ASSERT_TRUE(
      watcher.WaitEvents(EventType::kTargetDiscovery, test::kAcr1252uName, 1));
  auto on_a = watcher.Events(EventType::kTargetDiscovery, test::kAcr122uName)
                  .front()
                  ->GetTarget();
  auto on_b = watcher.Events(EventType::kTargetDiscovery, test::kAcr1252uName)
                  .front()
                  ->GetTarget();
  EXPECT_EQ(on_a->GetUID(), on_b->GetUID());
  // Equal UIDs but different objects: a driver that looked targets up by UID alone would hand out
  // the same one twice.
  EXPECT_NE(on_a, on_b);

  ASSERT_TRUE(a->Remove());
  ASSERT_TRUE(
      watcher.WaitEvents(EventType::kTargetRelease, test::kAcr122uName, 1));
  EXPECT_EQ(watcher.Events(EventType::kTargetRelease, test::kAcr122uName)[0]
                ->GetTarget(),
            on_a);
  // Absence can only be checked after a pause. Removing the first card must not release the
  // second, which still lies on its reader with the same UID.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(
      watcher.Events(EventType::kTargetRelease, test::kAcr1252uName).empty());
  ASSERT_TRUE(b->Remove());
  ASSERT_TRUE(
      watcher.WaitEvents(EventType::kTargetRelease, test::kAcr1252uName, 1));
  EXPECT_EQ(watcher.Events(EventType::kTargetRelease, test::kAcr1252uName)[0]
                ->GetTarget(),
            on_b);
}

// Opens the reader itself in control mode, with no emulator launched, and checks that the command
// gets as far as the PC/SC service.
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
  // Closing puts the adapter back in mode 0, so the same command is now refused for its mode
  // instead of reaching the service.
  adapter->Close();
  EXPECT_EQ(adapter->Transmit(Hex("E0 00 00 18 00")).error().message(),
            "Wrong transmit mode 0");
}

class PcscReaderFramingTest : public ::testing::TestWithParam<VirtualReader> {};

// Sends bare tag commands through each reader and expects the same tag answers, so the reader's
// own framing must be added and removed below Transmit. The second half checks that a target stays
// bound to its UID.
TEST_P(PcscReaderFramingTest, TargetModeCarriesTagCommands) {
  const char* reader = test::Info(GetParam()).name;
  auto emulator = Launch({.reader = GetParam(), .uid = kUidA, .absent = true});
  ASSERT_TRUE(emulator);
  ASSERT_TRUE(WaitForCard(reader, false));

  auto driver = NewAcsPcscDriver();
  // Held by pointer so that the watch can be ended in the middle of the test, before the cards are
  // swapped.
  auto watcher = std::make_unique<Watcher>(driver);
  // Cards laid from here on are announced.
  ASSERT_TRUE(WaitFor([&] { return driver->Watching(); }));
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
  // Has to stop the test on failure, since the next check slices the first three bytes.
  ASSERT_EQ(page0->size(), 16u);
  EXPECT_EQ(Bytes(page0->begin(), page0->begin() + 3), Hex("04 A1 B2"));
  target->Disconnect();
  // Disconnecting the target resets the mode just as closing the adapter does, so the command
  // fails with the same message as in the control mode test.
  auto after = target->Transmit(Hex("30 00"));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message(), "Wrong transmit mode 0");

  // Another card takes the place of the first while nobody watches.
  watcher.reset();
  ASSERT_TRUE(emulator->Quit());
  emulator.reset();
  // pcscd has seen the first card leave, so it powers the next one as a new
  // card; otherwise it may go on talking to it as the old one, unpowered.
  ASSERT_TRUE(WaitForCard(reader, false));
  auto other = Launch({.reader = GetParam(), .uid = kUidB});
  ASSERT_TRUE(other);
  ASSERT_TRUE(WaitForCard(reader, true));
  // The new card answers plain PC/SC before the driver asks it.
  ASSERT_TRUE(WaitFor([&] {
    // Opens a fresh connection on each try, so a failed or stale one is simply dropped and the
    // next poll starts over.
    auto card = test::PcscCard::Connect(reader);
    if (!card) return false;
    auto uid = (*card)->Transmit(Hex("FF CA 00 00 00"));
    // The answer is the seven bytes of kUidB followed by the status 90 00, nine bytes in all;
    // anything else counts as not ready yet.
    return uid && *uid == Hex("04 11 22 33 44 55 66 90 00");
  }));
  // The old target still carries kUidA while the card on the reader answers with kUidB, so
  // connecting must fail rather than talk to the wrong card.
  auto status = target->Connect();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "Target UID mismatch. please, discover target first");
}

INSTANTIATE_TEST_SUITE_P(
    AcsReaders, PcscReaderFramingTest,
    ::testing::Values(VirtualReader::kAcr122u, VirtualReader::kAcr1252u,
                      VirtualReader::kAcr1255u),
    [](const ::testing::TestParamInfo<VirtualReader>& info) {
      // The emulator's framing name: acr122u, acr1252u, acr1255u.
      return std::string(test::Info(info.param).framing);
    });

// What a manager's handlers saw, in the order they ran.
class ManagerLog {
 public:
  // The reader is empty when the event names neither an adapter nor a target, as with the release
  // of a card that was there at start. Such entries are found with Of("").
  struct Entry {
    EventType type;
    std::string reader;
    std::shared_ptr<NfcTarget> target;
  };

  explicit ManagerLog(NfcManager& manager) {
    for (auto type : {EventType::kAdapterDiscovery, EventType::kAdapterRelease,
                      EventType::kTargetDiscovery, EventType::kTagDiscovery,
                      EventType::kTargetRelease}) {
      // The handler keeps a pointer to this log, so the log has to exist for as long as the
      // manager may run it. Registering before Start lets the log catch events from the very
      // beginning.
      manager.On(type, [this](Context& c) {
        const Event& event = *c.event();
        std::shared_ptr<NfcTarget> target = event.GetTarget();
        // A tag event is traced back through its tag to the target, and from there to the reader,
        // so target and tag discoveries of one card are filed under the same reader name.
        if (auto tag = event.GetTag()) target = tag->GetTarget();
        std::shared_ptr<NfcAdapter> adapter = event.GetAdapter();
        if (target) adapter = target->GetAdapter();
        std::lock_guard lock(mutex_);
        entries_.push_back(
            {event.Name(), adapter ? adapter->Name() : "", target});
      });
    }
  }

  // The entries about `reader` from the `from`-th entry of the whole log on.
  std::vector<Entry> Of(const std::string& reader, size_t from = 0) {
    std::lock_guard lock(mutex_);
    std::vector<Entry> matching;
    // The start index counts entries of all readers, not just matching ones. A size() taken
    // earlier therefore serves as a mark for any reader; a mark at the end of the log gives an
    // empty result.
    for (size_t i = from; i < entries_.size(); ++i) {
      if (entries_[i].reader == reader) matching.push_back(entries_[i]);
    }
    return matching;
  }

  size_t size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

std::vector<EventType> Types(const std::vector<ManagerLog::Entry>& entries) {
  std::vector<EventType> types;
  for (const auto& entry : entries) types.push_back(entry.type);
  return types;
}

// The events' names, for failure messages.
std::string Names(const std::vector<ManagerLog::Entry>& entries) {
  std::string names;
  for (const auto& entry : entries) {
    names += std::string(ToString(entry.type)) + " ";
  }
  return names;
}

// pcscd stops while a manager watches and starts again: every reader is
// released, the card on one of them first, and everything is found again
// once pcscd is back.
TEST(PcscDriverIntegrationTest, PcscdRestartReleasesAndRediscovers) {
  const std::string reader = test::kAcr122uName;
  // The reader must be seen empty first, so that the wait after the launch is satisfied by this
  // card and not by one left from an earlier test.
  ASSERT_TRUE(WaitForCard(reader, false));
  auto tag = Launch({.reader = VirtualReader::kAcr122u, .uid = kUidA});
  ASSERT_TRUE(tag);
  ASSERT_TRUE(WaitForCard(reader, true));
  auto driver = NewAcsPcscDriver();
  auto manager = NewManager({driver}, {}, {.start_delay = 0ms});
  ManagerLog log(*manager);
  ASSERT_TRUE(manager->Start());
  ASSERT_TRUE(WaitFor(
      [&] { return driver->Watching() && driver->GetAdapters().size() >= 3; }));
  // Kept as the number to reach again after the restart; it can be more than three if other
  // matching readers are attached.
  const size_t adapters = driver->GetAdapters().size();
  // A card that lay there at start is announced once laid again (its
  // release names no target, so no reader).
  ASSERT_TRUE(tag->Remove());
  ASSERT_TRUE(WaitFor([&] { return log.Of("").size() == 1; }));
  ASSERT_TRUE(tag->Present());
  // Asks for exactly these two events in this order. An extra or misplaced event makes the wait
  // time out, and the names then show what came instead.
  ASSERT_TRUE(WaitFor([&] {
    return Types(log.Of(reader)) ==
           std::vector<EventType>{EventType::kTargetDiscovery,
                                  EventType::kTagDiscovery};
  })) << Names(log.Of(reader));
  const auto announced = log.Of(reader).back().target;
  ASSERT_NE(announced, nullptr);
  // Entries from here on belong to the shutdown, which keeps the earlier discoveries out of the
  // counts below.
  size_t mark = log.size();

  test::StopVirtualReaders();
  // One release is expected for each empty reader and two for the reader with the card: its target
  // and then the adapter itself.
  ASSERT_TRUE(WaitFor([&] {
    return log.Of(test::kAcr1252uName, mark).size() == 1 &&
           log.Of(test::kAcr1255uName, mark).size() == 1 &&
           log.Of(reader, mark).size() == 2;
  }));
  auto gone = log.Of(reader, mark);
  EXPECT_EQ(Types(gone), (std::vector<EventType>{EventType::kTargetRelease,
                                                 EventType::kAdapterRelease}));
  EXPECT_EQ(gone[0].target, announced);
  for (const char* other : {test::kAcr1252uName, test::kAcr1255uName}) {
    EXPECT_EQ(log.Of(other, mark)[0].type, EventType::kAdapterRelease);
  }
  EXPECT_TRUE(manager->GetAdapters().empty());
  // Nothing spins while pcscd is away.
  const double cpu_before = CpuSeconds();
  // Spinning on a missing service would cost close to a full second of CPU here, four times the
  // limit.
  std::this_thread::sleep_for(1s);
  EXPECT_LT(CpuSeconds() - cpu_before, 0.25)
      << "CPU seconds used while pcscd was away";
  // Still two entries after the pause: failed attempts to reach pcscd must not report the same
  // releases again.
  EXPECT_EQ(log.Of(reader, mark).size(), 2u);
  mark = log.size();

  const auto starting = std::chrono::steady_clock::now();
  ASSERT_TRUE(test::StartVirtualReaders());
  const auto back = std::chrono::steady_clock::now();
  // Looks at the first entry since the mark, so a reader counts as found only if its own discovery
  // comes before any event about a card on it.
  auto found = [&](const std::string& name) {
    auto entries = log.Of(name, mark);
    return !entries.empty() && entries[0].type == EventType::kAdapterDiscovery;
  };
  ASSERT_TRUE(WaitFor([&] {
    return found(reader) && found(test::kAcr1252uName) &&
           found(test::kAcr1255uName);
  }));
  const auto readers_back = std::chrono::steady_clock::now() - back;
  // Waits for at least three entries; the exact list and its order are checked below, where a
  // mismatch is shown in full.
  ASSERT_TRUE(WaitFor([&] { return log.Of(reader, mark).size() >= 3; }));
  const auto tag_back = std::chrono::steady_clock::now() - back;
  auto again = log.Of(reader, mark);
  EXPECT_EQ(Types(again), (std::vector<EventType>{EventType::kAdapterDiscovery,
                                                  EventType::kTargetDiscovery,
                                                  EventType::kTagDiscovery}));
  ASSERT_NE(again[1].target, nullptr);
  // Only the UID has to match. The test does not ask for the same target object as before the
  // restart.
  EXPECT_EQ(again[1].target->GetUID(), Hex(kUidA));
  // The events have already come, but the manager's list is polled separately, with a short wait
  // of its own, until it has as many adapters as before.
  EXPECT_TRUE(
      WaitFor([&] { return manager->GetAdapters().size() == adapters; }, 2s));
  auto ms = [](auto duration) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(duration)
            .count());
  };
  // The times are recorded, not checked. Both "back" times run from the moment pcscd was ready, so
  // the tag's includes the readers', and they are only as fine as the 20 ms polling.
  RecordProperty("pcscd_start_ms", ms(back - starting));
  RecordProperty("readers_back_ms", ms(readers_back));
  RecordProperty("tag_back_ms", ms(tag_back));
  std::printf(
      "pcscd took %d ms to start; readers back %d ms, tag back %d ms after "
      "it was ready\n",
      ms(back - starting), ms(readers_back), ms(tag_back));

  // The card found again is watched like any other.
  ASSERT_TRUE(tag->Remove());
  EXPECT_TRUE(WaitFor([&] { return log.Of(reader, mark).size() == 4; }));
  // Watching ends before the last look at the log, so the exact count of four is not taken while
  // the manager is still at work.
  manager->Stop();
  again = log.Of(reader, mark);
  ASSERT_EQ(again.size(), 4u);
  EXPECT_EQ(again[3].type, EventType::kTargetRelease);
  // Index 1 is the target discovery after the restart, so the release must carry the newly
  // announced object.
  EXPECT_EQ(again[3].target, again[1].target);
}

TEST(PcscDriverIntegrationTest, ReadersCommandListsAcsReaders) {
  const auto run = platform::testing::RunCommand(
      OSTREL_NFC_PATH " readers",
      {.errors = platform::testing::ErrorOutput::kInherited});
  const std::string& output = run.out;
  EXPECT_EQ(run.exit_code, 0) << output;
  // The newline makes the name end its line, so extra text after it would fail the check.
  EXPECT_NE(output.find(std::string(test::kAcr122uName) + "\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find(std::string(test::kAcr1255uName) + "\n"),
            std::string::npos);
  // Searched for anywhere in the output, without a newline, so even a longer reader name
  // containing this text fails the test.
  EXPECT_EQ(output.find("Virtual PCD"), std::string::npos) << output;
}

}  // namespace
}  // namespace ostrel::nfc
