/*
 * Supplies the values behind the application information and writes it as JSON. A new AppInfo
 * fills its start time from ServiceStartedAt and its history from CurrentHistoryInfo, which asks
 * the source stored by SetHistoryInfoSource. A source set later thus doesn't change an AppInfo
 * already built.
 */
#include "service/models/app_info.h"

#include <mutex>

#include "service/models/time_text.h"

namespace ostrel::service {
namespace {

// Taken when the program starts, before any request can ask for it.
[[maybe_unused]] const std::string& kStartedAt = ServiceStartedAt();

// Guards history_source, which may be replaced while another thread reads it.
std::mutex history_mutex;
std::function<std::optional<HistoryInfo>()> history_source;

}  // namespace

OrderedJson HistoryInfo::ToJson() const {
  OrderedJson json = OrderedJson::object();
  json["path"] = path;
  json["state"] = state;
  json["error"] = error;
  return json;
}

void SetHistoryInfoSource(std::function<std::optional<HistoryInfo>()> source) {
  std::lock_guard lock(history_mutex);
  history_source = std::move(source);
}

std::optional<HistoryInfo> CurrentHistoryInfo() {
  std::function<std::optional<HistoryInfo>()> source;
  {
    std::lock_guard lock(history_mutex);
    // Copied so that the call below runs without the lock; a source that itself calls
    // SetHistoryInfoSource would otherwise deadlock.
    source = history_source;
  }
  if (!source) return std::nullopt;
  return source();
}

const std::string& ServiceStartedAt() {
  // Initialised once, on the first call, even when threads race.
  static const std::string started_at = CreatedAtToString(Now());
  return started_at;
}

OrderedJson AppInfo::ToJson() const {
  OrderedJson json = OrderedJson::object();
  json["name"] = name;
  json["version"] = version;
  json["commit"] = commit;
  json["sdk_info"] = sdk_info;
  json["platform"] = platform;
  json["build_time"] = build_time;
  json["check_success"] = check_success;
  json["suported"] = supported;
  json["have_update"] = have_update;
  json["update_version"] = update_version;
  json["update_download"] = update_download;
  json["started_at"] = started_at;
  // The key is left out, not set to null, when there is no history.
  if (history) json["history"] = history->ToJson();
  return json;
}

}  // namespace ostrel::service
