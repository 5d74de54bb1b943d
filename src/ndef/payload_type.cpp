/*
 * Turns payload kinds, MIME formats, TNF values and text languages into names and looks names up
 * again, using constant tables. The tables for kinds, formats and TNFs are indexed by the numeric
 * value, so their order has to change together with the numbers in the header. The returned views
 * point at string literals and stay valid for the whole run. Decode errors go to a replaceable
 * output function, whose access is guarded by a mutex.
 */
#include "ndef/payload_type.h"

#include <fmt/format.h>

#include <array>
#include <mutex>
#include <utility>

namespace ostrel::ndef {
namespace {

constexpr std::array<std::string_view, 11> kPayloadTypeNames = {
    "unknown", "raw",   "url", "text", "uri",    "vcard",
    "mime",    "phone", "geo", "aar",  "poster",
};

constexpr std::array<std::string_view, 3> kMimeFormatNames = {"unknown",
                                                              "ascii", "hex"};

constexpr std::array<std::string_view, 8> kTnfNames = {
    "Empty",    "Well-Known", "MIME media-type", "Absolute URI",
    "External", "Unknown",    "Unchanged",       "Reserved",
};

struct Language {
  std::string_view name;
  std::string_view code;
};

// Searched from the front with exact, case-sensitive comparison. Names and codes are each unique
// here, so a listed pair converts both ways without loss.
constexpr std::array<Language, 19> kLanguages = {{
    {"Arabic", "ar"},  {"Bengali", "bn"},    {"Chinese", "zh"},
    {"Danish", "da"},  {"Dutch", "nl"},      {"English", "en"},
    {"Finnish", "fi"}, {"French", "fr"},     {"German", "de"},
    {"Greek", "el"},   {"Hebrew", "he"},     {"Hindi", "hi"},
    {"Irish", "ga"},   {"Italian", "it"},    {"Japanese", "ja"},
    {"Latin", "la"},   {"Portuguese", "pt"}, {"Russian", "ru"},
    {"Spanish", "es"},
}};

std::mutex output_mutex;
// The static is built on the first call, so it is ready even during start-up. Callers hold
// output_mutex while they use the reference.
PrintFunc& DecodeErrorOutput() {
  static PrintFunc output = StandardOut;
  return output;
}

}  // namespace

std::string_view ToString(NdefRecordPayloadType type) {
  const int value = static_cast<int>(type);
  if (value < 1 || value >= static_cast<int>(kPayloadTypeNames.size())) {
    return kPayloadTypeNames[0];
  }
  return kPayloadTypeNames[value];
}

std::optional<NdefRecordPayloadType> StringToNdefRecordPayloadType(
    std::string_view text) {
  // Starts at 1 so that the text "unknown" gives nullopt instead of kUnknown.
  for (size_t i = 1; i < kPayloadTypeNames.size(); ++i) {
    if (kPayloadTypeNames[i] == text) {
      return static_cast<NdefRecordPayloadType>(i);
    }
  }
  return std::nullopt;
}

std::string_view ToString(MimeFormat format) {
  const int value = static_cast<int>(format);
  if (value < 1 || value >= static_cast<int>(kMimeFormatNames.size())) {
    return kMimeFormatNames[0];
  }
  return kMimeFormatNames[value];
}

MimeFormat StringToMimeFormat(std::string_view text) {
  if (text == "ascii") return MimeFormat::kAscii;
  if (text == "hex") return MimeFormat::kHex;
  return MimeFormat::kUnknown;
}

std::string_view TnfToString(int tnf) {
  if (tnf < 0 || tnf >= static_cast<int>(kTnfNames.size())) return "";
  return kTnfNames[tnf];
}

std::string_view LangToCode(std::string_view name) {
  for (const auto& language : kLanguages) {
    if (language.name == name) return language.code;
  }
  return "en";
}

std::string_view CodeToLang(std::string_view code) {
  for (const auto& language : kLanguages) {
    if (language.code == code) return language.name;
  }
  return "English";
}

void SetDecodeErrorOutput(PrintFunc output) {
  std::lock_guard lock(output_mutex);
  DecodeErrorOutput() = std::move(output);
}

void PrintDecodeError(std::string_view error) {
  PrintFunc output;
  {
    // Copies the function under the lock and calls it after release, so an output that itself
    // calls SetDecodeErrorOutput does not deadlock.
    std::lock_guard lock(output_mutex);
    output = DecodeErrorOutput();
  }
  if (output) output(fmt::format("decode error: {}\n", error));
}

}  // namespace ostrel::ndef
