/*
 * Exercises the NFC manager with scripted drivers, discoverers and plugins in place of real
 * readers. Events enter through the callback a driver gets in Start, pass through the discoverers
 * where a target was found, and end in handlers that note what they saw, often in a Recorder.
 * Drivers and the chains of their events run on other threads, so a test waits on a Recorder or an
 * atomic flag before it stops the manager and compares results. Handlers capture locals of their
 * test by reference; those locals are declared ahead of the manager so that they outlive it.
 */
#include "nfc/core/manager.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "nfc/core/adapter.h"
#include "nfc/core/target.h"

namespace ostrel::nfc {
namespace {

using std::chrono::milliseconds;

// Gives the two durations alone, so event_threads keeps its own default; a test that needs a
// certain number of threads copies this value and sets the field.
constexpr ManagerOptions kFast{milliseconds(0), milliseconds(200)};

// Attaches the given handlers from inside its Register.
class FuncPlugin : public NfcPlugin {
 public:
  FuncPlugin(std::string name, std::function<void(NfcManager&)> attach)
      : name_(std::move(name)), attach_(std::move(attach)) {}
  std::string Name() const override { return name_; }
  // Runs the stored function while the registration is still going on, so what it attaches belongs
  // to this plugin. An empty function would throw std::bad_function_call here.
  void Register(NfcManager& manager) override { attach_(manager); }
  nlohmann::json Settings() const override { return "dummy"; }

 private:
  std::string name_;
  std::function<void(NfcManager&)> attach_;
};

// Appends a technology, reports an error, or does both, since each non-empty string switches on
// its own half. With tech "Product" and error "no answer" it appends first and then fails, so a
// test can check that the technology survives the failure.
class StubDiscoverer : public TechDiscoverer {
 public:
  StubDiscoverer(std::string name, std::string tech, std::string error = "")
      : name_(std::move(name)), tech_(std::move(tech)), error_(error) {}
  std::string Name() const override { return name_; }
  Status TechDiscover(const std::shared_ptr<NfcTarget>&,
                      TagTechs& techs) override {
    // The size is taken before the push, so the value is the number of technologies that earlier
    // discoverers left: 0 for the first, 1 for the second. It goes in as a size_t, the exact type
    // a later any_cast has to name.
    if (!tech_.empty()) techs.push_back(NewTagTech(tech_, techs.size()));
    // The text is passed as an argument to "{}" and not as the format itself, so braces in it
    // would come through unchanged.
    if (!error_.empty()) return Fail("{}", error_);
    return Ok();
  }

 private:
  std::string name_, tech_, error_;
};

// A driver whose Start delivers the queued events, then blocks until Stop.
// Tests deliver more events through Deliver while it runs.
class ScriptedDriver : public ReaderDriver {
 public:
  // With return_at_once set, Start counts the call and fails before it touches the queued events
  // or a stored Stop.
  explicit ScriptedDriver(std::vector<EventPtr> events = {},
                          bool return_at_once = false)
      : events_(std::move(events)), return_at_once_(return_at_once) {}

  void Close(NfcAdapter&) override {}
  // Read without a lock, so a test fills adapters_ before anything else can ask for it.
  AdapterList GetAdapters() const override { return adapters_; }
  Status Initialize(NfcAdapter&, TransmitMode) override { return Ok(); }
  std::string Name() const override { return "ScriptedDriver"; }
  Result<Bytes> Transmit(NfcAdapter&, ByteView) override { return Bytes{}; }

