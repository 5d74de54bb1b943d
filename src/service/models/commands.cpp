/*
 * Converts the parameters and outputs of job step commands between three forms: JSON, resources
 * with text fields, and records with real bytes and enums. Incoming parameters pass
 * DecodeCommandParams, which picks the resource type by command, and then ToParams, which decodes
 * the fields. The way out runs through ToResource and ToJson. A missing mandatory field thus shows
 * in the first step and a bad encoding in the second. Outputs have the same pair of conversions,
 * with ToOutput as the way back.
 */
#include "service/models/commands.h"

#include "base/base64.h"
#include "service/models/debug.h"
#include "service/models/ndef_template.h"

namespace ostrel::service {

namespace {

// A tag password goes one way only: it is taken from a job's step and written
// to the tag, but every JSON that leaves the service (API answers, WebSocket
// events, the event store, debug lines) shows it empty.
constexpr char kHiddenPassword[] = "";

// Decodes a Base64 field of a resource. On failure writes `debug_text` and
// the decoder's error to the debug output and fails with `error_text`.
Result<Bytes> DecodeField(const std::string& text, std::string_view debug_text,
                          std::string_view error_text) {
  // One failure gives two texts: the decoder's detail goes to the debug output, while the caller
  // gets the fixed `error_text`.
  Result<Bytes> bytes = Base64Decode(text);
  if (!bytes) {
    DebugPrint("{} {}\n", debug_text, bytes.error().message());
    return Fail("{}", error_text);
  }
  return bytes;
}

OrderedJson OneKey(const char* key, const std::string& value) {
  OrderedJson json = OrderedJson::object();
  json[key] = value;
  return json;
}

// Reads one text key of a parameters object (or null) and checks that it is
// not empty.
Result<std::string> ReadRequired(const nlohmann::json& params,
                                 std::string_view key,
                                 std::string_view empty_message) {
  // Starts empty and stays so when `params` is null, so absent parameters end in the same
  // `empty_message` as an empty text.
  std::string value;
  if (params.is_object()) {
    // A read error is passed on unchanged and comes before the emptiness check.
    if (Status s = ReadString(params, key, value); !s) return Fail(s.error());
  }
  if (value.empty()) return Fail("{}", empty_message);
  return value;
}

// Makes the resource of a command with one mandatory text. `Resource` must be constructible from a
// string and derive from CommandParamsResource, to which the returned pointer converts. The text
// is checked for presence, not for its encoding.
template <typename Resource>
Result<CommandParamsResourcePtr> Required(const nlohmann::json& params,
                                          std::string_view key,
                                          std::string_view empty_message) {
  Result<std::string> value = ReadRequired(params, key, empty_message);
  if (!value) return Fail(value.error());
  return std::make_shared<const Resource>(std::move(*value));
}

// Reads the records and the two flags of a write command. Records stay resources here; whether
// they are templates or finished records matters later, in ToParams.
Result<CommandParamsResourcePtr> DecodeWriteNdef(const nlohmann::json& params) {
  std::vector<ndef::NdefRecordResource> records;
  Result<const nlohmann::json*> message =
      JsonFieldReader(params, kRequestFieldStyle).Array("message");
  if (!message) return Fail(message.error());
  // A null pointer stands for no array to read; the record list then stays empty, which isn't an
  // error here.
  if (*message != nullptr) {
    // The first star unwraps the Result, the second the pointer. One bad record fails the whole
    // message.
    for (const nlohmann::json& element : **message) {
      Result<ndef::NdefRecordResource> record =
          ndef::NdefRecordResource::FromJson(ndef::Json(element));
      if (!record) return Fail(record.error());
      records.push_back(std::move(*record));
    }
  }
  JsonFieldReader fields(params, kRequestFieldStyle);
  bool is_template = false;
  bool verify = false;
  // Null parameters get this far, so the flags are looked up only in an object; otherwise both
  // keep false.
  if (params.is_object()) {
    if (Status s = fields.Bool("template", is_template); !s) {
      return Fail(s.error());
    }
    if (Status s = fields.Bool("verify", verify); !s) return Fail(s.error());
  }
  return std::make_shared<const WriteNdefParamsResource>(std::move(records),
                                                         is_template, verify);
}

Result<CommandParamsResourcePtr> DecodeFormatDefault(
    const nlohmann::json& params) {
  // Null parameters are accepted and mean no verification.
  bool verify = false;
  if (params.is_object()) {
    JsonFieldReader fields(params, kRequestFieldStyle);
    if (Status s = fields.Bool("verify", verify); !s) return Fail(s.error());
  }
  return std::make_shared<const FormatDefaultParamsResource>(verify);
}

}  // namespace

// Checks the shape of the parameters and picks the resource type. Field contents aren't decoded: a
// locale that StringToLocale doesn't know passes here and fails later in
// SetLocaleParamsResource::ToParams.
Result<CommandParamsResourcePtr> DecodeCommandParams(
    Command command, const nlohmann::json& params) {
  // Runs before the switch, so it also applies to commands that ignore their parameters.
  if (Status s = CheckObjectOrNull(params, "command parameters"); !s) {
    return Fail(s.error());
  }
  switch (command) {
    // Commands without parameters build their resource at once; keys found in `params` are
    // ignored.
    case Command::kGetTags:
      return std::make_shared<const GetTagsParamsResource>();
    case Command::kTransmitAdapter:
      return Required<TransmitAdapterParamsResource>(
          params, "tx_bytes",
          "Command 'transmit_adapter'should have not empty 'tx_bytes' param");
    case Command::kTransmitTag:
      return Required<TransmitTagParamsResource>(
          params, "tx_bytes",
          "Command 'transmit_tag'should have not empty 'tx_bytes' param");
    case Command::kWriteNdef:
      return DecodeWriteNdef(params);
    case Command::kReadNdef:
      return std::make_shared<const ReadNdefParamsResource>();
    case Command::kFormatDefault:
      return DecodeFormatDefault(params);
    case Command::kLockPermanent:
      return std::make_shared<const LockPermanentParamsResource>();
    case Command::kSetPassword:
      return Required<SetPasswordParamsResource>(
          params, "password",
          "Command 'set_pasword' should have not empty 'password' param");
    case Command::kRemovePassword:
      return std::make_shared<const RemovePasswordParamsResource>();
    case Command::kAuthPassword:
      return Required<AuthPasswordParamsResource>(
          params, "password",
          "Command 'auth_password' should have not empty 'password' param");
    case Command::kGetDump:
      return std::make_shared<const GetDumpParamsResource>();
    case Command::kCheckSignature:
      return std::make_shared<const CheckSignatureParamsResource>();
    case Command::kSetLocale:
      return Required<SetLocaleParamsResource>(
          params, "locale",
          "Command 'set_locale' should have not empty 'locale' param");
    // A command value with no case above leaves the switch and fails below.
    default:
      break;
  }
  return Fail("Job step have not valid command name");
}

// Parameters.

CommandParamsResourcePtr TransmitAdapterParams::ToResource() const {
  // Bytes travel as Base64 text in the resource: 60 00 04 (hex) becomes "YAAE".
  return std::make_shared<const TransmitAdapterParamsResource>(
      Base64Encode(tx_bytes));
}

Result<CommandParamsPtr> TransmitAdapterParamsResource::ToParams() const {
  Result<Bytes> bytes =
      DecodeField(tx_bytes, "Transmit adapter command params decode error:",
                  "Could not decode tx_bytes. It should be base64 encoded");
  if (!bytes) return Fail(bytes.error());
  return std::make_shared<const TransmitAdapterParams>(std::move(*bytes));
}

OrderedJson TransmitAdapterParamsResource::ToJson() const {
  return OneKey("tx_bytes", tx_bytes);
}

CommandParamsResourcePtr TransmitTagParams::ToResource() const {
  return std::make_shared<const TransmitTagParamsResource>(
      Base64Encode(tx_bytes));
}

Result<CommandParamsPtr> TransmitTagParamsResource::ToParams() const {
  // The debug text differs from the adapter command's, which tells the two apart in the debug
  // output, while the returned error is the same for both.
  Result<Bytes> bytes =
      DecodeField(tx_bytes, "Transmit tag command params decode error:",
                  "Could not decode tx_bytes. It should be base64 encoded");
  if (!bytes) return Fail(bytes.error());
  return std::make_shared<const TransmitTagParams>(std::move(*bytes));
}

OrderedJson TransmitTagParamsResource::ToJson() const {
  return OneKey("tx_bytes", tx_bytes);
}

CommandParamsResourcePtr SetPasswordParams::ToResource() const {
  // The resource holds the real password in Base64; it is ToJson that withholds it.
  return std::make_shared<const SetPasswordParamsResource>(
      Base64Encode(password));
}

// Works from the resource's member. A resource rebuilt from ToJson's output would not carry the
// password, so the object itself has to be passed on.
Result<CommandParamsPtr> SetPasswordParamsResource::ToParams() const {
  Result<Bytes> bytes =
      DecodeField(password, "Set password command params decode error:",
                  "Could not decode password. It should be base64 encoded");
  if (!bytes) return Fail(bytes.error());
  return std::make_shared<const SetPasswordParams>(std::move(*bytes));
}

OrderedJson SetPasswordParamsResource::ToJson() const {
  // Writes the constant in place of the member, so the key stays present while the value is
  // withheld.
  return OneKey("password", kHiddenPassword);
}

CommandParamsResourcePtr AuthPasswordParams::ToResource() const {
  return std::make_shared<const AuthPasswordParamsResource>(
      Base64Encode(password));
}

Result<CommandParamsPtr> AuthPasswordParamsResource::ToParams() const {
  Result<Bytes> bytes =
      DecodeField(password, "Auth password command params decode error:",
                  "Could not decode password. It should be base64 encoded");
  if (!bytes) return Fail(bytes.error());
  return std::make_shared<const AuthPasswordParams>(std::move(*bytes));
}

OrderedJson AuthPasswordParamsResource::ToJson() const {
  // Must stay in step with SetPasswordParamsResource::ToJson: both commands carry a tag password.
  return OneKey("password", kHiddenPassword);
}

CommandParamsResourcePtr WriteNdefParams::ToResource() const {
  // Templates are held as resources already, so they are copied as they are; finished records have
  // to be converted one by one.
  if (is_template) {
    return std::make_shared<const WriteNdefParamsResource>(templates, true,
                                                           verify);
  }
  std::vector<ndef::NdefRecordResource> records;
  records.reserve(message.size());
  for (const ndef::NdefRecord& record : message) {
    records.push_back(record.ToResource());
  }
  return std::make_shared<const WriteNdefParamsResource>(std::move(records),
                                                         false, verify);
}

// Splits on the flag: templates are checked but kept as resources, finished records are converted.
// The element type of the vector handed to WriteNdefParams tells its constructors apart, so no
// flag is passed.
Result<CommandParamsPtr> WriteNdefParamsResource::ToParams() const {
  if (is_template) {
    // Checked now, so a faulty template is refused when the parameters are built and not first
    // when it is filled in.
    if (Status checked = CheckRecordTemplates(message); !checked) {
      // Puts the checker's message behind "Template: ", so the caller sees which form failed.
      return Fail(checked.error().Wrap("Template: {}"));
    }
    return std::make_shared<const WriteNdefParams>(message, verify);
  }
  std::vector<ndef::NdefRecord> records;
  records.reserve(message.size());
  for (const ndef::NdefRecordResource& resource : message) {
    Result<ndef::NdefRecord> record = resource.ToNdefRecord();
    // The first record that doesn't convert fails the call; no partial message is returned.
    if (!record) return Fail(record.error());
    records.push_back(std::move(*record));
  }
  return std::make_shared<const WriteNdefParams>(std::move(records), verify);
}

OrderedJson WriteNdefParamsResource::ToJson() const {
  OrderedJson json = OrderedJson::object();
  // An empty message is written as null, not as [].
  json["message"] = ArrayOrNull(
      message,
      [](const ndef::NdefRecordResource& record) { return record.ToJson(); });
  // The flags are written when true and left out otherwise. DecodeWriteNdef starts both at false,
  // so a left-out key reads back the same.
  if (is_template) json["template"] = true;
  if (verify) json["verify"] = true;
  return json;
}

CommandParamsResourcePtr FormatDefaultParams::ToResource() const {
  return std::make_shared<const FormatDefaultParamsResource>(verify);
}

Result<CommandParamsPtr> FormatDefaultParamsResource::ToParams() const {
  // Nothing needs decoding, so no error is returned; the Result is there for the shared interface.
  return std::make_shared<const FormatDefaultParams>(verify);
}

OrderedJson FormatDefaultParamsResource::ToJson() const {
  OrderedJson json = OrderedJson::object();
  // Without verification the object is empty, {}, and not null.
  if (verify) json["verify"] = true;
  return json;
}

CommandParamsResourcePtr SetLocaleParams::ToResource() const {
  // The enum goes out as its text, the form StringToLocale reads back.
  return std::make_shared<const SetLocaleParamsResource>(
      std::string(ToString(locale)));
}

Result<CommandParamsPtr> SetLocaleParamsResource::ToParams() const {
  // Holds nothing for a text that names no locale; DecodeCommandParams has ruled out an empty
  // text, but not an unknown one.
  std::optional<Locale> value = StringToLocale(locale);
  if (!value) return Fail("Not valid locale. Should be 'en' or 'ru'");
  return std::make_shared<const SetLocaleParams>(*value);
}

OrderedJson SetLocaleParamsResource::ToJson() const {
  return OneKey("locale", locale);
}

// Outputs.

CommandOutputResourcePtr CheckSignatureOutput::ToResource() const {
  return std::make_shared<const CheckSignatureOutputResource>(
      valid, Base64Encode(signature));
}

Result<CommandOutputPtr> CheckSignatureOutputResource::ToOutput() const {
  // An undecodable signature fails the conversion even when `valid` is true.
  Result<Bytes> bytes =
      DecodeField(signature, "Check signature output decode error:",
                  "Could not decode signature. It should be base64 encoded");
  if (!bytes) return Fail(bytes.error());
  return std::make_shared<const CheckSignatureOutput>(valid, std::move(*bytes));
}

OrderedJson CheckSignatureOutputResource::ToJson() const {
  OrderedJson json = OrderedJson::object();
  json["valid"] = valid;
  json["signature"] = signature;
  return json;
}

CommandOutputResourcePtr GetTagsOutput::ToResource() const {
  std::vector<TagResource> resources;
  resources.reserve(tags.size());
  for (const Tag& tag : tags) resources.push_back(tag.ToResource());
  return std::make_shared<const GetTagsOutputResource>(std::move(resources));
}

Result<CommandOutputPtr> GetTagsOutputResource::ToOutput() const {
  std::vector<Tag> result;
  result.reserve(tags.size());
  for (const TagResource& resource : tags) {
    Result<Tag> tag = resource.ToTag();
    // One tag that fails to convert discards those already collected.
    if (!tag) return Fail(tag.error());
    result.push_back(std::move(*tag));
  }
  return std::make_shared<const GetTagsOutput>(std::move(result));
}

OrderedJson GetTagsOutputResource::ToJson() const {
  OrderedJson json = OrderedJson::object();
  // An empty tag list is written as null, not as [].
  json["tags"] =
      ArrayOrNull(tags, [](const TagResource& tag) { return tag.ToJson(); });
  return json;
}

CommandOutputResourcePtr ReadNdefOutput::ToResource() const {
  return std::make_shared<const ReadNdefOutputResource>(ndef.ToResource());
}

Result<CommandOutputPtr> ReadNdefOutputResource::ToOutput() const {
  // Despite its name the call yields a whole ndef::Ndef; its error is passed on unchanged.
  Result<ndef::Ndef> message = ndef.ToNdefRecord();
  if (!message) return Fail(message.error());
  return std::make_shared<const ReadNdefOutput>(std::move(*message));
}

OrderedJson ReadNdefOutputResource::ToJson() const {
  OrderedJson json = OrderedJson::object();
  json["ndef"] = ndef.ToJson();
  return json;
}

CommandOutputResourcePtr TransmitAdapterOutput::ToResource() const {
  // `rx_bytes` uses the same Base64 form as the `tx_bytes` parameter.
  return std::make_shared<const TransmitAdapterOutputResource>(
      Base64Encode(rx_bytes));
}

Result<CommandOutputPtr> TransmitAdapterOutputResource::ToOutput() const {
  Result<Bytes> bytes =
      DecodeField(rx_bytes, "Transmit adapter output params decode error:",
                  "Could not decode rx_bytes. It should be base64 encoded");
  if (!bytes) return Fail(bytes.error());
  return std::make_shared<const TransmitAdapterOutput>(std::move(*bytes));
}

OrderedJson TransmitAdapterOutputResource::ToJson() const {
  return OneKey("rx_bytes", rx_bytes);
}

CommandOutputResourcePtr TransmitTagOutput::ToResource() const {
  return std::make_shared<const TransmitTagOutputResource>(
      Base64Encode(rx_bytes));
}

Result<CommandOutputPtr> TransmitTagOutputResource::ToOutput() const {
  Result<Bytes> bytes =
      DecodeField(rx_bytes, "Transmit tag output params decode error:",
                  "Could not decode rx_bytes. It should be base64 encoded");
  if (!bytes) return Fail(bytes.error());
  return std::make_shared<const TransmitTagOutput>(std::move(*bytes));
}

OrderedJson TransmitTagOutputResource::ToJson() const {
  return OneKey("rx_bytes", rx_bytes);
}

CommandOutputResourcePtr AuthPasswordOutput::ToResource() const {
  // `ack` is raw bytes in the output and Base64 text in the resource, under the same name.
  return std::make_shared<const AuthPasswordOutputResource>(Base64Encode(ack));
}

Result<CommandOutputPtr> AuthPasswordOutputResource::ToOutput() const {
  Result<Bytes> bytes =
      DecodeField(ack, "Auth password output params decode error:",
                  "Could not decode ack. It should be base64 encoded");
  if (!bytes) return Fail(bytes.error());
  return std::make_shared<const AuthPasswordOutput>(std::move(*bytes));
}

OrderedJson AuthPasswordOutputResource::ToJson() const {
  // Unlike the password in the parameters, the ack is written out as it is.
  return OneKey("ack", ack);
}

CommandOutputResourcePtr GetDumpOutput::ToResource() const {
  std::vector<PageDumpResource> resources;
  resources.reserve(memory_dump.size());
  // Pages are converted in order, so a page keeps its index in the resource.
  for (const PageDump& page : memory_dump) {
    resources.push_back(page.ToResource());
  }
  return std::make_shared<const GetDumpOutputResource>(std::move(resources));
}

Result<CommandOutputPtr> GetDumpOutputResource::ToOutput() const {
  std::vector<PageDump> pages;
  pages.reserve(memory_dump.size());
  for (const PageDumpResource& page : memory_dump) {
    // ToPageDump's result is used as a plain page, not a Result, so this loop has no failure path,
    // unlike the one over tags.
    pages.push_back(page.ToPageDump());
  }
  return std::make_shared<const GetDumpOutput>(std::move(pages));
}

OrderedJson GetDumpOutputResource::ToJson() const {
  OrderedJson json = OrderedJson::object();
  // A dump without pages is written as null.
  json["memory_dump"] = ArrayOrNull(
      memory_dump, [](const PageDumpResource& page) { return page.ToJson(); });
  return json;
}

}  // namespace ostrel::service
