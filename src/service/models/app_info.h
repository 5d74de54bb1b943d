// The application information that the "/about" route answers with.
#ifndef OSTREL_SERVICE_MODELS_APP_INFO_H_
#define OSTREL_SERVICE_MODELS_APP_INFO_H_

#include <functional>
#include <optional>
#include <string>

#include "service/models/json.h"

namespace ostrel::service {

// The time this process's service code was loaded, in the creation-time text
// form ("2019-03-05T14:22:01.123Z"); the same text for the process's life.
const std::string& ServiceStartedAt();

// Where the service keeps its history: {"path", "state" ("disk" or
// "memory"), "error" (why it is not on the disk; empty when nothing went
// wrong)}.
struct HistoryInfo {
  std::string path;
  std::string state;
  std::string error;

  OrderedJson ToJson() const;

  friend bool operator==(const HistoryInfo&, const HistoryInfo&) = default;
};

// What CurrentHistoryInfo() answers from now on; the service sets it at its
// start when its settings name a history file.
void SetHistoryInfoSource(std::function<std::optional<HistoryInfo>()> source);
// Nothing while no history file is asked for.
std::optional<HistoryInfo> CurrentHistoryInfo();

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
  // The history file in use, when the settings name one.
  std::optional<HistoryInfo> history = CurrentHistoryInfo();

  // {"name", "version", "commit", "sdk_info", "platform", "build_time",
  // "check_success", "suported", "have_update", "update_version",
  // "update_download", "started_at"}, and "history" when there is one. The
  // key "suported" is what the console reads, spelling included.
  OrderedJson ToJson() const;

  friend bool operator==(const AppInfo&, const AppInfo&) = default;
};

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_MODELS_APP_INFO_H_
