// Record types built on the wire format: the Text and URI record types, the
// Smart Poster (a message nested in a record), media and external records,
// and the decoding of a record's payload by its TNF and type.
#ifndef OSTREL_NDEF_RTD_H_
#define OSTREL_NDEF_RTD_H_

#include <string>
#include <string_view>
#include <variant>

#include "base/bytes.h"
#include "base/result.h"
#include "ndef/record.h"

namespace ostrel::ndef {

inline constexpr std::string_view kTextType = "T";
inline constexpr std::string_view kUriType = "U";
inline constexpr std::string_view kSmartPosterType = "Sp";

// The URI prefix of an identifier code: "" for 0 and for codes above 35.
std::string_view UriPrefix(uint8_t code);
// The lowest code whose prefix begins `uri` literally, or 0.
uint8_t UriCodeFor(std::string_view uri);

// TNF 1 type "T": status byte (UTF-8, code length in the low six bits), the
// language code and the UTF-8 text. A code longer than 63 bytes is cut to 63.
Record NewTextRecord(std::string_view text, std::string_view language_code);
// TNF 1 type "U": identifier code, then the URI without that prefix.
Record NewUriRecord(std::string_view uri);
// TNF 2: the MIME type is the record type.
Record NewMediaRecord(std::string_view mime_type, Bytes payload);
// TNF 4: the external type name is the record type.
Record NewExternalRecord(std::string_view type, Bytes payload);
// TNF 1 type "Sp": the payload is the message of `records`. Fails when the
// nested records cannot be encoded.
Result<Record> NewSmartPosterRecord(const std::vector<Record>& records);

// Decoded payloads.
struct TextPayload {
  std::string language_code;
  std::string text;  // UTF-8; a UTF-16 payload is converted
  friend bool operator==(const TextPayload&, const TextPayload&) = default;
};
struct UriPayload {
  std::string uri;  // with its prefix expanded
  friend bool operator==(const UriPayload&, const UriPayload&) = default;
};
using DecodedPayload = std::variant<Bytes, TextPayload, UriPayload, Message>;

// Parses the Text record type. Fails on an empty payload, a language code
// that runs past the end, or a UTF-16 text of odd length. UTF-16 text follows
// its byte order mark (big-endian without one); unpaired surrogates become
// U+FFFD.
Result<TextPayload> DecodeTextPayload(ByteView payload);
// Parses the URI record type. Fails on an empty payload. Codes above 35 are
// reserved and read as no prefix.
Result<UriPayload> DecodeUriPayload(ByteView payload);

// Decodes a record's payload by TNF and type: well-known "T", "U" and "Sp"
// are parsed; everything else stays bytes.
Result<DecodedPayload> DecodePayload(const Record& record);

// The decoded payload as bytes: a byte payload as it is, the others encoded
// again.
Bytes PayloadBytes(const DecodedPayload& payload);

}  // namespace ostrel::ndef

#endif  // OSTREL_NDEF_RTD_H_
