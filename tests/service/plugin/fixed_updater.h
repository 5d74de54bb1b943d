// An updater with a fixed version and update state, for tests.
#ifndef OSTREL_TESTS_SERVICE_PLUGIN_FIXED_UPDATER_H_
#define OSTREL_TESTS_SERVICE_PLUGIN_FIXED_UPDATER_H_

#include "lib/updater.h"

namespace ostrel::service::testing {

class FixedUpdater : public lib::Updater {
 public:
  Status Check() override { return Ok(); }
  bool IsChecked() const override { return checked; }
  std::chrono::system_clock::time_point LastCheck() const override {
    return {};
  }
  lib::AppUpdate Update() const override { return update; }
  lib::AppVersion Version() const override { return version; }

  lib::AppVersion version;
  lib::AppUpdate update;
  bool checked = false;
};

}  // namespace ostrel::service::testing

#endif  // OSTREL_TESTS_SERVICE_PLUGIN_FIXED_UPDATER_H_