  Status Start(EventCallback callback) override {
    ++starts;
    if (return_at_once_) return Fail("no service");
    // mutex_ is not held here, so a handler that stops the manager can get through Stop meanwhile.
    // stopped_ is then already set and the wait below ends at once.
    for (auto& event : events_) callback(event);
    // Queued events go out once: a second Start on the same driver delivers none of them again.
    events_.clear();
    std::unique_lock lock(mutex_);
    callback_ = callback;
    // Set together with callback_ under the lock, so whoever sees running_ as true also finds a
    // callback to call.
    running_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return stopped_; });
    // Uses up the Stop, still under the lock, so that the next Start blocks again instead of
    // returning at once.
    stopped_ = false;
    running_ = false;
    callback_ = nullptr;
    cv_.notify_all();
    return Ok();
  }
  // Sticky, like the real drivers: a Stop before Start is kept for it.
  void Stop() override {
    // Counted before anything else, because a handler may be spinning on this counter to learn
    // that Stop has reached the driver.
    ++stop_calls;
    EventCallback callback;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      // Copied under the lock because Start clears callback_ as soon as it wakes. The copy is
      // called after the lock is gone, and it is empty if no Start was waiting, in which case the
      // late event is not delivered.
      callback = callback_;
      cv_.notify_all();
    }
    // The manager no longer takes events by now.
    if (callback && late_event_) callback(late_event_);
  }

  // Delivers an event from the running Start, as a watch loop would.
  void Deliver(EventPtr event) {
    std::unique_lock lock(mutex_);
    // A failed ASSERT returns from Deliver alone; the calling test goes on with the failure
    // recorded.
    ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(5),
                             [this] { return running_; }));
    // Called with mutex_ held, which keeps Start from returning and clearing callback_ during the
    // call. The callback must therefore not call this driver's Stop or Deliver on the same thread,
    // as the mutex is not recursive.
    callback_(std::move(event));
  }
  bool WaitUntilRunning() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(5),
                        [this] { return running_; });
  }
  // running_ is also false before a Start has reached its wait, so true means that no run is
  // blocked at the moment, not that one has taken place.
  bool WaitUntilReturned() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(5),
                        [this] { return !running_; });
  }
  // Delivered as soon as Start runs.
  void Queue(EventPtr event) { events_.push_back(std::move(event)); }
  // Delivered from within Stop.
  void DeliverOnStop(EventPtr event) { late_event_ = std::move(event); }

  std::atomic<int> starts{0};
  // Counts the Stop calls that reach the driver, whether or not a Start is waiting for them.
  std::atomic<int> stop_calls{0};
  AdapterList adapters_;

 private:
  std::vector<EventPtr> events_;
  bool return_at_once_;
  // Written without the lock, so a test sets it before it stops the manager.
  EventPtr late_event_;
  std::mutex mutex_;
  std::condition_variable cv_;
  EventCallback callback_;
  bool running_ = false;
  // Stays true from a Stop until a Start consumes it, and several Stops in between count as one.
  bool stopped_ = false;
};

// Collects event types, in the order handlers saw them.
struct Recorder {
  void Add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
    cv.notify_all();
  }
  // Returns once at least `count` entries are there, or false after the timeout. More may still
  // follow, so tests that compare the whole log stop the manager first.
  bool WaitFor(size_t count, milliseconds timeout = milliseconds(5000)) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, [&] { return entries.size() >= count; });
  }
  // Hands out a copy, so the result can be compared while handlers are still adding entries.
  std::vector<std::string> Get() {
    std::lock_guard lock(mutex);
    return entries;
  }
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> entries;
};

// Has no adapter, so it suits tests whose handlers and discoverers never ask for the reader.
std::shared_ptr<NfcTarget> MakeTarget() {
  return std::make_shared<Target>(Bytes{0x04, 0xaa}, nullptr);
}

TEST(ManagerRegistrationTest, EnableDisableAndUnknownNames) {
  auto manager = NewManager({}, {});
  EXPECT_FALSE(manager->IsEnabled("Ghost"));
  // Enabling a name that was never registered must leave no trace, otherwise IsEnabled would
  // report a plugin that Plugin cannot return.
  manager->Enable("Ghost");
  EXPECT_FALSE(manager->IsEnabled("Ghost"));
  EXPECT_EQ(manager->Plugin("Ghost"), nullptr);

  auto plugin = std::make_shared<FuncPlugin>("P", [](NfcManager&) {});
  ASSERT_TRUE(manager->Register("P", plugin));
  EXPECT_TRUE(manager->IsEnabled("P"));
  EXPECT_EQ(manager->Plugin("P"), plugin);
  manager->Disable("P");
  EXPECT_FALSE(manager->IsEnabled("P"));
  // Disabling clears the flag but does not unregister: the name stays in the list.
  EXPECT_EQ(manager->Plugins(), std::vector<std::string>{"P"});
}

