// The service's enumerations and their text forms.
//
// Each enumeration is an integer whose 0 means unknown. The text form of any
// value outside the known ones is "unknown"; the parse functions accept the
// known texts only (exact and case-sensitive), so "unknown" does not parse.
#ifndef OSTREL_SERVICE_MODELS_ENUMS_H_
#define OSTREL_SERVICE_MODELS_ENUMS_H_

#include <optional>
#include <string_view>

namespace ostrel::service {

enum class AdapterType : int {
  kUnknown = 0,
  kNfc = 1,
  kBarcode = 2,
  kBluetooth = 3
};
enum class TagType : int {
  kUnknown = 0,
  kNfc = 1,
  kBarcode = 2,
  kBluetooth = 3
};
enum class JobStatus : int { kUnknown = 0, kPending = 1, kActive = 2 };
enum class JobRunStatus : int {
  kUnknown = 0,
  kStarted = 1,
  kSuccess = 2,
  kError = 3
};
enum class CommandStatus : int { kUnknown = 0, kSuccess = 1, kError = 2 };
enum class Locale : int { kUnknown = 0, kEn = 1, kRu = 2 };
enum class SnippetCategory : int { kUnknown = 0, kTag = 1, kAdapter = 2 };

enum class Command : int {
  kUnknown = 0,
  kGetTags = 1,
  kTransmitAdapter = 2,
  kTransmitTag = 3,
  kWriteNdef = 4,
  kReadNdef = 5,
  kFormatDefault = 6,
  kLockPermanent = 7,
  kSetPassword = 8,
  kRemovePassword = 9,
  kAuthPassword = 10,
  kGetDump = 11,
  kSetLocale = 12,
  kCheckSignature = 13,
};

enum class EventName : int {
  kUnknown = 0,
  kTagDiscovery = 1,
  kTagRelease = 2,
  kAdapterDiscovery = 3,
  kAdapterRelease = 4,
  kJobSubmited = 5,
  kJobActivated = 6,
  kJobPended = 7,
  kJobDeleted = 8,
  kJobFinished = 9,
  kRunStarted = 10,
  kRunSuccess = 11,
  kRunError = 12,
  kServerStarted = 13,
  kServerStopped = 14,
  // A job stopped after too many failed runs in a row.
  kJobError = 15,
};

std::string_view ToString(AdapterType value);
std::string_view ToString(TagType value);
std::string_view ToString(JobStatus value);
std::string_view ToString(JobRunStatus value);
std::string_view ToString(CommandStatus value);
std::string_view ToString(Locale value);
std::string_view ToString(SnippetCategory value);
std::string_view ToString(Command value);
std::string_view ToString(EventName value);

// Each gives the value of a known text, or nothing.
std::optional<AdapterType> StringToAdapterType(std::string_view text);
std::optional<TagType> StringToTagType(std::string_view text);
std::optional<JobStatus> StringToJobStatus(std::string_view text);
std::optional<JobRunStatus> StringToJobRunStatus(std::string_view text);
std::optional<CommandStatus> StringToCommandStatus(std::string_view text);
std::optional<Locale> StringToLocale(std::string_view text);
std::optional<SnippetCategory> StringToSnippetCategory(std::string_view text);
std::optional<Command> StringToCommand(std::string_view text);
std::optional<EventName> StringToEventName(std::string_view text);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_MODELS_ENUMS_H_
