/*
 * Ties error kinds to HTTP statuses in both directions and holds the table of error codes.
 * HttpStatusOf is the single mapping, and NewServiceError searches it backwards to find a kind.
 * The table carries its own statuses and is not consulted by either function.
 */
#include "service/models/service_error.h"

#include <array>

namespace ostrel::service {
namespace {

// The size must match the rows: a larger number would leave blank entries at the end, a smaller
// one does not compile.
constexpr std::array<ServiceErrorEntry, 25> kTable = {{
    {kErrBindingFailed, 400, "Wrong data format"},
    {kErrNotValidAdapterType, 400, "Not valid adapter type"},
    {kErrAdapterLoadFailed, 500, "Could not load adapter"},
    {kErrAdapterNotFound, 404, "Could not find adapter"},
    {kErrNotValidEventName, 400, "Not valid event name"},
    {kErrEventLoadFailed, 500, "Could not load event"},
    {kErrEventNotFound, 404, "Could not find event"},
    {kErrEventSaveFailed, 404, "Could not save event"},
    {kErrEventTooLarge, 413, "Event data is too large"},
    {kErrNotValidJobStatus, 400, "Not valid job status"},
    {kErrJobLoadFailed, 500, "Could not load job"},
    {kErrJobNotFound, 404, "Could not find job"},
    {kErrJobWrongFormat, 400, "Job resource have wrong format"},
    {kErrJobSaveFailed, 500, "Could not save job"},
    {kErrJobDeleteFailed, 500, "Could not delete job"},
    {kErrJobUpdateFailed, 404, "Could not update job"},
    {kErrNotValidJobRunStatus, 400, "Not valid job run status"},
    {kErrJobRunLoadFailed, 500, "Could not load job run"},
    {kErrJobRunNotFound, 404, "Could not find job run"},
    {kErrNotValidSnippetCategory, 400, "Not valid snippet category"},
    {kErrSnippetLoadFailed, 500, "Could not load snippet"},
    {kErrNotValidTagType, 400, ""},
    {kErrTagLoadFailed, 500, ""},
    {kErrTagNotFound, 404, "Could not find tag"},
    {kErrTagBusy, 409, "The reader's active job is running on this tag"},
}};

}  // namespace

int HttpStatusOf(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kWrongFormat:
      return 400;
    case ErrorKind::kNotFound:
      return 404;
    case ErrorKind::kConflict:
      return 409;
    case ErrorKind::kTooLarge:
      return 413;
    case ErrorKind::kInternal:
      break;
  }
  return 500;
}

// Tries the listed kinds until their status matches: 404 gives kNotFound, while 418 matches none
// and stays kInternal. A new kind must be added to this list as well as to HttpStatusOf, or its
// status would turn into an internal error.
ServiceError NewServiceError(int code, std::string message, std::string info) {
  ErrorKind kind = ErrorKind::kInternal;
  for (ErrorKind candidate : {ErrorKind::kWrongFormat, ErrorKind::kNotFound,
                              ErrorKind::kConflict, ErrorKind::kTooLarge}) {
    if (HttpStatusOf(candidate) == code) kind = candidate;
  }
  return ServiceError(kind, std::move(message), std::move(info));
}

// The span points into a constant with static lifetime, so callers may keep it.
std::span<const ServiceErrorEntry> ServiceErrorTable() { return kTable; }

}  // namespace ostrel::service
