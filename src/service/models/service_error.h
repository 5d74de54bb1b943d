// The error that service operations return to the HTTP API, and the table of
// its codes.
#ifndef OSTREL_SERVICE_MODELS_SERVICE_ERROR_H_
#define OSTREL_SERVICE_MODELS_SERVICE_ERROR_H_

#include <span>
#include <string>
#include <string_view>

namespace ostrel::service {

// What went wrong, in the service's own terms. The API answers each kind
// with one HTTP status (HttpStatusOf).
enum class ErrorKind {
  kWrongFormat,  // 400: the request's values are not valid
  kNotFound,     // 404
  kConflict,     // 409: the resource is busy
  kTooLarge,     // 413
  kInternal,     // 500: a store failed
};

// The one table from error kinds to the statuses the API answers with.
int HttpStatusOf(ErrorKind kind);

class ServiceError {
 public:
  ServiceError(ErrorKind kind, std::string message, std::string info)
      : info_(std::move(info)), message_(std::move(message)), kind_(kind) {}

  ErrorKind Kind() const { return kind_; }
  // The HTTP status the API answers with.
  int Code() const { return HttpStatusOf(kind_); }
  // Message, " : ", info.
  std::string Error() const { return message_ + " : " + info_; }
  // The details.
  const std::string& Info() const { return info_; }
  // The error code ("E_JOB_NOT_FOUND"), also its catalogue key.
  const std::string& Message() const { return message_; }

  friend bool operator==(const ServiceError&, const ServiceError&) = default;

 private:
  std::string info_;
  std::string message_;
  ErrorKind kind_;
};

// The error of the kind that the API answers with status `code`; a status
// that no kind has is taken as an internal error.
ServiceError NewServiceError(int code, std::string message, std::string info);

// Error codes.
inline constexpr char kErrBindingFailed[] = "E_BINDING_FAILED";
inline constexpr char kErrNotValidAdapterType[] = "E_NOT_VALID_ADAPTER_TYPE";
inline constexpr char kErrAdapterLoadFailed[] = "E_ADAPTER_LOAD_FAILED";
inline constexpr char kErrAdapterNotFound[] = "E_ADAPTER_NOT_FOUND";
inline constexpr char kErrNotValidEventName[] = "E_NOT_VALID_EVENT_NAME";
inline constexpr char kErrEventLoadFailed[] = "E_EVENT_LOAD_FAILED";
inline constexpr char kErrEventNotFound[] = "E_EVENT_NOT_FOUND";
inline constexpr char kErrEventSaveFailed[] = "E_EVENT_SAVE_FAILED";
inline constexpr char kErrEventTooLarge[] = "E_EVENT_TOO_LARGE";
inline constexpr char kErrNotValidJobStatus[] = "E_NOT_VALID_JOB_STATUS";
inline constexpr char kErrJobLoadFailed[] = "E_JOB_LOAD_FAILED";
inline constexpr char kErrJobNotFound[] = "E_JOB_NOT_FOUND";
inline constexpr char kErrJobWrongFormat[] = "E_JOB_WRONG_FORMAT";
inline constexpr char kErrJobSaveFailed[] = "E_JOB_SAVE_FAILED";
inline constexpr char kErrJobDeleteFailed[] = "E_JOB_DELETE_FAILED";
inline constexpr char kErrJobUpdateFailed[] = "E_JOB_UPDATE_FAILED";
inline constexpr char kErrNotValidJobRunStatus[] = "E_NOT_VALID_JOB_RUN_STATUS";
inline constexpr char kErrJobRunLoadFailed[] = "E_JOB_RUN_LOAD_FAILED";
inline constexpr char kErrJobRunNotFound[] = "E_JOB_RUN_NOT_FOUND";
inline constexpr char kErrNotValidSnippetCategory[] =
    "E_NOT_VALID_SNIPPET_CATEGORY";
inline constexpr char kErrSnippetLoadFailed[] = "E_SNIPPET_LOAD_FAILED";
inline constexpr char kErrNotValidTagType[] = "E_NOT_VALID_TAG_TYPE";
inline constexpr char kErrTagLoadFailed[] = "E_TAG_LOAD_FAILED";
inline constexpr char kErrTagNotFound[] = "E_TAG_NOT_FOUND";
// A run on the tag is under way: the reader's active job is running on it.
inline constexpr char kErrTagBusy[] = "E_TAG_BUSY";

// One row of the error table: the code, the HTTP status it is answered with,
// and its English catalogue text (empty when the catalogue has none, so the
// code itself is shown). "E_JOB_DELETE_FAILED" answers 500 when one job is
// deleted and 404 when all jobs of an adapter are.
struct ServiceErrorEntry {
  std::string_view message;
  int status;
  std::string_view english;
};

// The whole table, in its documented order.
std::span<const ServiceErrorEntry> ServiceErrorTable();

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_MODELS_SERVICE_ERROR_H_