TEST(ManagerEventTest, ChainsFollowPluginsAndEnabledFlags) {
  Recorder seen;
  auto manager = NewManager({}, {});
  auto attach = [&](const std::string& label) {
    // label is captured by value because the returned function outlives the call to attach that
    // owns the parameter; seen lives in the test and can be a reference.
    return [&seen, label](NfcManager& m) {
      m.On(EventType::kManagerStart, [&seen, label](Context& c) {
        seen.Add(label + ":" +
                 fmt::format("{}", fmt::join(c.HandlerNames(), "|")));
      });
    };
  };
  manager->Register("Same", std::make_shared<FuncPlugin>("Same", attach("1")));
  manager->Register("Off", std::make_shared<FuncPlugin>("Off", attach("off")));
  manager->On(EventType::kManagerStart, [&](Context&) { seen.Add("outside"); });
  // A second plugin under the same name replaces the first and re-enables
  // the name; the first plugin's handler stays and runs under that name.
  manager->Disable("Same");
  manager->Register("Same", std::make_shared<FuncPlugin>("Same", attach("2")));
  manager->Disable("Off");
  manager->Start();
  manager->Stop();
  // Handlers run in the order they were attached, not grouped by plugin. The chain holds both
  // "Same" handlers with the outside one between them, which has no plugin name, so joining gives
  // "Same", nothing, "Same". "Off" is missing from the names as well as from the calls.
  EXPECT_EQ(seen.Get(), (std::vector<std::string>{"1:Same||Same", "outside",
                                                  "2:Same||Same"}));
}

TEST(ManagerEventTest, TargetDiscoveryBecomesTagDiscoveryWithErrors) {
  Recorder seen;
  std::shared_ptr<Tag> tag;
  std::optional<ErrorMsgs> errors;
  auto target = MakeTarget();
  auto driver = std::make_shared<ScriptedDriver>(
      std::vector<EventPtr>{NewTargetDiscoveryEvent(target)});
  auto manager = NewManager(
      {driver},
      {std::make_shared<StubDiscoverer>("ProductDiscoverer", "Product",
                                        "no answer"),
       std::make_shared<StubDiscoverer>("NdefDiscoverer", "Ndef", ""),
       std::make_shared<StubDiscoverer>("Third", "", "bad memory")},
      kFast);
  // No handler for target discovery at all: the tag discovery comes anyway.
  manager->On(EventType::kTagDiscovery, [&](Context& c) {
    tag = c.event()->GetTag();
    errors = c.event()->GetErrors();
    // Added last: the Recorder's mutex orders the writes to tag and errors before the test thread
    // reads them after WaitFor.
    seen.Add("tag");
  });
  manager->Start();
  ASSERT_TRUE(seen.WaitFor(1));
  manager->Stop();

  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->GetTarget(), target);
  // "Product" is listed although its discoverer failed afterwards, and the third discoverer adds
  // no entry because it appended nothing.
  EXPECT_EQ(tag->GetTechList(), (std::vector<std::string>{"Product", "Ndef"}));
  // The second discoverer saw what the first appended.
  EXPECT_EQ(std::any_cast<size_t>(tag->GetTech("Ndef")), 1u);
  ASSERT_TRUE(errors.has_value());
  // Errors keep the order of the discoverers, and one that succeeded has no entry, so the second
  // is absent here.
  EXPECT_EQ(errors->MarshalJSON(),
            R"([{"discoverer":"ProductDiscoverer","error":"no answer"},)"
            R"({"discoverer":"Third","error":"bad memory"}])");
}

TEST(ManagerEventTest, TagDiscoveryWithoutErrorsHasNoErrorsParameter) {
  Recorder seen;
  // Starts as true so that the final check can pass only if the handler ran and found no
  // parameter.
  bool has_errors = true;
  auto driver = std::make_shared<ScriptedDriver>(
      std::vector<EventPtr>{NewTargetDiscoveryEvent(MakeTarget())});
  auto manager = NewManager(
      {driver}, {std::make_shared<StubDiscoverer>("D", "Product")}, kFast);
  manager->On(EventType::kTagDiscovery, [&](Context& c) {
    has_errors = c.event()->Get(kErrorsParam).has_value();
    seen.Add("tag");
  });
  manager->Start();
  ASSERT_TRUE(seen.WaitFor(1));
  manager->Stop();
  EXPECT_FALSE(has_errors);
}

std::shared_ptr<NfcAdapter> MakeAdapter(ReaderDriver& driver,
                                        const std::string& name) {
  return std::make_shared<NfcAdapterImpl>(name, driver);
}

