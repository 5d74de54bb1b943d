// Calendar time of the system clock, in UTC or in the local time zone.
#ifndef OSTREL_PLATFORM_CALENDAR_H_
#define OSTREL_PLATFORM_CALENDAR_H_

#include <ctime>

namespace ostrel::platform {

struct CalendarTime {
  std::tm parts{};
  // Seconds east of UTC: 0 in UTC, 10800 in Moscow.
  long utc_offset = 0;
};

// `seconds` since the epoch as a calendar time, in UTC or local time.
CalendarTime ToCalendarTime(std::time_t seconds, bool utc);

}  // namespace ostrel::platform

#endif  // OSTREL_PLATFORM_CALENDAR_H_
