/*
 * Converts between time points and their UTC text. Writing cuts to milliseconds and splits the
 * time into a calendar day and a time of day. Reading accepts more than writing produces, checks
 * each part before using it, and keeps microseconds, so a time that is written and read back may
 * lose the part below a millisecond.
 */
#include "service/models/time_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace ostrel::service {

TimePoint Now() { return std::chrono::system_clock::now(); }

std::string CreatedAtToString(TimePoint created_at) {
  using namespace std::chrono;
  // floor keeps times before 1970 on the right day and second.
  const auto ms = floor<milliseconds>(created_at);
  // Flooring to the day keeps ms - day from zero up to just under 24 hours, also before 1970: one
  // millisecond before the epoch is day -1 at 23:59:59.999.
  const auto day = floor<days>(ms);
  const year_month_day date(day);
  const hh_mm_ss<milliseconds> time(ms - day);
  const int year = static_cast<int>(date.year());
  // The template has room for four year digits; a year outside that range goes to the format call
  // below.
  if (year >= 0 && year <= 9999) {
    // Every page of events and runs writes this: digits by hand, the same
    // text as the format below.
    char text[] = "0000-00-00T00:00:00.000Z";
    // Fills the digits from last to first, so small values keep their leading zeros: put(20, 7, 3)
    // writes "007".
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
    // The array's size includes its terminating zero, which must not become part of the string.
    return std::string(text, sizeof(text) - 1);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z",
                     static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(),
                     time.subseconds().count());
}

namespace {

// `count` decimal digits at `at`, or -1.
int Digits(std::string_view text, size_t at, size_t count) {
  // Signs and spaces are refused like other non-digits, so a real value is never negative and -1
  // can only mean failure.
  if (at + count > text.size()) return -1;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

// The first 19 characters are read by fixed position, the fraction and zone after them with a
// moving index. The minimum length of 20 is what allows text[19] to be read without another check.
std::optional<TimePoint> ParseTimeText(std::string_view text) {
  using namespace std::chrono;
  // YYYY-MM-DDTHH:MM:SS
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') {
    return std::nullopt;
  }
  const int y = Digits(text, 0, 4);
  const int mo = Digits(text, 5, 2);
  const int d = Digits(text, 8, 2);
  const int h = Digits(text, 11, 2);
  const int mi = Digits(text, 14, 2);
  // A leap second counts as the second before.
  const int sec = Digits(text, 17, 2);
  if (y < 0 || mo < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 ||
      sec < 0 || sec > 60) {
    return std::nullopt;
  }
  const year_month_day date{year(y), month(static_cast<unsigned>(mo)),
                            day(static_cast<unsigned>(d))};
  // Month and day have no upper limit until here: ok() checks them against the calendar, so
  // 2023-02-29 is refused and 2024-02-29 passes.
  if (!date.ok()) return std::nullopt;
  size_t at = 19;
  nanoseconds fraction{0};
  if (text[at] == '.') {
    ++at;
    const size_t first = at;
    int64_t value = 0;
    int64_t scale = 1'000'000'000;
    // Each digit is worth a tenth of the one before: ".25" adds 2 * 100,000,000 and 5 *
    // 10,000,000, or 250,000,000 ns. The ninth digit brings the scale to 1, so a tenth digit is
    // refused.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (at - first >= 9) return std::nullopt;
      scale /= 10;
      value += (text[at] - '0') * scale;
      ++at;
    }
    if (at == first) return std::nullopt;
    fraction = nanoseconds(value);
  }
  minutes offset{0};
  // The zone is all the remaining text, so anything trailing it makes the time invalid.
  const std::string_view zone = text.substr(at);
  if (zone != "Z" && zone != "z") {
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') ||
        zone[3] != ':') {
      return std::nullopt;
    }
    const int zone_h = Digits(zone, 1, 2);
    const int zone_mi = Digits(zone, 4, 2);
    if (zone_h < 0 || zone_h > 23 || zone_mi < 0 || zone_mi > 59) {
      return std::nullopt;
    }
    offset = minutes(zone_h * 60 + zone_mi);
    if (zone[0] == '-') offset = -offset;
  }
  const auto local = sys_days(date) + hours(h) + minutes(mi) +
                     seconds(std::min(sec, 59)) + fraction;
  // The offset is subtracted to reach UTC: 14:22:01+03:00 has an offset of 180 minutes and becomes
  // 11:22:01.
  return time_point_cast<system_clock::duration>(
      floor<microseconds>(local - offset));
}

}  // namespace ostrel::service
