#include "platform/calendar.h"

namespace ostrel::platform {

CalendarTime ToCalendarTime(std::time_t seconds, bool utc) {
  CalendarTime time;
  if (utc) {
    gmtime_s(&time.parts, &seconds);
  } else {
    localtime_s(&time.parts, &seconds);
    // The local fields read as if they were UTC, less the real instant.
    std::tm copy = time.parts;
    time.utc_offset = static_cast<long>(_mkgmtime(&copy) - seconds);
  }
  return time;
}

}  // namespace ostrel::platform