// A driver that logs what is done with its connections.
class ConnectionLog : public ScriptedDriver {
 public:
  using ScriptedDriver::ScriptedDriver;
  Status Initialize(NfcAdapter&, TransmitMode) override {
    Add("open");
    return Ok();
  }
  void Release(NfcAdapter&) override { Add("release"); }
  void Close(NfcAdapter&) override { Add("close"); }
  void Add(std::string entry) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(entry));
  }
  std::vector<std::string> Get() {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> log_;
};

// A discoverer that connects the target, as the real ones do.
class ConnectingDiscoverer : public TechDiscoverer {
 public:
  explicit ConnectingDiscoverer(ConnectionLog& log) : log_(log) {}
  std::string Name() const override { return "Connecting"; }
  Status TechDiscover(const std::shared_ptr<NfcTarget>& target,
                      TagTechs&) override {
    // After a failed Connect there is no connection to give back, so the error is returned without
    // a Disconnect.
    if (auto connected = target->Connect(); !connected) return connected;
    log_.Add("discover");
    target->Disconnect();
    return Ok();
  }

 private:
  ConnectionLog& log_;
};

// Discovery and the tag discovery's chain share one connection to the card:
// the manager holds it from before the first discoverer until the chain has
// ended.
TEST(ManagerEventTest, OneConnectionFromDiscoveryToTheEndOfTheTagChain) {
  Recorder seen;
  auto driver = std::make_shared<ConnectionLog>();
  auto adapter = MakeAdapter(*driver, "reader");
  auto target = std::make_shared<Target>(Bytes{0x04, 0xaa}, adapter);
  auto manager = NewManager({driver},
                            {std::make_shared<ConnectingDiscoverer>(*driver),
                             std::make_shared<ConnectingDiscoverer>(*driver)},
                            kFast);
  manager->On(EventType::kTagDiscovery, [&](Context&) {
    driver->Add("chain");
    seen.Add("tag");
  });
  manager->Start();
  driver->Deliver(NewTargetDiscoveryEvent(target));
  ASSERT_TRUE(seen.WaitFor(1));
  // "tag" is recorded inside the chain, before the manager gives up its connection. Stop waits for
  // the running chain to end, so the last "release" is in the log by the time it is read.
  manager->Stop();
  // The first "open" and the last "release" are the manager's own. Each discoverer adds "open",
  // "discover", "release" inside that pair, and "chain" comes before the final release. A
  // Disconnect shows up as a release, and no "close" is expected.
  EXPECT_EQ(driver->Get(), (std::vector<std::string>{
                               "open", "open", "discover", "release", "open",
                               "discover", "release", "chain", "release"}));
}

// Waits until `flag` is set; false after five seconds.
bool Await(const std::atomic<bool>& flag) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

TEST(ManagerLifecycleTest, StopLetsRunningChainsEndAndDropsTheRest) {
  Recorder seen;
  std::atomic<bool> chain_running{false};
  std::atomic<bool> chain_done{false};
  auto driver = std::make_shared<ScriptedDriver>();
  auto reader = MakeAdapter(*driver, "Reader");
  auto manager = NewManager({driver}, {}, kFast);
  manager->On(EventType::kAdapterDiscovery, [&](Context&) {
    seen.Add("discovery");
    chain_running = true;
    // Go on until Stop has reached the drivers.
    while (driver->stop_calls.load() == 0) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    chain_done = true;
  });
  manager->On(EventType::kAdapterRelease,
              [&](Context&) { seen.Add("release"); });
  ASSERT_TRUE(manager->Start());
  driver->Deliver(NewAdapterDiscoveryEvent(reader));
  // Queued behind the running chain of the same reader.
  driver->Deliver(NewAdapterReleaseEvent(reader));
  // Reported by the driver while it is being stopped.
  driver->DeliverOnStop(NewAdapterReleaseEvent(MakeAdapter(*driver, "Other")));
  // Without this wait Stop could come before the discovery chain has begun, and that event might
  // then be dropped like the others.
  ASSERT_TRUE(Await(chain_running));
  manager->Stop();
  // Checked right after Stop returns: Stop must have waited for the handler to get to its end.
  EXPECT_TRUE(chain_done);
  EXPECT_FALSE(manager->IsStarted());
  EXPECT_EQ(driver->stop_calls.load(), 1);  // one Stop is enough
  EXPECT_TRUE(driver->WaitUntilReturned());
  // Leaves time for a release that was wrongly kept to reach its handler and show up in the log.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(seen.Get(), std::vector<std::string>{"discovery"});
}

