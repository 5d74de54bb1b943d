// An NDEF message in the system's own model (records of the ten payload
// kinds) and its JSON resource.
#ifndef OSTREL_NDEF_NDEF_H_
#define OSTREL_NDEF_NDEF_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "ndef/payload.h"
#include "ndef/record.h"

namespace ostrel::ndef {

struct NdefRecordResource;

// One record: its kind and its payload, which always has that kind. Copies
// are deep.
struct NdefRecord {
  NdefRecordPayloadType type = NdefRecordPayloadType::kUnknown;
  std::unique_ptr<NdefRecordPayload> data;

  NdefRecord() = default;
  // The kind is taken from the payload.
  explicit NdefRecord(std::unique_ptr<NdefRecordPayload> payload);
  template <typename Payload>
  static NdefRecord Of(Payload payload) {
    return NdefRecord(std::make_unique<Payload>(std::move(payload)));
  }
  NdefRecord(const NdefRecord& other);
  NdefRecord& operator=(const NdefRecord& other);
  NdefRecord(NdefRecord&&) = default;
  NdefRecord& operator=(NdefRecord&&) = default;

  NdefRecordResource ToResource() const;
  // The payload's text form; "" without a payload.
  std::string String() const;
  // The payload's NDEF record; an empty record without a payload.
  Record ToRecord() const;
};

struct NdefResource;

struct Ndef {
  bool read_only = false;
  std::vector<NdefRecord> message;

  NdefResource ToResource() const;
  // The records' text forms, one per line, no line end after the last.
  std::string String() const;
  // The NDEF records of the message, in order.
  Message ToMessage() const;
};

// {"type": kind name, "data": the kind's resource}. Copies are deep.
struct NdefRecordResource {
  std::string type;
  std::unique_ptr<NdefRecordPayloadResource> data;

  NdefRecordResource() = default;
  NdefRecordResource(std::string type,
                     std::unique_ptr<NdefRecordPayloadResource> data);
  NdefRecordResource(const NdefRecordResource& other);
  NdefRecordResource& operator=(const NdefRecordResource& other);
  NdefRecordResource(NdefRecordResource&&) = default;
  NdefRecordResource& operator=(NdefRecordResource&&) = default;

  // The model record; fails with the payload's conversion error.
  Result<NdefRecord> ToNdefRecord() const;
  // "data" is null when there is no payload resource.
  Json ToJson() const;

  // Decodes and validates one record resource from a parsed JSON value; the
  // first failed check gives its message. Every reader that meets a record
  // resource goes through this.
  static Result<NdefRecordResource> FromJson(const Json& json);
  // The same from JSON text; malformed text fails with the parser's message.
  // Never throws.
  static Result<NdefRecordResource> UnmarshalJson(std::string_view text);
};

// {"read_only": bool, "message": [record resources] or null when empty}.
struct NdefResource {
  bool read_only = false;
  std::vector<NdefRecordResource> message;

  // The whole message; the first record that fails ends the conversion.
  Result<Ndef> ToNdefRecord() const;
  Json ToJson() const;

  // A missing or null "message" gives no records; a record that fails to
  // decode fails the whole resource with its error. Never throws.
  static Result<NdefResource> FromJson(const Json& json);
  static Result<NdefResource> UnmarshalJson(std::string_view text);
};

// JSON text of a value that may hold invalid UTF-8 read from a tag: such
// bytes are replaced with U+FFFD. Never throws.
using ostrel::DumpJson;

}  // namespace ostrel::ndef

#endif  // OSTREL_NDEF_NDEF_H_
