#include "service/models/app_info.h"

#include "service/models/time_text.h"

namespace ostrel::service {
namespace {

// Taken when the program starts, before any request can ask for it.
[[maybe_unused]] const std::string& kStartedAt = ServiceStartedAt();

}  // namespace

const std::string& ServiceStartedAt() {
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
  return json;
}

}  // namespace ostrel::service
