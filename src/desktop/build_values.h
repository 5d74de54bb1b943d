// Values fixed when the program is built (CMake cache variables).
#ifndef OSTREL_DESKTOP_BUILD_VALUES_H_
#define OSTREL_DESKTOP_BUILD_VALUES_H_

#include <string>

#include "lib/app_version.h"

namespace ostrel::desktop {

struct BuildValues {
  std::string name;
  std::string version;
  std::string commit;
  std::string sdk_info;
  std::string platform;
  std::string build_time;
  // Update-check endpoint; empty: no update information.
  std::string update_url;
  // Base of the telemetry endpoints; empty: nothing is sent.
  std::string telemetry_url;
  // The web console's address; its port is where the console is served
  // when the settings give none.
  std::string console_url;
};

const BuildValues& GetBuildValues();

// The application's version record from the build values.
lib::AppVersion ToAppVersion(const BuildValues& values);

}  // namespace ostrel::desktop

#endif  // OSTREL_DESKTOP_BUILD_VALUES_H_
