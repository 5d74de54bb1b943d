#include "service/models/app_info.h"

namespace ostrel::service {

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
