/*
 * Times each request and, with the debug output on, turns its data into one text record. Logger's
 * handler wraps the rest of the chain: it notes the start and the path, runs the chain, then
 * collects the results in a map. FormatDuration and FormatTime produce two of the values, and
 * MapToString joins the map. Order matters, because status, errors and user ID are read after the
 * chain has run.
 */
#include "service/middlewares/logger.h"

#include <time.h>

#include <any>
#include <cstdlib>

#include "base/log_text.h"
#include "platform/calendar.h"
#include "service/models/debug.h"

namespace ostrel::service {
namespace {

// The digits of `value / unit` with the fraction's trailing zeros removed.
std::string Decimal(int64_t value, int64_t unit) {
  std::string text = std::to_string(value / unit);
  int64_t fraction = value % unit;
  if (fraction == 0) return text;
  int digits = 0;
  // The number of zeros in `unit` is the width of the fraction, so `unit` must be a power of ten.
  for (int64_t u = unit; u > 1; u /= 10) ++digits;
  std::string decimals = std::to_string(fraction);
  // Restores the leading zeros that to_string drops: 1'050'000 ns in ms has the fraction 50000,
  // padded to 050000 and trimmed to 05, giving 1.05 and not 1.5.
  decimals.insert(0, digits - decimals.size(), '0');
  while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();
  return text + "." + decimals;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds duration) {
  int64_t ns = duration.count();
  std::string sign;
  if (ns < 0) {
    sign = "-";
    ns = -ns;
  }
  if (ns == 0) return "0s";
  if (ns < 1'000) return sign + std::to_string(ns) + "ns";
  if (ns < 1'000'000) return sign + Decimal(ns, 1'000) + "µs";
  if (ns < 1'000'000'000) return sign + Decimal(ns, 1'000'000) + "ms";
  constexpr int64_t kSecond = 1'000'000'000;
  const int64_t hours = ns / (3600 * kSecond);
  // Whole minutes beyond the hours: 3690 s gives 1 hour, 61 % 60 = 1 minute and 30 s, so
  // "1h1m30s".
  const int64_t minutes = ns / (60 * kSecond) % 60;
  const std::string seconds = Decimal(ns % (60 * kSecond), kSecond) + "s";
  if (hours > 0) {
    return sign + std::to_string(hours) + "h" + std::to_string(minutes) + "m" +
           seconds;
  }
  if (minutes > 0) return sign + std::to_string(minutes) + "m" + seconds;
  return sign + seconds;
}

std::string FormatTime(std::chrono::system_clock::time_point time,
                       std::string_view layout, bool utc) {
  const time_t seconds = std::chrono::system_clock::to_time_t(time);
  const platform::CalendarTime calendar =
      platform::ToCalendarTime(seconds, utc);
  const struct tm& parts = calendar.parts;
  std::string offset = "Z";
  if (!utc && calendar.utc_offset != 0) {
    // The sign is written separately, so the magnitude is split: -12600 s is 210 minutes, giving
    // "-03:30".
    const long minutes = std::labs(calendar.utc_offset) / 60;
    offset = fmt::format("{}{:02}:{:02}", calendar.utc_offset < 0 ? '-' : '+',
                         minutes / 60, minutes % 60);
  }
  std::string format(layout);
  // Filled in before strftime sees the layout; the search resumes behind the inserted text.
  for (size_t at = format.find("%Ez"); at != std::string::npos;
       at = format.find("%Ez", at + offset.size())) {
    format.replace(at, 3, offset);
  }
  char buffer[256];
  // strftime returns 0 when the result doesn't fit the buffer, and the text is then empty.
  const size_t size = strftime(buffer, sizeof(buffer), format.c_str(), &parts);
  return std::string(buffer, size);
}

std::string MapToString(const std::map<std::string, std::string>& fields) {
  std::string text;
  for (const auto& [key, value] : fields) {
    text += fmt::format("{}='{}' ", key, value);
  }
  return text + "\n";
}

http::Handler Logger(std::string time_format, bool utc) {
  return [time_format = std::move(time_format), utc](http::Context& c) {
    const auto start = std::chrono::steady_clock::now();
    const std::string path = c.Path();
    c.Next();
    std::string user_id;
    // Read before the debug check, so a value of the wrong type throws std::bad_any_cast even with
    // the debug output off.
    if (auto value = c.Get("user_id")) {
      // Anything but text here is a fault of the handler that stored it.
      user_id = std::any_cast<std::string>(*value);
    }
    if (!DebugMode()) return;
    const auto latency = std::chrono::steady_clock::now() - start;

    std::map<std::string, std::string> fields;
    fields["user_id"] = user_id;
    fields["status"] = std::to_string(c.Status());
    fields["method"] = std::string(c.Method());
    fields["path"] = path;
    fields["ip"] = c.ClientIP();
    fields["latency"] = FormatDuration(latency);
    fields["user-agent"] = std::string(c.Header("User-Agent"));
    fields["time"] =
        FormatTime(std::chrono::system_clock::now(), time_format, utc);
    if (!c.Errors().empty()) fields["errors"] = c.ErrorsText();
    // The client chose most of these texts: the record stays one line.
    for (auto& [key, value] : fields) value = EscapeForLog(value);
    // The values were escaped before joining, so MapToString's own line end stays a real one.
    DebugPrint("API request: {}", MapToString(fields));
  };
}

}  // namespace ostrel::service
