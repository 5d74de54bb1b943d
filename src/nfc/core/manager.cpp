#include "nfc/core/manager.h"

#include <fmt/ranges.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "nfc/core/debug.h"
#include "nfc/core/tag.h"
#include "nfc/core/target.h"
#include "nfc/core/task_group.h"

namespace ostrel::nfc {
namespace {

using Clock = std::chrono::steady_clock;

class NfcManagerImpl : public NfcManager {
 public:
  NfcManagerImpl(ReaderDrivers drivers, TechDiscoverers discoverers,
                 ManagerOptions options)
      : drivers_(std::move(drivers)),
        discoverers_(std::move(discoverers)),
        options_(options) {}

  ~NfcManagerImpl() override { Stop(); }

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

  void Start() override {
    std::lock_guard run_lock(run_mutex_);
    if (listen_.load()) return;
    DebugPrint("NfcManager: starting... \n");
    DebugPrint("NfcManager: registered plugins {}\n",
               fmt::join(Plugins(), ","));
    listen_.store(true);
    events_.Open();
    for (const auto& driver : drivers_) {
      auto state = std::make_shared<DriverTask>();
      state->driver = driver;
      state->thread = std::thread([this, state] { RunDriver(*state); });
      driver_tasks_.push_back(state);
    }
    std::this_thread::sleep_for(options_.start_delay);
    DebugPrint("NfcManager: trigger start event\n");
    Listen(NewEvent(EventType::kManagerStart,
                    {{kManagerParam, static_cast<NfcManager*>(this)}}));
  }

  void Stop() override {
    std::lock_guard run_lock(run_mutex_);
    if (!listen_.load()) return;
    DebugPrint("NfcManager: stopping...\n");
    DebugPrint("NfcManager: trigger stop event\n");
    Listen(NewEvent(EventType::kManagerStop,
                    {{kManagerParam, static_cast<NfcManager*>(this)}}));
    listen_.store(false);
    // Events that arrive from now on are dropped; the chains that run now
    // finish before any driver is stopped, so none of them meets a stopped
    // driver or a destroyed plugin.
    events_.Close();
    events_.Wait();
    {
      std::lock_guard lock(pause_mutex_);
      pause_cv_.notify_all();
    }
    for (const auto& driver : drivers_) {
      DebugPrint("NfcManager: stopping driver {}\n", driver->Name());
      driver->Stop();
    }
    for (const auto& task : driver_tasks_) {
      // A driver that was between two runs when Stop came may have missed
      // it; keep asking until its task ends.
      while (!task->done.load()) {
        std::unique_lock lock(pause_mutex_);
        pause_cv_.wait_for(lock, std::chrono::milliseconds(20),
                           [&] { return task->done.load(); });
        lock.unlock();
        if (!task->done.load()) task->driver->Stop();
      }
      task->thread.join();
    }
    driver_tasks_.clear();
  }

 private:
  struct DriverTask {
    std::shared_ptr<ReaderDriver> driver;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void SetEnabled(const std::string& name, bool enabled) {
    std::unique_lock lock(mutex_);
    auto it = enabled_plugins_.find(name);
    if (it != enabled_plugins_.end()) it->second = enabled;
  }

  void RunDriver(DriverTask& task) {
    ReaderDriver& driver = *task.driver;
    DebugPrint("NfcManager: start driver {}\n", driver.Name());
    EventCallback callback = [this](EventPtr event) { Deliver(event); };
    while (listen_.load()) {
      auto started = Clock::now();
      Status status = driver.Start(callback);
      DebugPrintError(ostrel::Error(
          fmt::format("NfcManager: restart driver {}. {}", driver.Name(),
                      status ? std::string() : status.error().message())));
      if (!listen_.load()) break;
      if (Clock::now() - started < options_.restart_pause) {
        std::unique_lock lock(pause_mutex_);
        pause_cv_.wait_for(lock, options_.restart_pause,
                           [this] { return !listen_.load(); });
      }
    }
    {
      std::lock_guard lock(pause_mutex_);
      task.done.store(true);
    }
    pause_cv_.notify_all();
  }

  // Runs the event on a task of its own, owned by the manager.
  void Deliver(const EventPtr& event) {
    if (!event) return;
    events_.Spawn([this, event] { Listen(event); });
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

  void Listen(const EventPtr& event) {
    try {
      RunListener(event);
    } catch (const std::exception& e) {
      DebugPrintError(
          ostrel::Error(fmt::format("NfcManager: handler of {} failed. {}",
                                    ToString(event->Name()), e.what())));
    }
  }

  void RunListener(const EventPtr& event) {
    DebugPrint("NfcManager: start event listener. Get event {} \n",
               ToString(event->Name()));
    Context context(event, this, SelectChain(event->Name()));
    DebugPrint("NfcManager: start handlers execution\n");
    context.Next();
    if (event->Name() == EventType::kTargetDiscovery) DiscoverTag(*event);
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
  const ManagerOptions options_;
  std::atomic<bool> listen_{false};

  std::mutex run_mutex_;  // one Start or Stop at a time
  std::mutex pause_mutex_;
  std::condition_variable pause_cv_;
  std::vector<std::shared_ptr<DriverTask>> driver_tasks_;
  TaskGroup events_;
};

}  // namespace

std::unique_ptr<NfcManager> NewManager(ReaderDrivers drivers,
                                       TechDiscoverers discoverers,
                                       ManagerOptions options) {
  return std::make_unique<NfcManagerImpl>(std::move(drivers),
                                          std::move(discoverers), options);
}

}  // namespace ostrel::nfc
