// Creation times of stored records and their text form.
#ifndef OSTREL_SERVICE_MODELS_TIME_TEXT_H_
#define OSTREL_SERVICE_MODELS_TIME_TEXT_H_

#include <chrono>
#include <string>

namespace ostrel::service {

using TimePoint = std::chrono::system_clock::time_point;

// The current time (UTC).
TimePoint Now();

// "2019-03-05T14:22:01.123Z": UTC, milliseconds truncated, a literal "Z".
std::string CreatedAtToString(TimePoint created_at);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_MODELS_TIME_TEXT_H_
