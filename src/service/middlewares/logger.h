// The request log: one debug line per request, written after the rest of
// the chain has run.
#ifndef OSTREL_SERVICE_MIDDLEWARES_LOGGER_H_
#define OSTREL_SERVICE_MIDDLEWARES_LOGGER_H_

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "http/context.h"

namespace ostrel::service {

// strftime layout in which "%Ez" is "Z" at offset zero and "+hh:mm" or
// "-hh:mm" otherwise: 2019-12-21T20:52:00Z.
inline constexpr char kTimeFormatRfc3339[] = "%Y-%m-%dT%H:%M:%S%Ez";

// Writes "API request: " and the request's log fields through the service's
// debug output: "user_id" (the context key of that name, when text),
// "status", "method", "path" (without the query), "ip", "latency",
// "user-agent", "time" (the end of the request in `time_format`, in UTC when
// `utc` is on, else in local time) and "errors" when the request recorded
// any. Control characters in the values are escaped (EscapeForLog), so the
// record is one line. Nothing is formatted while the debug output is off.
http::Handler Logger(std::string time_format, bool utc);

// "key='value' " for each field, then "\n".
std::string MapToString(const std::map<std::string, std::string>& fields);

// A duration as "1.5ms", "250µs", "2.1s", "1m30s", "0s".
std::string FormatDuration(std::chrono::nanoseconds duration);

// `time` in the strftime `layout`, with "%Ez" as described above.
std::string FormatTime(std::chrono::system_clock::time_point time,
                       std::string_view layout, bool utc);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_MIDDLEWARES_LOGGER_H_
