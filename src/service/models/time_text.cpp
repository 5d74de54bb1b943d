#include "service/models/time_text.h"

#include <fmt/format.h>

namespace ostrel::service {

TimePoint Now() { return std::chrono::system_clock::now(); }

std::string CreatedAtToString(TimePoint created_at) {
  using namespace std::chrono;
  // floor keeps times before 1970 on the right day and second.
  const auto ms = floor<milliseconds>(created_at);
  const auto day = floor<days>(ms);
  const year_month_day date(day);
  const hh_mm_ss<milliseconds> time(ms - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z",
                     static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(),
                     time.subseconds().count());
}

}  // namespace ostrel::service
