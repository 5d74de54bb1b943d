/*
 * Converts with the reentrant C functions; the offset comes from tm_gmtoff, which localtime_r
 * fills, and stays 0 for UTC.
 */
#include "platform/calendar.h"

namespace ostrel::platform {

CalendarTime ToCalendarTime(std::time_t seconds, bool utc) {
  CalendarTime time;
  if (utc) {
    gmtime_r(&seconds, &time.parts);
  } else {
    localtime_r(&seconds, &time.parts);
    time.utc_offset = time.parts.tm_gmtoff;
  }
  return time;
}

}  // namespace ostrel::platform
