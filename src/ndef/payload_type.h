// The ten payload kinds of a record, the ways a MIME payload is carried, the
// names of the type name formats, and the language tables of text records.
#ifndef OSTREL_NDEF_PAYLOAD_TYPE_H_
#define OSTREL_NDEF_PAYLOAD_TYPE_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/print.h"

namespace ostrel::ndef {

enum class NdefRecordPayloadType : int {
  kUnknown = 0,
  kRaw = 1,
  kUrl = 2,
  kText = 3,
  kUri = 4,
  kVcard = 5,
  kMime = 6,
  kPhone = 7,
  kGeo = 8,
  kAar = 9,
  kPoster = 10,
};

// "raw", "url" ... "poster"; "unknown" for any other value.
std::string_view ToString(NdefRecordPayloadType type);
// Accepts the ten kind names exactly (not "unknown"); nullopt otherwise.
std::optional<NdefRecordPayloadType> StringToNdefRecordPayloadType(
    std::string_view text);

enum class MimeFormat : int {
  kUnknown = 0,
  kAscii = 1,
  kHex = 2,
};

// "ascii", "hex"; "unknown" for any other value.
std::string_view ToString(MimeFormat format);
// Exactly "ascii" or "hex"; kUnknown for anything else.
MimeFormat StringToMimeFormat(std::string_view text);

// "Empty", "Well-Known", "MIME media-type", "Absolute URI", "External",
// "Unknown", "Unchanged", "Reserved" for 0 to 7; "" otherwise.
std::string_view TnfToString(int tnf);

// Language name to code ("Russian" -> "ru"); "en" for names not in the table.
std::string_view LangToCode(std::string_view name);
// Code to language name ("ru" -> "Russian"); "English" for other codes,
// tagged ones such as "en-US" included.
std::string_view CodeToLang(std::string_view code);

// Where the "decode error: ..." line of a failed Base64 conversion goes;
// standard output unless replaced (tests replace it).
void SetDecodeErrorOutput(PrintFunc output);
void PrintDecodeError(std::string_view error);

}  // namespace ostrel::ndef

#endif  // OSTREL_NDEF_PAYLOAD_TYPE_H_