TEST(ManagerEventTest, OneReaderInOrderReadersSideBySide) {
  Recorder seen;
  std::atomic<bool> a_discovering{false};
  std::atomic<bool> b_handling{false};
  // Product discovery on reader A takes a while; reader B's chain runs
  // meanwhile, and each waits to see the other.
  class MeetingDiscoverer : public TechDiscoverer {
   public:
    MeetingDiscoverer(std::atomic<bool>& mine, std::atomic<bool>& theirs,
                      bool& met)
        : mine_(mine), theirs_(theirs), met_(met) {}
    std::string Name() const override { return "Slow"; }
    Status TechDiscover(const std::shared_ptr<NfcTarget>& target,
                        TagTechs&) override {
      if (target->GetAdapter()->Name() != "A") return Ok();
      // Each side raises its own flag before it waits for the other's, so neither can block the
      // other. If the two readers were handled one after the other, a wait would run out after
      // five seconds and leave its result false.
      mine_ = true;
      met_ = Await(theirs_);
      // Stretches A's discovery, so that a release of A handled out of turn would be logged ahead
      // of the tag discovery.
      std::this_thread::sleep_for(milliseconds(50));
      return Ok();
    }

   private:
    std::atomic<bool>& mine_;
    std::atomic<bool>& theirs_;
    // A plain bool is enough: it is written for A's single discovery and read after Stop.
    bool& met_;
  };
  bool a_met_b = false;
  bool b_met_a = false;
  auto driver = std::make_shared<ScriptedDriver>();
  auto a = MakeAdapter(*driver, "A");
  auto b = MakeAdapter(*driver, "B");
  auto manager = NewManager(
      {driver},
      {std::make_shared<MeetingDiscoverer>(a_discovering, b_handling, a_met_b)},
      kFast);
  auto record = [&](Context& c) {
    std::shared_ptr<NfcTarget> target = c.event()->GetTarget();
    // Target events carry a target and the tag event carries a tag, so the reader has to be looked
    // up by way of whichever is there.
    if (auto tag = c.event()->GetTag()) target = tag->GetTarget();
    const std::string reader = target->GetAdapter()->Name();
    if (reader == "B" && c.event()->Name() == EventType::kTargetDiscovery) {
      b_handling = true;
      b_met_a = Await(a_discovering);
    }
    seen.Add(reader + ":" + std::string(ToString(c.event()->Name())));
  };
  for (auto type : {EventType::kTargetDiscovery, EventType::kTagDiscovery,
                    EventType::kTargetRelease}) {
    manager->On(type, record);
  }
  ASSERT_TRUE(manager->Start());
  auto card_a = std::make_shared<Target>(Bytes{0x04, 0x0a}, a);
  auto card_b = std::make_shared<Target>(Bytes{0x04, 0x0b}, b);
  // The card on A is gone before its discovery has been handled.
  driver->Deliver(NewTargetDiscoveryEvent(card_a));
  driver->Deliver(NewTargetReleaseEvent(card_a));
  driver->Deliver(NewTargetDiscoveryEvent(card_b));
  // Five entries are A's target discovery, tag discovery and release, plus B's target discovery
  // and tag discovery, as B gets no release.
  ASSERT_TRUE(seen.WaitFor(5));
  manager->Stop();

  EXPECT_TRUE(a_met_b);
  EXPECT_TRUE(b_met_a);
  // Only the order within one reader is fixed. B's entries may fall anywhere between A's, so they
  // are filtered out before comparing.
  std::vector<std::string> on_a;
  for (const auto& entry : seen.Get()) {
    if (entry.starts_with("A:")) on_a.push_back(entry);
  }
  EXPECT_EQ(on_a,
            (std::vector<std::string>{"A:target_discovery", "A:tag_discovery",
                                      "A:target_release"}));
}

