// Asks the maker's update service whether this version is still supported
// and whether a newer one exists.
#ifndef OSTREL_LIB_UPDATER_H_
#define OSTREL_LIB_UPDATER_H_

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "base/print.h"
#include "base/result.h"
#include "lib/app_version.h"

namespace ostrel::lib {

class Updater {
 public:
  virtual ~Updater() = default;

  // Sends the version record to the update service and stores its answer.
  // Any answer whose body decodes counts, whatever its status code; on
  // failure the earlier answer stays and IsChecked() turns false.
  virtual Status Check() = 0;
  // True after a successful check.
  virtual bool IsChecked() const = 0;
  // When the last successful check ended; the default time point before one.
  virtual std::chrono::system_clock::time_point LastCheck() const = 0;
  // The last successful answer; all false and empty before one.
  virtual AppUpdate Update() const = 0;
  virtual AppVersion Version() const = 0;
};

// Limits of one update request.
struct UpdaterLimits {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
  // An answer body larger than this is refused.
  size_t max_body_bytes = 1 << 20;
};

class UpdaterImpl : public Updater {
 public:
  // `out` receives the "Send update data" and "Get update data" lines.
  UpdaterImpl(std::string url, AppVersion version, PrintFunc out,
              UpdaterLimits limits);

  Status Check() override;
  bool IsChecked() const override;
  std::chrono::system_clock::time_point LastCheck() const override;
  AppUpdate Update() const override;
  AppVersion Version() const override;

 private:
  // Posts `body` to url_ and returns the answer body.
  Result<std::string> Post(const std::string& body) const;

  const std::string url_;
  const AppVersion version_;
  const PrintFunc out_;
  const UpdaterLimits limits_;

  // Check() writes these once at start-up; the tray and HTTP tasks read them.
  mutable std::mutex mutex_;
  bool checked_ = false;
  AppUpdate update_;
  std::chrono::system_clock::time_point last_check_{};
};

// An updater for the endpoint `url` that has not checked yet. The update
// lines go to standard output.
std::unique_ptr<Updater> NewUpdater(std::string url, AppVersion version);
std::unique_ptr<Updater> NewUpdater(std::string url, AppVersion version,
                                    PrintFunc out, UpdaterLimits limits = {});

}  // namespace ostrel::lib

#endif  // OSTREL_LIB_UPDATER_H_
