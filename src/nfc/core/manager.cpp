#include "nfc/core/manager.h"

#include <fmt/ranges.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

#include "nfc/core/adapter.h"
#include "nfc/core/debug.h"
#include "nfc/core/tag.h"
#include "nfc/core/target.h"

namespace ostrel::nfc {
namespace {

using Clock = std::chrono::steady_clock;
using Executor = boost::asio::io_context::executor_type;
using Strand = boost::asio::strand<Executor>;

// The manager whose handler chain, event thread or driver task runs on this
// thread, if any. Stop and Start use it to tell their own threads, which
// they must not wait for, from everybody else's.
thread_local const void* current_owner = nullptr;

class OwnerScope {
 public:
  explicit OwnerScope(const void* owner) : previous_(current_owner) {
    current_owner = owner;
  }
  ~OwnerScope() { current_owner = previous_; }
  OwnerScope(const OwnerScope&) = delete;
  OwnerScope& operator=(const OwnerScope&) = delete;

 private:
  const void* previous_;
};

// The text of whatever a handler or a driver threw.
std::string Thrown(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// The queue an event runs on: one per reader, named by its driver and its
// name; events that name no reader share the empty key.
std::string QueueKey(const Event& event) {
  std::shared_ptr<NfcAdapter> adapter = event.GetAdapter();
  if (!adapter) {
    if (auto target = event.GetTarget()) adapter = target->GetAdapter();
  }
  if (!adapter) return {};
  return adapter->Driver() + '\n' + adapter->Name();
}

class NfcManagerImpl : public NfcManager {
 public:
  NfcManagerImpl(ReaderDrivers drivers, TechDiscoverers discoverers,
                 ManagerOptions options)
      : drivers_(std::move(drivers)),
        discoverers_(std::move(discoverers)),
        options_(options) {
    if (options_.event_threads == 0) options_.event_threads = 1;
  }

  ~NfcManagerImpl() override {
    Stop();
    Reap();
  }

  void Disable(const std::string& name) override { SetEnabled(name, false); }
  void Enable(const std::string& name) override { SetEnabled(name, true); }

  AdapterList GetAdapters() const override {
    AdapterList all;
    for (const auto& driver : drivers_) {
      AdapterList adapters = driver->GetAdapters();
      all.insert(all.end(), adapters.begin(), adapters.end());
    }
    return all;
  }

  bool IsEnabled(const std::string& name) const override {
    std::shared_lock lock(mutex_);
    auto it = enabled_plugins_.find(name);
    return it != enabled_plugins_.end() && it->second;
  }

  bool IsStarted() const override { return listen_.load(); }

  void On(EventType type, Handler handler) override {
    std::unique_lock lock(mutex_);
    event_handlers_.push_back(
        EventHandler{register_, type, std::move(handler)});
  }

  std::shared_ptr<NfcPlugin> Plugin(const std::string& name) const override {
    std::shared_lock lock(mutex_);
    auto it = plugins_.find(name);
    return it == plugins_.end() ? nullptr : it->second;
  }

  std::vector<std::string> Plugins() const override {
    std::shared_lock lock(mutex_);
    std::vector<std::string> names;
    for (const auto& entry : plugins_) names.push_back(entry.first);
    return names;
  }

  Status Register(const std::string& name,
                  std::shared_ptr<NfcPlugin> plugin) override {
    DebugPrint("Register plugin {}\n", name);
    {
      std::unique_lock lock(mutex_);
      plugins_[name] = plugin;
      enabled_plugins_[name] = true;
      register_ = name;
    }
    if (plugin) plugin->Register(*this);
    std::unique_lock lock(mutex_);
    register_.clear();
    return Ok();
  }

  Status Start() override {
    const bool own_thread = current_owner == this;
    {
      std::unique_lock lock(state_mutex_);
      if (!own_thread) {
        state_cv_.wait(lock, [this] { return state_ != State::kStopping; });
      }
      if (state_ == State::kStarting || state_ == State::kStarted) return Ok();
      if (own_thread) {
        // The threads of the run that this handler belongs to are still
        // there, and a handler cannot wait for its own thread.
        return Fail(
            "NfcManager: cannot start from its own handler after a stop");
      }
      state_ = State::kStarting;
    }
    Reap();
    DebugPrint("NfcManager: starting... \n");
    DebugPrint("NfcManager: registered plugins {}\n",
               fmt::join(Plugins(), ","));

    std::unique_ptr<Run> run;
    try {
      run = std::make_unique<Run>();
    } catch (const std::exception& e) {
      std::lock_guard lock(state_mutex_);
      state_ = State::kStopped;
      state_cv_.notify_all();
      return Fail("NfcManager: could not start the event threads. {}",
                  e.what());
    }
    listen_.store(true);
    {
      std::lock_guard lock(gate_mutex_);
      run_ = run.get();
      accepting_.store(true);
    }
    if (Status launched = Launch(*run); !launched) {
      DebugPrintError(launched.error());
      Halt(*run);
      JoinRun(*run);
      std::lock_guard lock(state_mutex_);
      state_ = State::kStopped;
      state_cv_.notify_all();
      return launched;
    }
    {
      std::lock_guard lock(state_mutex_);
      current_ = std::move(run);
    }

    std::this_thread::sleep_for(options_.start_delay);
    {
      std::lock_guard lock(state_mutex_);
      state_ = State::kStarted;
      state_cv_.notify_all();
    }
    DebugPrint("NfcManager: trigger start event\n");
    OwnerScope owner(this);
    Listen(NewEvent(EventType::kManagerStart,
                    {{kManagerParam, static_cast<NfcManager*>(this)}}));
    return Ok();
  }

  void Stop() override {
    const bool own_thread = current_owner == this;
    {
      std::unique_lock lock(state_mutex_);
      // A Stop during Start waits for the start delay to end, then stops.
      state_cv_.wait(lock, [this] { return state_ != State::kStarting; });
      if (state_ != State::kStarted) {
        // Stopped, or being stopped by someone else: wait for that, unless
        // this is one of the manager's own threads.
        if (own_thread) return;
        state_cv_.wait(lock, [this] { return state_ == State::kStopped; });
        lock.unlock();
        Reap();
        return;
      }
      state_ = State::kStopping;
    }
    DebugPrint("NfcManager: stopping...\n");
    DebugPrint("NfcManager: trigger stop event\n");
    {
      OwnerScope owner(this);
      Listen(NewEvent(EventType::kManagerStop,
                      {{kManagerParam, static_cast<NfcManager*>(this)}}));
    }
    std::unique_ptr<Run> run;
    {
      std::lock_guard lock(state_mutex_);
      run = std::move(current_);
    }
    if (run) Halt(*run);
    {
      std::lock_guard lock(state_mutex_);
      if (run) stopped_runs_.push_back(std::move(run));
      state_ = State::kStopped;
      state_cv_.notify_all();
    }
    if (!own_thread) Reap();
  }

 private:
  enum class State { kStopped, kStarting, kStarted, kStopping };

  struct DriverTask {
    std::shared_ptr<ReaderDriver> driver;
    std::thread thread;
    std::mutex mutex;  // guards `phase`
    std::condition_variable cv;
    // kIdle between runs of the driver's Start, kRunning from the decision to
    // call it until it has returned, kEnded once the task stops calling it.
    enum class Phase { kIdle, kRunning, kEnded } phase = Phase::kIdle;
  };

  // The threads of one Start.
  struct Run {
    boost::asio::io_context io{};
    std::optional<boost::asio::executor_work_guard<Executor>> work{};
    std::vector<std::thread> event_threads{};
    std::map<std::string, Strand> queues{};  // guarded by gate_mutex_
    std::vector<std::unique_ptr<DriverTask>> drivers{};
  };

  void SetEnabled(const std::string& name, bool enabled) {
    std::unique_lock lock(mutex_);
    auto it = enabled_plugins_.find(name);
    if (it != enabled_plugins_.end()) it->second = enabled;
  }

  // Starts the event threads, then one task per driver.
  Status Launch(Run& run) {
    run.work.emplace(run.io.get_executor());
    run.event_threads.reserve(options_.event_threads);
    run.drivers.reserve(drivers_.size());
    try {
      for (size_t i = 0; i < options_.event_threads; ++i) {
        run.event_threads.emplace_back([this, &run] {
          OwnerScope owner(this);
          run.io.run();
        });
      }
    } catch (const std::exception& e) {
      return Fail("NfcManager: could not start the event threads. {}",
                  e.what());
    }
    for (const auto& driver : drivers_) {
      auto task = std::make_unique<DriverTask>();
      task->driver = driver;
      DriverTask* raw = task.get();
      try {
        task->thread = std::thread([this, raw] { RunDriver(*raw); });
      } catch (const std::exception& e) {
        return Fail("NfcManager: could not start driver {}. {}", driver->Name(),
                    e.what());
      }
      run.drivers.push_back(std::move(task));
    }
    return Ok();
  }

  // Refuses new events, makes queued ones be skipped and stops every driver
  // that runs or is about to; waits for nothing.
  void Halt(Run& run) {
    listen_.store(false);
    {
      std::lock_guard lock(gate_mutex_);
      accepting_.store(false);
      if (run_ == &run) run_ = nullptr;
    }
    for (const auto& task : run.drivers) {
      std::lock_guard lock(task->mutex);
      if (task->phase == DriverTask::Phase::kRunning) {
        DebugPrint("NfcManager: stopping driver {}\n", task->driver->Name());
        task->driver->Stop();
      }
      task->cv.notify_all();
    }
  }

  // Waits for the chains of the run and for its driver tasks to end.
  static void JoinRun(Run& run) {
    run.work.reset();
    for (auto& thread : run.event_threads) {
      if (thread.joinable()) thread.join();
    }
    for (const auto& task : run.drivers) {
      if (task->thread.joinable()) task->thread.join();
    }
  }

  // Joins every stopped run. Never called on the manager's own threads.
  void Reap() {
    std::lock_guard join_lock(join_mutex_);
    std::vector<std::unique_ptr<Run>> stopped;
    {
      std::lock_guard lock(state_mutex_);
      stopped.swap(stopped_runs_);
    }
    for (auto& run : stopped) JoinRun(*run);
  }

  void RunDriver(DriverTask& task) {
    OwnerScope owner(this);
    ReaderDriver& driver = *task.driver;
    DebugPrint("NfcManager: start driver {}\n", driver.Name());
    EventCallback callback = [this](EventPtr event) {
      Deliver(std::move(event));
    };
    for (;;) {
      {
        std::lock_guard lock(task.mutex);
        if (!listen_.load()) break;
        task.phase = DriverTask::Phase::kRunning;
      }
      auto started = Clock::now();
      Status status;
      try {
        status = driver.Start(callback);
      } catch (...) {
        status = Fail("{}", Thrown(std::current_exception()));
      }
      DebugPrintError(ostrel::Error(
          fmt::format("NfcManager: restart driver {}. {}", driver.Name(),
                      status ? std::string() : status.error().message())));
      std::unique_lock lock(task.mutex);
      task.phase = DriverTask::Phase::kIdle;
      if (!listen_.load()) break;
      if (Clock::now() - started < options_.restart_pause) {
        task.cv.wait_for(lock, options_.restart_pause,
                         [this] { return !listen_.load(); });
      }
    }
    std::lock_guard lock(task.mutex);
    task.phase = DriverTask::Phase::kEnded;
  }

  // Queues the event behind the earlier events of its reader.
  void Deliver(EventPtr event) {
    if (!event) return;
    std::string key = QueueKey(*event);
    std::lock_guard lock(gate_mutex_);
    if (!accepting_.load() || !run_) {
      DebugPrint("NfcManager: drop event {} after stop\n",
                 ToString(event->Name()));
      return;
    }
    auto queue = run_->queues.find(key);
    if (queue == run_->queues.end()) {
      queue =
          run_->queues.emplace(key, boost::asio::make_strand(run_->io)).first;
    }
    boost::asio::post(queue->second, [this, event = std::move(event)] {
      // Events still queued when the manager stops are skipped.
      if (!accepting_.load()) return;
      Listen(event);
    });
  }

  EventHandlers SelectChain(EventType type) const {
    std::shared_lock lock(mutex_);
    EventHandlers chain;
    for (const auto& handler : event_handlers_) {
      if (handler.name != type) continue;
      if (!handler.plugin.empty()) {
        auto it = enabled_plugins_.find(handler.plugin);
        if (it == enabled_plugins_.end() || !it->second) continue;
      }
      chain.push_back(handler);
    }
    return chain;
  }

  // Runs the event's chain; whatever a handler throws ends the chain here.
  void Listen(const EventPtr& event) {
    try {
      RunListener(event);
    } catch (...) {
      DebugPrintError(ostrel::Error(fmt::format(
          "NfcManager: handler of {} failed. {}", ToString(event->Name()),
          Thrown(std::current_exception()))));
    }
  }

  void RunListener(const EventPtr& event) {
    DebugPrint("NfcManager: start event listener. Get event {} \n",
               ToString(event->Name()));
    Context context(event, this, SelectChain(event->Name()));
    DebugPrint("NfcManager: start handlers execution\n");
    context.Next();
    // A stop that came during the chain starts no tag discovery.
    if (event->Name() == EventType::kTargetDiscovery && accepting_.load()) {
      DiscoverTag(*event);
    }
    DebugPrint("NfcManager: exit event listener\n");
  }

  void DiscoverTag(const Event& event) {
    std::shared_ptr<NfcTarget> target = event.GetTarget();
    if (!target) {
      // A driver fault: a target discovery always carries its target.
      DebugPrintError(ostrel::Error(
          "NfcManager: Target not found in TargetDiscovery Event"));
      return;
    }
    // The discoverers and the tag discovery's chain (where a job runs on the
    // tag) share one connection to the card, the one the driver opened to
    // scan it: this use keeps it open between theirs. When it cannot be
    // opened, each discoverer tries and reports that itself.
    class Hold {
     public:
      explicit Hold(NfcTarget& target)
          : target_(target), held_(static_cast<bool>(target.Connect())) {}
      // The card goes back to the reader, unless a job's run did that
      // already, also when a handler throws.
      ~Hold() {
        if (held_) target_.Disconnect();
      }
      Hold(const Hold&) = delete;
      Hold& operator=(const Hold&) = delete;

     private:
      NfcTarget& target_;
      const bool held_;
    } hold(*target);
    TagTechs techs;
    ErrorMsgs errors;
    for (const auto& discoverer : discoverers_) {
      Status status = discoverer->TechDiscover(target, techs);
      if (!status) {
        auto error = std::make_shared<nfc::Error>(status.error());
        error->SetDiscovererMeta(*discoverer);
        errors.Add(error);
      }
    }
    auto tag = std::make_shared<TagImpl>(target, std::move(techs));
    DebugPrint("NfcManager: trigger tag discovery event\n");
    EventParams params{{kTagParam, std::shared_ptr<Tag>(tag)}};
    if (!errors.empty()) params.emplace(kErrorsParam, errors);
    RunListener(NewEvent(EventType::kTagDiscovery, std::move(params)));
  }

  // Plugin maps and handlers: written before Start, read afterwards.
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::shared_ptr<NfcPlugin>> plugins_;
  std::map<std::string, bool> enabled_plugins_;
  std::string register_;
  EventHandlers event_handlers_;

  const ReaderDrivers drivers_;
  const TechDiscoverers discoverers_;
  ManagerOptions options_;
  std::atomic<bool> listen_{false};

  std::mutex state_mutex_;  // guards the three members below
  std::condition_variable state_cv_;
  State state_ = State::kStopped;
  std::unique_ptr<Run> current_;
  // Stopped runs whose threads have not been joined yet.
  std::vector<std::unique_ptr<Run>> stopped_runs_;
  std::mutex join_mutex_;  // one thread joins stopped runs at a time

  std::mutex gate_mutex_;  // guards run_ and the queues of the run
  Run* run_ = nullptr;     // the run that takes events
  std::atomic<bool> accepting_{false};
};

}  // namespace

std::unique_ptr<NfcManager> NewManager(ReaderDrivers drivers,
                                       TechDiscoverers discoverers,
                                       ManagerOptions options) {
  return std::make_unique<NfcManagerImpl>(std::move(drivers),
                                          std::move(discoverers), options);
}

}  // namespace ostrel::nfc