TEST(ManagerEventTest, EventThreadsAreBounded) {
  constexpr int kReaders = 12;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  Recorder seen;
  auto driver = std::make_shared<ScriptedDriver>();
  ManagerOptions options = kFast;
  options.event_threads = 3;
  auto manager = NewManager({driver}, {}, options);
  manager->On(EventType::kAdapterDiscovery, [&](Context&) {
    int now = ++running;
    int seen_most = most.load();
    // Raises the maximum without a lock. A failed exchange reloads seen_most: with now at 3 and
    // most at 2 it stores 3, but if another thread has stored 3 first, the reloaded value ends the
    // loop.
    while (now > seen_most && !most.compare_exchange_weak(seen_most, now)) {
    }
    // Keeps each chain busy long enough for others to overlap with it; without the pause they
    // might run one by one and never reach the limit.
    std::this_thread::sleep_for(milliseconds(20));
    --running;
    seen.Add("x");
  });
  ASSERT_TRUE(manager->Start());
  for (int i = 0; i < kReaders; ++i) {
    // Every event gets a reader of its own, because events of one reader run in order and could
    // not overlap.
    driver->Deliver(
        NewAdapterDiscoveryEvent(MakeAdapter(*driver, fmt::format("R{}", i))));
  }
  ASSERT_TRUE(seen.WaitFor(kReaders));
  manager->Stop();
  EXPECT_LE(most.load(), 3);
  // Guards against the upper bound being met merely because everything ran on one thread.
  EXPECT_GE(most.load(), 2);
}

TEST(ManagerLifecycleTest, WhateverAHandlerThrowsEndsOnlyItsChain) {
  Recorder seen;
  auto driver = std::make_shared<ScriptedDriver>();
  auto reader = MakeAdapter(*driver, "Reader");
  auto manager = NewManager({driver}, {}, kFast);
  // The handlers throw an int, an exception object, a string literal and a double, so catching
  // std::exception alone would not be enough. Start must still succeed after this one.
  manager->On(EventType::kManagerStart, [](Context&) { throw 7; });
  manager->On(EventType::kAdapterDiscovery,
              [](Context&) { throw std::runtime_error("broken plugin"); });
  manager->On(EventType::kAdapterDiscovery,
              [&](Context&) { seen.Add("after throw"); });
  manager->On(EventType::kAdapterRelease, [&](Context&) {
    seen.Add("release");
    throw "not an exception object";
  });
  manager->On(EventType::kManagerStop, [](Context&) { throw 3.5; });
  ASSERT_TRUE(manager->Start());
  driver->Deliver(NewAdapterDiscoveryEvent(reader));
  driver->Deliver(NewAdapterReleaseEvent(reader));
  driver->Deliver(NewAdapterReleaseEvent(reader));
  // The second release shows that the throw in the first one did not end the handling of this
  // reader's later events.
  ASSERT_TRUE(seen.WaitFor(2));
  manager->Stop();
  EXPECT_EQ(seen.Get(), (std::vector<std::string>{"release", "release"}));
  EXPECT_TRUE(driver->WaitUntilReturned());
}

TEST(ManagerLifecycleTest, StopFromAnEventHandler) {
  Recorder seen;
  std::atomic<int> stop_chains{0};
  auto driver = std::make_shared<ScriptedDriver>();
  auto reader = MakeAdapter(*driver, "Reader");
  // Queued, so both events are delivered as soon as the driver starts, and the release waits
  // behind the discovery chain that stops the manager.
  driver->Queue(NewAdapterDiscoveryEvent(reader));
  driver->Queue(NewAdapterReleaseEvent(reader));
  auto manager = NewManager({driver}, {}, kFast);
  manager->On(EventType::kManagerStop, [&](Context& c) {
    ++stop_chains;
    c.manager()->Stop();  // from inside the stop chain: returns at once
  });
  manager->On(EventType::kAdapterDiscovery, [&](Context& c) {
    // Runs on the chain that a Stop from outside would wait for, so it has to return while this
    // chain is still going.
    c.manager()->Stop();
    seen.Add(c.manager()->IsStarted() ? "still started" : "stopped");
    // Its own run is stopped, and a handler cannot restart it.
    EXPECT_FALSE(c.manager()->Start());
  });
  manager->On(EventType::kAdapterRelease, [&](Context&) { seen.Add("late"); });
  ASSERT_TRUE(manager->Start());
  ASSERT_TRUE(seen.WaitFor(1));
  EXPECT_TRUE(driver->WaitUntilReturned());
  EXPECT_EQ(stop_chains.load(), 1);

  // From outside, Stop waits for what is left; a new start works.
  manager->Stop();
  EXPECT_EQ(seen.Get(), std::vector<std::string>{"stopped"});
  EXPECT_EQ(driver->starts.load(), 1);
  // The queue was emptied by the first run, so no discovery comes this time to stop the manager
  // again.
  ASSERT_TRUE(manager->Start());
  EXPECT_TRUE(manager->IsStarted());
  // Makes sure that the second run has really begun before it is stopped, since starts is compared
  // with 2 below.
  EXPECT_TRUE(driver->WaitUntilRunning());
  manager->Stop();
  EXPECT_EQ(driver->starts.load(), 2);
  EXPECT_EQ(stop_chains.load(), 2);
}

