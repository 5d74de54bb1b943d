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
  const int year = static_cast<int>(date.year());
  if (year >= 0 && year <= 9999) {
    // Every page of events and runs writes this: digits by hand, the same
    // text as the format below.
    char text[] = "0000-00-00T00:00:00.000Z";
    auto put = [&text](size_t at, int64_t value, int digits) {
      for (int i = digits - 1; i >= 0; --i, value /= 10) {
        text[at + static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
      }
    };
    put(0, year, 4);
    put(5, static_cast<unsigned>(date.month()), 2);
    put(8, static_cast<unsigned>(date.day()), 2);
    put(11, time.hours().count(), 2);
    put(14, time.minutes().count(), 2);
    put(17, time.seconds().count(), 2);
    put(20, time.subseconds().count(), 3);
    return std::string(text, sizeof(text) - 1);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z",
                     static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(),
                     time.subseconds().count());
}

}  // namespace ostrel::service
