/*
 * Copies the six descriptive build values into the library's version record; the update, telemetry
 * and console URLs stay behind.
 */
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

}  // namespace ostrel::desktop
