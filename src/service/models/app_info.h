// The application information that the "/about" route answers with.
#ifndef OSTREL_SERVICE_MODELS_APP_INFO_H_
#define OSTREL_SERVICE_MODELS_APP_INFO_H_

#include <string>

#include "service/models/json.h"

namespace ostrel::service {

// The time this process's service code was loaded, in the creation-time text
// form ("2019-03-05T14:22:01.123Z"); the same text for the process's life.
const std::string& ServiceStartedAt();

struct AppInfo {
  // The application's version record.
  std::string name;
  std::string version;
  std::string commit;
  std::string sdk_info;
  std::string platform;
  std::string build_time;
  // The update check has been done.
  bool check_success = false;
  // This version is still supported, as the last update check said.
  bool supported = false;
  bool have_update = false;
  std::string update_version;
  std::string update_download;
  // When this service process started, as a creation time: a console that
  // sees it change knows that the service restarted and that the readers,
  // queues, runs and events it showed are gone.
  std::string started_at = ServiceStartedAt();

  // {"name", "version", "commit", "sdk_info", "platform", "build_time",
  // "check_success", "suported", "have_update", "update_version",
  // "update_download", "started_at"}. The key "suported" is what the console
  // reads, spelling included.
  OrderedJson ToJson() const;

  friend bool operator==(const AppInfo&, const AppInfo&) = default;
};

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_MODELS_APP_INFO_H_
