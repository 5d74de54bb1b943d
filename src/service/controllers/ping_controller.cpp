/*
 * Answers with the application's version details and its update state as JSON. The handler asks
 * the updater again on each request, so a finished update check shows up without rebuilding the
 * handler. Nothing here owns the updater: the controller and its handlers refer to the caller's
 * object.
 */
#include "service/controllers/controllers.h"
#include "service/controllers/responses.h"
#include "service/models/app_info.h"

namespace ostrel::service {
namespace {

class PingControllerImpl final : public PingController {
 public:
  explicit PingControllerImpl(const lib::Updater& updater)
      : updater_(updater) {}

  http::Handler GetAppInfo() override {
    // The capture binds to the updater itself and not to the controller's member, so a handler may
    // outlive the controller but not the updater.
    return [&updater = updater_](http::Context& c) {
      const lib::AppVersion version = updater.Version();
      const lib::AppUpdate update = updater.Update();
      const AppInfo info{.name = version.name,
                         .version = version.version,
                         .commit = version.commit,
                         .sdk_info = version.sdk_info,
                         .platform = version.platform,
                         .build_time = version.build_time,
                         .check_success = updater.IsChecked(),
                         .supported = update.supported,
                         .have_update = update.have_update,
                         .update_version = update.version,
                         .update_download = update.download};
      // This answer escapes "<", ">" and "&" like an HTML-safe writer.
      c.Write(200, JSONMarshal(info.ToJson(), false));
    };
  }

 private:
  const lib::Updater& updater_;
};

}  // namespace

std::unique_ptr<PingController> NewPingController(const lib::Updater& updater) {
  return std::make_unique<PingControllerImpl>(updater);
}

}  // namespace ostrel::service
