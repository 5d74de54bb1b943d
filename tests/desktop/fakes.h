// Stand-ins for the manager, the user interface and the updater, recording
// what the desktop shell asks of them.
#ifndef OSTREL_TESTS_DESKTOP_FAKES_H_
#define OSTREL_TESTS_DESKTOP_FAKES_H_

#include <yaml-cpp/yaml.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop/service.h"
#include "lib/settings_decoder.h"
#include "lib/tresourcer.h"
#include "lib/updater.h"
#include "nfc/core/manager.h"

namespace ostrel::desktop::testing {

using Calls = std::vector<std::string>;

// Keeps plugins and their enabled state in memory and records Enable, Disable, Start and Stop. The
// list belongs to the caller and must outlive the fake; given to several fakes, it shows the order
// of calls across them.
class FakeManager : public nfc::NfcManager {
 public:
  explicit FakeManager(Calls& calls) : calls_(calls) {}

  void Disable(const std::string& name) override {
    calls_.push_back("Disable " + name);
    // The call is recorded even for an unknown name, but the check keeps operator[] from adding an
    // entry for a plugin that was not registered.
    if (enabled_.count(name)) enabled_[name] = false;
  }
  void Enable(const std::string& name) override {
    calls_.push_back("Enable " + name);
    if (enabled_.count(name)) enabled_[name] = true;
  }
  nfc::AdapterList GetAdapters() const override { return {}; }
  bool IsEnabled(const std::string& name) const override {
    auto it = enabled_.find(name);
    return it != enabled_.end() && it->second;
  }
  bool IsStarted() const override { return started_; }
  // Handlers are dropped, so no event ever reaches a subscriber through this fake.
  void On(nfc::EventType, nfc::Handler) override {}
  std::shared_ptr<nfc::NfcPlugin> Plugin(
      const std::string& name) const override {
    auto it = plugins_.find(name);
    return it == plugins_.end() ? nullptr : it->second;
  }
  std::vector<std::string> Plugins() const override {
    std::vector<std::string> names;
    // The map yields the names in sorted order, not in order of registration.
    for (const auto& [name, plugin] : plugins_) names.push_back(name);
    return names;
  }
  Status Register(const std::string& name,
                  std::shared_ptr<nfc::NfcPlugin> plugin) override {
    // A plugin starts enabled. Registering the same name again replaces the plugin and enables it
    // once more.
    plugins_[name] = std::move(plugin);
    enabled_[name] = true;
    return Ok();
  }
  Status Start() override {
    calls_.push_back("Start");
    started_ = true;
    return Ok();
  }
  void Stop() override {
    calls_.push_back("Stop");
    started_ = false;
  }

 private:
  Calls& calls_;
  std::map<std::string, std::shared_ptr<nfc::NfcPlugin>> plugins_;
  std::map<std::string, bool> enabled_;
  bool started_ = false;
};

// ShowAndRun returns as soon as `on_run` does, so a test puts there whatever should happen while
// the interface is up. "Ui.Stop" differs from the manager's "Stop" so that a shared list can tell
// them apart.
class FakeUi : public Ui {
 public:
  explicit FakeUi(Calls& calls) : calls_(calls) {}
  void ShowAndRun() override {
    calls_.push_back("ShowAndRun");
    // Calling an empty std::function would throw, so a test may leave `on_run` unset.
    if (on_run) on_run();
  }
  void Stop() override { calls_.push_back("Ui.Stop"); }
  lib::TResource TResource() const override { return resource; }

  std::function<void()> on_run;
  lib::TResource resource;

 private:
  Calls& calls_;
};

// Answers with the values a test puts into its public fields. The list of calls is optional: with
// a null pointer nothing is recorded.
class FakeUpdater : public lib::Updater {
 public:
  explicit FakeUpdater(Calls* calls = nullptr) : calls_(calls) {}
  Status Check() override {
    if (calls_ != nullptr) calls_->push_back("Check");
    // Only a check that succeeds counts, and a later one that fails sets this back to false.
    checked = check_result.has_value();
    return check_result;
  }
  bool IsChecked() const override { return checked; }
  std::chrono::system_clock::time_point LastCheck() const override {
    // This is the clock's epoch, even after a successful check.
    return {};
  }
  lib::AppUpdate Update() const override { return update; }
  lib::AppVersion Version() const override { return version; }

  Status check_result = Ok();
  bool checked = false;
  lib::AppUpdate update;
  lib::AppVersion version{.name = "Ostrel Desktop",
                          .version = "1.3.1",
                          .commit = "e9ea198",
                          .sdk_info = "gnu 12",
                          .platform = "linux",
                          .build_time = "2019-12-21T20:52:00Z"};

 private:
  Calls* calls_;
};

// A plugin with a settings record of a port and origins, decoded from YAML
// like the server plugin's, and catalogues of its own.
class FakeServerPlugin : public nfc::NfcPlugin,
                         public lib::TResourcer,
                         public lib::SettingsDecoder {
 public:
  std::string Name() const override { return "Pavix"; }
  void Register(nfc::NfcManager&) override {}
  nlohmann::json Settings() const override {
    return {{"origins", origins}, {"port", port}};
  }
  lib::TResource TResource() const override { return resource; }
  Status DecodeSettings(std::string_view yaml) override {
    try {
      const YAML::Node node = YAML::Load(std::string(yaml));
      // An empty or null document is no error and leaves the settings as they are.
      if (!node || node.IsNull()) return Ok();
      if (!node.IsMap()) return Fail("not a mapping");
      // Both values are read into locals first, because as<>() throws on a wrong type. With "port:
      // 4000" and a list for "origins", the second read fails and the port stays 3011. A key that
      // is absent keeps its current value, not the default.
      int64_t new_port = port;
      std::string new_origins = origins;
      if (node["port"]) new_port = node["port"].as<int64_t>();
      if (node["origins"]) new_origins = node["origins"].as<std::string>();
      port = new_port;
      origins = new_origins;
      return Ok();
    } catch (const YAML::Exception& e) {
      // The text goes in as an argument, since braces in it would be taken for placeholders if it
      // were the format.
      return Fail("{}", e.what());
    }
  }

  int64_t port = 3011;
  std::string origins = "http://localhost:3012, https://localhost:3012";
  lib::TResource resource;
};

}  // namespace ostrel::desktop::testing

#endif  // OSTREL_TESTS_DESKTOP_FAKES_H_
