#include "desktop/build_values.h"

namespace ostrel::desktop {

lib::AppVersion ToAppVersion(const BuildValues& values) {
  return lib::AppVersion{.name = values.name,
                         .version = values.version,
                         .commit = values.commit,
                         .sdk_info = values.sdk_info,
                         .platform = values.platform,
                         .build_time = values.build_time};
}

std::string DefaultOrigins(std::string_view console_url) {
  std::string_view rest = console_url;
  if (const size_t scheme = rest.find("://"); scheme != rest.npos) {
    rest.remove_prefix(scheme + 3);
  }
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty()) return "";
  return "http://" + std::string(host) + ", https://" + std::string(host);
}

}  // namespace ostrel::desktop
