// Creation times of stored records and their text form.
#ifndef OSTREL_SERVICE_MODELS_TIME_TEXT_H_
#define OSTREL_SERVICE_MODELS_TIME_TEXT_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::service {

using TimePoint = std::chrono::system_clock::time_point;

// The current time (UTC).
TimePoint Now();

// "2019-03-05T14:22:01.123Z": UTC, milliseconds truncated, a literal "Z".
std::string CreatedAtToString(TimePoint created_at);

// An RFC 3339 date and time, as CreatedAtToString writes it and as other
// programs do: "2019-03-05T14:22:01Z", with a fraction of up to nine digits,
// "t" or a space in place of "T", "z" or an offset ("+03:00") in place of
// "Z". Fractions below a microsecond are dropped. None for any other text or
// an impossible date or time.
std::optional<TimePoint> ParseTimeText(std::string_view text);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_MODELS_TIME_TEXT_H_
