/*
 * Converts the service's enumerations to text and back through constant tables, in which position
 * i holds the text of value i + 1. Each ToString overload hands its table to TextOf and each
 * StringTo function hands the same table to ValueOf, so a known text that is written parses back
 * to the value it came from. The value 0 has no place in the tables.
 */
#include "service/models/enums.h"

#include <array>
#include <cstddef>

namespace ostrel::service {
namespace {

constexpr std::string_view kUnknownText = "unknown";

// Texts of the values 1..N, in value order.
constexpr std::array<std::string_view, 3> kDeviceTypeTexts = {"nfc", "barcode",
                                                              "bluetooth"};
constexpr std::array<std::string_view, 2> kJobStatusTexts = {"pending",
                                                             "active"};
constexpr std::array<std::string_view, 3> kJobRunStatusTexts = {
    "started", "success", "error"};
constexpr std::array<std::string_view, 2> kCommandStatusTexts = {"success",
                                                                 "error"};
constexpr std::array<std::string_view, 2> kLocaleTexts = {"en", "ru"};
constexpr std::array<std::string_view, 2> kSnippetCategoryTexts = {"tag",
                                                                   "adapter"};
// The order must follow the enumeration, since only the position ties a text to its value:
// "write_ndef" at position 3 is value 4, kWriteNdef. The array size must equal the number of
// texts, because spare places would hold empty texts and an empty input would then parse as a
// command.
constexpr std::array<std::string_view, 13> kCommandTexts = {
    "get_tags",        "transmit_adapter", "transmit_tag",   "write_ndef",
    "read_ndef",       "format_default",   "lock_permanent", "set_password",
    "remove_password", "auth_password",    "get_dump",       "set_locale",
    "check_signature"};
constexpr std::array<std::string_view, 15> kEventNameTexts = {
    "tag_discovery",  "tag_release",    "adapter_discovery", "adapter_release",
    "job_submited",   "job_activated",  "job_pended",        "job_deleted",
    "job_finished",   "run_started",    "run_success",       "run_error",
    "server_started", "server_stopped", "job_error"};

// The value is the position plus one: kGetDump is 11, so its text is read at position 10,
// "get_dump".
template <typename Enum, std::size_t N>
std::string_view TextOf(const std::array<std::string_view, N>& texts,
                        Enum value) {
  const int index = static_cast<int>(value);
  // An enumeration over int can hold numbers that have no enumerator, so both ends are checked
  // before the array is read.
  if (index < 1 || index > static_cast<int>(N)) return kUnknownText;
  return texts[static_cast<std::size_t>(index - 1)];
}

// The enumeration appears only in the return type, so callers must name it; "ru" at position 1
// gives Locale 2, kRu.
template <typename Enum, std::size_t N>
std::optional<Enum> ValueOf(const std::array<std::string_view, N>& texts,
                            std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<Enum>(i + 1);
  }
  return std::nullopt;
}

}  // namespace

std::string_view ToString(AdapterType value) {
  return TextOf(kDeviceTypeTexts, value);
}
std::string_view ToString(TagType value) {
  return TextOf(kDeviceTypeTexts, value);
}
std::string_view ToString(JobStatus value) {
  return TextOf(kJobStatusTexts, value);
}
std::string_view ToString(JobRunStatus value) {
  return TextOf(kJobRunStatusTexts, value);
}
std::string_view ToString(CommandStatus value) {
  return TextOf(kCommandStatusTexts, value);
}
std::string_view ToString(Locale value) { return TextOf(kLocaleTexts, value); }
std::string_view ToString(SnippetCategory value) {
  return TextOf(kSnippetCategoryTexts, value);
}
std::string_view ToString(Command value) {
  return TextOf(kCommandTexts, value);
}
std::string_view ToString(EventName value) {
  return TextOf(kEventNameTexts, value);
}

// Adapter and tag types share one table, so their enumerations must keep equal values: "nfc" is 1
// in both.
std::optional<AdapterType> StringToAdapterType(std::string_view text) {
  return ValueOf<AdapterType>(kDeviceTypeTexts, text);
}
std::optional<TagType> StringToTagType(std::string_view text) {
  return ValueOf<TagType>(kDeviceTypeTexts, text);
}
std::optional<JobStatus> StringToJobStatus(std::string_view text) {
  return ValueOf<JobStatus>(kJobStatusTexts, text);
}
std::optional<JobRunStatus> StringToJobRunStatus(std::string_view text) {
  return ValueOf<JobRunStatus>(kJobRunStatusTexts, text);
}
std::optional<CommandStatus> StringToCommandStatus(std::string_view text) {
  return ValueOf<CommandStatus>(kCommandStatusTexts, text);
}
std::optional<Locale> StringToLocale(std::string_view text) {
  return ValueOf<Locale>(kLocaleTexts, text);
}
std::optional<SnippetCategory> StringToSnippetCategory(std::string_view text) {
  return ValueOf<SnippetCategory>(kSnippetCategoryTexts, text);
}
std::optional<Command> StringToCommand(std::string_view text) {
  return ValueOf<Command>(kCommandTexts, text);
}
std::optional<EventName> StringToEventName(std::string_view text) {
  return ValueOf<EventName>(kEventNameTexts, text);
}

}  // namespace ostrel::service