TEST(ManagerLifecycleTest, StartHandlerThatStops) {
  // A plain vector without a lock will do, because the start and stop chains run on the thread
  // that calls Start and Stop.
  std::vector<std::string> seen;
  auto driver = std::make_shared<ScriptedDriver>();
  auto manager = NewManager({driver}, {}, kFast);
  manager->On(EventType::kManagerStart, [&](Context& c) {
    seen.push_back("start");
    c.manager()->Stop();
    seen.push_back(c.manager()->IsStarted() ? "started" : "stopped");
  });
  manager->On(EventType::kManagerStop,
              [&](Context&) { seen.push_back("stop"); });
  ASSERT_TRUE(manager->Start());
  EXPECT_FALSE(manager->IsStarted());
  // "stop" stands before "stopped": the stop chain runs to its end inside the nested Stop call,
  // while the start handler is still waiting for it.
  EXPECT_EQ(seen, (std::vector<std::string>{"start", "stop", "stopped"}));
  EXPECT_TRUE(driver->WaitUntilReturned());
  manager->Stop();  // nothing more to stop
  EXPECT_EQ(seen.size(), 3u);
}

TEST(ManagerLifecycleTest, StartAndStopEventsRunOnTheCallingThread) {
  std::vector<std::pair<std::string, std::thread::id>> seen;
  auto manager = NewManager({}, {}, kFast);
  for (auto type : {EventType::kManagerStart, EventType::kManagerStop}) {
    manager->On(type, [&seen](Context& c) {
      EXPECT_NE(c.event()->GetManager(), nullptr);
      // Holds in both chains: the manager already counts as started in the start chain and still
      // does in the stop chain.
      EXPECT_TRUE(c.manager()->IsStarted());
      seen.emplace_back(ToString(c.event()->Name()),
                        std::this_thread::get_id());
    });
  }
  manager->Start();
  EXPECT_TRUE(manager->IsStarted());
  manager->Stop();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "manager_start");
  EXPECT_EQ(seen[1].first, "manager_stop");
  EXPECT_TRUE(seen[0].second == std::this_thread::get_id());
  EXPECT_TRUE(seen[1].second == std::this_thread::get_id());
}

TEST(ManagerLifecycleTest, DriverThatFailsAtOnceIsNotRestartedInALoop) {
  auto driver = std::make_shared<ScriptedDriver>(std::vector<EventPtr>{},
                                                 /*return_at_once=*/true);
  auto manager =
      NewManager({driver}, {}, {milliseconds(300), milliseconds(1000)});
  manager->Start();
  manager->Stop();
  // 300 ms of running with a 1 s pause after each quick failure.
  EXPECT_EQ(driver->starts.load(), 1);
}

TEST(ManagerLifecycleTest, GetAdaptersConcatenatesDrivers) {
  auto first = std::make_shared<ScriptedDriver>();
  auto second = std::make_shared<ScriptedDriver>();
  first->adapters_ = {std::make_shared<NfcAdapterImpl>("A", *first)};
  second->adapters_ = {std::make_shared<NfcAdapterImpl>("B", *second),
                       std::make_shared<NfcAdapterImpl>("C", *second)};
  // The manager is never started here; the adapters are asked for directly, in the order in which
  // the drivers were passed.
  auto manager = NewManager({first, second}, {});
  auto adapters = manager->GetAdapters();
  ASSERT_EQ(adapters.size(), 3u);
  EXPECT_EQ(adapters[0]->Name(), "A");
  EXPECT_EQ(adapters[2]->Name(), "C");
  EXPECT_EQ(adapters[1]->Driver(), "ScriptedDriver");
}

}  // namespace
}  // namespace ostrel::nfc
