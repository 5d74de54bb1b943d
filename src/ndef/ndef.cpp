/*
 * Moves NDEF messages between three forms: JSON resources, the model, and the records that are
 * written out. Incoming JSON is decoded and validated into resources, which convert to the model,
 * which in turn gives the NDEF records; the way back goes from the model through resources to
 * JSON. A record holds its payload behind a base pointer, so the kind-specific work is left to the
 * payload's virtual methods. Conversions that can fail return a Result, and the first failing
 * record ends the whole message.
 */
#include "ndef/ndef.h"

#include <utility>

#include "base/json.h"
#include "base/json_fields.h"

namespace ostrel::ndef {
namespace {

// The wording of errors in the fields of a message resource.
const JsonFieldStyle kMessageFieldStyle = {
    .type_name = JsonLibraryTypeName,
    .wrong_type = "Ndef message field '{key}' should be {want}, not {got}",
    .not_integer =
        "Ndef message field '{key}' should be {want}, not this "
        "number",
    .out_of_range =
        "Ndef message field '{key}' should be {want}, not this "
        "number",
    .string_name = "a string",
    .int_name = "an integer",
    .bool_name = "a boolean",
    .array_name = "an array",
};

// Fixes the JSON type for the two UnmarshalJson() functions, which pass its error on unchanged.
Result<Json> ParseJson(std::string_view text) {
  return ostrel::ParseJson<Json>(text);
}

}  // namespace

// `type` is declared before `data` and so is initialised first, while `payload` still holds the
// object; swapping the two members would ask a moved-from pointer for its kind.
NdefRecord::NdefRecord(std::unique_ptr<NdefRecordPayload> payload)
    : type(payload ? payload->Type() : NdefRecordPayloadType::kUnknown),
      data(std::move(payload)) {}

// A unique_ptr cannot be copied, so Clone() makes a second payload of the same concrete kind; a
// record without a payload copies as one.
NdefRecord::NdefRecord(const NdefRecord& other)
    : type(other.type), data(other.data ? other.data->Clone() : nullptr) {}

NdefRecord& NdefRecord::operator=(const NdefRecord& other) {
  if (this != &other) {
    type = other.type;
    data = other.data ? other.data->Clone() : nullptr;
  }
  return *this;
}

NdefRecordResource NdefRecord::ToResource() const {
  return NdefRecordResource(std::string(ToString(type)),
                            data ? data->ToResource() : nullptr);
}

std::string NdefRecord::String() const { return data ? data->String() : ""; }

Record NdefRecord::ToRecord() const {
  return data ? data->ToRecord() : Record{};
}

NdefResource Ndef::ToResource() const {
  NdefResource resource;
  resource.read_only = read_only;
  resource.message.reserve(message.size());
  for (const auto& record : message) {
    resource.message.push_back(record.ToResource());
  }
  return resource;
}

std::string Ndef::String() const {
  std::string out;
  // The separator goes before each record but the first, so texts "a", "" and "b" give "a\n\nb":
  // an empty text still takes its line.
  for (size_t i = 0; i < message.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(message[i].String());
  }
  return out;
}

Message Ndef::ToMessage() const {
  Message out;
  out.records.reserve(message.size());
  for (const auto& record : message) out.records.push_back(record.ToRecord());
  return out;
}

NdefRecordResource::NdefRecordResource(
    std::string type, std::unique_ptr<NdefRecordPayloadResource> data)
    : type(std::move(type)), data(std::move(data)) {}

NdefRecordResource::NdefRecordResource(const NdefRecordResource& other)
    : type(other.type), data(other.data ? other.data->Clone() : nullptr) {}

NdefRecordResource& NdefRecordResource::operator=(
    const NdefRecordResource& other) {
  if (this != &other) {
    type = other.type;
    data = other.data ? other.data->Clone() : nullptr;
  }
  return *this;
}

// Does no validation of its own: FromJson() has done that for decoded resources, and one built in
// code is converted as it stands. A kind name that is not recognised becomes kUnknown instead of
// an error.
Result<NdefRecord> NdefRecordResource::ToNdefRecord() const {
  if (!data) return Fail("Ndef record  should have 'data' field");
  auto payload = data->ToPayload();
  if (!payload) return Fail(payload.error());
  NdefRecord record;
  record.type = StringToNdefRecordPayloadType(type).value_or(
      NdefRecordPayloadType::kUnknown);
  record.data = std::move(*payload);
  return record;
}

Json NdefRecordResource::ToJson() const {
  Json json = Json::object();
  json["type"] = type;
  json["data"] = data ? data->ToJson() : Json(nullptr);
  return json;
}

Result<NdefRecordResource> NdefRecordResource::FromJson(const Json& json) {
  if (!json.is_object()) {
    return Fail("Ndef record should be a JSON object, not {}",
                json.type_name());
  }
  auto type_it = json.find("type");
  if (type_it == json.end() || !type_it->is_string()) {
    return Fail("Ndef record should have 'type' field");
  }
  // A reference into `json`, which outlives this call; the text is copied when the resource is
  // built.
  const std::string& type_text = type_it->get_ref<const std::string&>();
  // The kind has to be known before "data" is read, because it decides which fields are looked for
  // there.
  auto type = StringToNdefRecordPayloadType(type_text);
  if (!type) return Fail("Ndef record have not valid type");
  auto data_it = json.find("data");
  if (data_it == json.end()) {
    return Fail("Ndef record  should have 'data' field");
  }
  auto data = PayloadResourceFromJson(*type, *data_it);
  if (!data) return Fail(data.error());
  // Decoding accepts missing fields, so this is the step that refuses a record whose required
  // values are empty.
  if (auto status = (*data)->Validate(); !status) return Fail(status.error());
  return NdefRecordResource(type_text, std::move(*data));
}

Result<NdefRecordResource> NdefRecordResource::UnmarshalJson(
    std::string_view text) {
  auto json = ParseJson(text);
  if (!json) return Fail(json.error());
  return FromJson(*json);
}

Result<Ndef> NdefResource::ToNdefRecord() const {
  Ndef ndef;
  ndef.read_only = read_only;
  ndef.message.reserve(message.size());
  for (const auto& resource : message) {
    auto record = resource.ToNdefRecord();
    if (!record) return Fail(record.error());
    ndef.message.push_back(std::move(*record));
  }
  return ndef;
}

Json NdefResource::ToJson() const {
  Json json = Json::object();
  json["read_only"] = read_only;
  // An empty list is written as null, which FromJson() reads back as no records.
  if (message.empty()) {
    json["message"] = nullptr;
  } else {
    Json records = Json::array();
    for (const auto& record : message) records.push_back(record.ToJson());
    json["message"] = std::move(records);
  }
  return json;
}

Result<NdefResource> NdefResource::FromJson(const Json& json) {
  if (!json.is_object()) {
    return Fail("Ndef message should be a JSON object, not {}",
                json.type_name());
  }
  JsonFieldReader fields(json, kMessageFieldStyle);
  NdefResource resource;
  if (Status s = fields.Bool("read_only", resource.read_only); !s) {
    return Fail(s.error());
  }
  Result<const Json*> records = fields.Array("message");
  if (!records) return Fail(records.error());
  // A null pointer stands for an absent or null "message" and leaves the list empty; a value of
  // another type has already failed above.
  if (*records != nullptr) {
    for (const auto& item : **records) {
      auto record = NdefRecordResource::FromJson(item);
      if (!record) return Fail(record.error());
      resource.message.push_back(std::move(*record));
    }
  }
  return resource;
}

Result<NdefResource> NdefResource::UnmarshalJson(std::string_view text) {
  auto json = ParseJson(text);
  if (!json) return Fail(json.error());
  return FromJson(*json);
}

}  // namespace ostrel::ndef
