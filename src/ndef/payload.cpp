/*
 * Implements the payload kinds of an NDEF record, each as a pair: a model that can be encoded into
 * a record, and a resource that mirrors it in JSON. PayloadResourceFromJson() picks the resource
 * for a kind and fills it from the "data" object, Validate() checks the required values, and
 * ToPayload() builds the model; ToResource() and ToJson() lead back. Decoding and validation are
 * separate steps, so a freshly decoded resource may still lack required values. Binary content
 * travels through JSON as Base64, and encoding is left to the record constructors.
 */
#include "ndef/payload.h"

#include <fmt/format.h>

#include <utility>

#include "base/base64.h"
#include "base/json_fields.h"
#include "ndef/replace.h"
#include "ndef/rtd.h"

namespace ostrel::ndef {
namespace {

constexpr std::string_view kVcardMimeType = "text/vcard";
// The external record type by which Android recognises an application record; its payload is the
// package name.
constexpr std::string_view kAarType = "android.com:pkg";

// Copies the characters byte for byte, with no terminator and no change of encoding.
Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The wording of errors in the fields of a record's "data" object.
const JsonFieldStyle kDataFieldStyle = {
    .type_name = JsonLibraryTypeName,
    .wrong_type = "Ndef record data field '{key}' should be {want}, not {got}",
    .not_integer =
        "Ndef record data field '{key}' should be {want}, not this number",
    .out_of_range =
        "Ndef record data field '{key}' should be {want}, not this number",
    .string_name = "a string",
    .int_name = "an integer",
    .bool_name = "a boolean",
    .array_name = "an array",
};

// Reads the fields of one "data" object. A null data or a missing or null key
// leaves the field as it is.
class FieldReader {
 public:
  // Keeps a reference to `data`, so the JSON value has to outlive the reader. Check() comes before
  // the field reads, because it is what turns away a value such as an array or a number.
  explicit FieldReader(const Json& data)
      : data_(data), fields_(data, kDataFieldStyle) {}

  // Null passes as if it were an object without keys. The fields then keep their defaults, and a
  // required one that is empty is refused later by Validate().
  Status Check() const {
    if (data_.is_null() || data_.is_object()) return Ok();
    return Fail("Ndef record data should be a JSON object, not {}",
                data_.type_name());
  }

  Status String(const char* key, std::string& out) const {
    return fields_.String(key, out);
  }

  Status Integer(const char* key, int64_t& out) const {
    return fields_.Int(key, out);
  }

 private:
  const Json& data_;
  JsonFieldReader<Json> fields_;
};

// Moves a concrete resource to the heap and returns it by its base pointer, the form in which
// records hold it.
template <typename Resource>
std::unique_ptr<NdefRecordPayloadResource> Boxed(Resource resource) {
  return std::make_unique<Resource>(std::move(resource));
}

// The counterpart of Boxed() for models. The base pointer is built explicitly because the Result
// holds a pointer to the base, not to Model.
template <typename Model>
Result<std::unique_ptr<NdefRecordPayload>> BoxedPayload(Model model) {
  return std::unique_ptr<NdefRecordPayload>(
      std::make_unique<Model>(std::move(model)));
}

// Reads string fields given as (key, member) pairs, in order.
template <typename Resource, typename... Fields>
Result<std::unique_ptr<NdefRecordPayloadResource>> ReadStrings(
    const Json& data, Fields... fields) {
  FieldReader reader(data);
  if (auto status = reader.Check(); !status) return Fail(status.error());
  Resource resource;
  // The fold below runs left to right. Once `status` is a failure the conditional hands it on
  // without calling the reader, so the first bad key in argument order gives the error and later
  // keys are not read.
  Status status = Ok();
  ((status =
        status ? reader.String(fields.first, resource.*fields.second) : status),
   ...);
  if (!status) return Fail(status.error());
  return Boxed(std::move(resource));
}

// Callers name Resource explicitly because a member inherited from a base, as in the vcard
// resource, has a pointer type that names the base; the parameter converts it to the derived type
// that ReadStrings() applies.
template <typename Resource>
std::pair<const char*, std::string Resource::*> F(
    const char* key, std::string Resource::*member) {
  return {key, member};
}

// The message goes in as an argument to "{}", so braces inside it would not be taken for format
// fields.
Status RequireNotEmpty(const std::string& value, std::string_view message) {
  if (value.empty()) return Fail("{}", message);
  return Ok();
}

}  // namespace

// raw

std::string NdefRecordPayloadRaw::String() const {
  // Shows the TNF name, the type and the bytes in hex; the id is left out of this text.
  return fmt::format("{}, {}, {}", TnfToString(tnf), type, HexSpaced(payload));
}

Record NdefRecordPayloadRaw::ToRecord() const {
  return NewRecord(tnf, type, id, payload);
}

std::unique_ptr<NdefRecordPayloadResource> NdefRecordPayloadRaw::ToResource()
    const {
  NdefRecordPayloadRawResource resource;
  resource.tnf = tnf;
  resource.type = type;
  resource.id = id;
  // The payload may be any bytes, which a JSON string cannot carry directly, so it is written as
  // Base64 and decoded again by ToPayload().
  resource.payload = Base64Encode(payload);
  return Boxed(std::move(resource));
}

Result<std::unique_ptr<NdefRecordPayload>>
NdefRecordPayloadRawResource::ToPayload() const {
  // Validate() does not look at the encoding, so bad Base64 first shows up here. The decoder's own
  // message is handed to PrintDecodeError(), while the caller gets a fixed text.
  auto bytes = Base64Decode(payload);
  if (!bytes) {
    PrintDecodeError(bytes.error().message());
    return Fail("Could not decode payload. It should be base64 encoded");
  }
  NdefRecordPayloadRaw model;
  // A decoded resource holds 0 to 6; anything else cannot be a TNF and is
  // kept out of range so that encoding refuses it.
  model.tnf = tnf >= 0 && tnf <= 7 ? static_cast<int>(tnf) : -1;
  model.type = type;
  model.id = id;
  model.payload = std::move(*bytes);
  return BoxedPayload(std::move(model));
}

Json NdefRecordPayloadRawResource::ToJson() const {
  Json json = Json::object();
  json["tnf"] = tnf;
  json["type"] = type;
  json["id"] = id;
  json["payload"] = payload;
  return json;
}

Status NdefRecordPayloadRawResource::Validate() const {
  // TNF is a three-bit field in NDEF and its value 7 is reserved, which leaves 0 to 6.
  if (tnf < 0 || tnf > 6) {
    return Fail(
        "Tnf field of Raw type record should have value from '0' to '6'");
  }
  // TNF 0 marks an empty record, so it alone may come without a payload: tnf 0 with "" passes, tnf
  // 1 with "" fails.
  if (tnf != 0 && payload.empty()) {
    return Fail("Payload field of Raw type record should be not empty");
  }
  return Ok();
}

// url

std::string NdefRecordPayloadUrl::String() const { return url; }
// Encodes in the same way as the uri kind. The two differ in their kind and JSON key, not in the
// record they produce.
Record NdefRecordPayloadUrl::ToRecord() const { return NewUriRecord(url); }
std::unique_ptr<NdefRecordPayloadResource> NdefRecordPayloadUrl::ToResource()
    const {
  NdefRecordPayloadUrlResource resource;
  resource.url = url;
  return Boxed(std::move(resource));
}
Result<std::unique_ptr<NdefRecordPayload>>
NdefRecordPayloadUrlResource::ToPayload() const {
  NdefRecordPayloadUrl model;
  model.url = url;
  return BoxedPayload(std::move(model));
}
Json NdefRecordPayloadUrlResource::ToJson() const {
  Json json = Json::object();
  json["url"] = url;
  return json;
}
Status NdefRecordPayloadUrlResource::Validate() const {
  return RequireNotEmpty(url,
                         "Url field of Url type record should be not empty");
}

// text

std::string NdefRecordPayloadText::String() const { return text; }
// The model keeps the text as given, and line feeds become CR LF just for the record: "a\nb" goes
// out with four characters. `lang` is likewise kept as given and turned into a code only here.
Record NdefRecordPayloadText::ToRecord() const {
  return NewTextRecord(ReplaceAll(text, "\n", "\r\n"), LangToCode(lang));
}
std::unique_ptr<NdefRecordPayloadResource> NdefRecordPayloadText::ToResource()
    const {
  NdefRecordPayloadTextResource resource;
  resource.text = text;
  resource.lang = lang;
  return Boxed(std::move(resource));
}
Result<std::unique_ptr<NdefRecordPayload>>
NdefRecordPayloadTextResource::ToPayload() const {
  NdefRecordPayloadText model;
  model.text = text;
  model.lang = lang;
  return BoxedPayload(std::move(model));
}
Json NdefRecordPayloadTextResource::ToJson() const {
  Json json = Json::object();
  json["text"] = text;
  json["lang"] = lang;
  return json;
}
// Only the text is required; an empty `lang` passes and is left to LangToCode() when the record is
// built.
Status NdefRecordPayloadTextResource::Validate() const {
  return RequireNotEmpty(text,
                         "Text field of Text type record should be not empty");
}

// uri

std::string NdefRecordPayloadUri::String() const { return uri; }
// The string goes to the record constructor whole; no scheme is added here, unlike in the phone
// and geo kinds.
Record NdefRecordPayloadUri::ToRecord() const { return NewUriRecord(uri); }
std::unique_ptr<NdefRecordPayloadResource> NdefRecordPayloadUri::ToResource()
    const {
  NdefRecordPayloadUriResource resource;
  resource.uri = uri;
  return Boxed(std::move(resource));
}
Result<std::unique_ptr<NdefRecordPayload>>
NdefRecordPayloadUriResource::ToPayload() const {
  NdefRecordPayloadUri model;
  model.uri = uri;
  return BoxedPayload(std::move(model));
}
Json NdefRecordPayloadUriResource::ToJson() const {
  Json json = Json::object();
  json["uri"] = uri;
  return json;
}
Status NdefRecordPayloadUriResource::Validate() const {
  return RequireNotEmpty(uri,
                         "Uri field of Uri type record should be not empty");
}

// vcard

std::string NdefRecordPayloadVcard::String() const {
  if (!first_name.empty() && !last_name.empty()) {
    return first_name + " " + last_name;
  }
  // At least one name is empty here, so joining them gives the other one, or "", without a stray
  // space.
  return first_name + last_name;
}

// Builds a vCard 3.0 as a list of lines and joins them at the end. N holds the family name before
// the given name and FN the name as displayed, so first name "Ann" and last name "Lee" give
// "N:Lee;Ann" and "FN:Ann Lee".
std::string NdefRecordPayloadVcard::VcardText() const {
  // Values go in as they are, except line breaks: a raw one would end the
  // content line and spoil the whole card, so it is written as the escape
  // "\n" that readers turn back into a line break.
  auto v = [](const std::string& value) {
    // The pair "\r\n" is replaced first, so that it counts as one break; starting with the lone
    // "\r" would turn it into two. "a\r\nb" becomes a, line feed, b, and the outer call then
    // writes the line feed as a backslash and an n.
    return ReplaceAll(ReplaceAll(ReplaceAll(value, "\r\n", "\n"), "\r", "\n"),
                      "\n", "\\n");
  };
  const std::string first = v(first_name);
  const std::string last = v(last_name);
  std::vector<std::string> lines = {"BEGIN:VCARD", "VERSION:3.0"};
  // Each branch writes both N and FN, which vCard 3.0 requires. With both names empty the middle
  // branch is taken and gives "N:;" and "FN:".
  if (!first.empty() && !last.empty()) {
    lines.push_back("N:" + last + ";" + first);
    lines.push_back("FN:" + first + " " + last);
  } else if (last.empty()) {
    // The given name goes to the second position of N: in the first it would
    // read back as a family name.
    lines.push_back("N:;" + first);
    lines.push_back("FN:" + first);
  } else {
    lines.push_back("N:" + last);
    lines.push_back("FN:" + last);
  }
  if (!title.empty()) lines.push_back("TITLE:" + v(title));
  if (!organization.empty()) lines.push_back("ORG:" + v(organization));
  // One filled part is enough for the line. Empty parts keep their semicolons because an address
  // is read by position, and the first two positions, post office box and extended address, stay
  // blank. A city "Oslo" alone gives "ADR:;;;Oslo;;;;".
  if (!address_street.empty() || !address_city.empty() ||
      !address_region.empty() || !address_postal_code.empty() ||
      !address_country.empty()) {
    lines.push_back(fmt::format("ADR:;;{};{};{};{};{};", v(address_street),
                                v(address_city), v(address_region),
                                v(address_postal_code), v(address_country)));
  }
  // From here on an empty value leaves its line out, so the card carries no blank properties.
  if (!phone_home.empty()) {
    lines.push_back("TEL;TYPE=HOME,VOICE:" + v(phone_home));
  }
  if (!phone_work.empty()) {
    lines.push_back("TEL;TYPE=WORK,VOICE:" + v(phone_work));
  }
  if (!phone_cell.empty()) lines.push_back("TEL;TYPE=CELL:" + v(phone_cell));
  if (!email.empty()) lines.push_back("EMAIL:" + v(email));
  if (!site.empty()) lines.push_back("URL:" + v(site));
  lines.push_back("END:VCARD");
  // The separator stands between lines only, so nothing follows END:VCARD.
  return fmt::format("{}", fmt::join(lines, "\n"));
}

Record NdefRecordPayloadVcard::ToRecord() const {
  return NewMediaRecord(kVcardMimeType, ToBytes(VcardText()));
}

std::unique_ptr<NdefRecordPayloadResource> NdefRecordPayloadVcard::ToResource()
    const {
  NdefRecordPayloadVcardResource resource;
  // Model and resource share the base VcardFields, and assigning through it copies the fields in
  // one step. A field added there is carried here and in ToPayload() by itself, but needs its own
  // entry in ToJson(), VcardText() and PayloadResourceFromJson().
  static_cast<VcardFields&>(resource) = static_cast<const VcardFields&>(*this);
  return Boxed(std::move(resource));
}

Result<std::unique_ptr<NdefRecordPayload>>
NdefRecordPayloadVcardResource::ToPayload() const {
  NdefRecordPayloadVcard model;
  static_cast<VcardFields&>(model) = static_cast<const VcardFields&>(*this);
  return BoxedPayload(std::move(model));
}

Json NdefRecordPayloadVcardResource::ToJson() const {
  Json json = Json::object();
  json["address_city"] = address_city;
  json["address_country"] = address_country;
  json["address_postal_code"] = address_postal_code;
  json["address_region"] = address_region;
  json["address_street"] = address_street;
  json["email"] = email;
  json["first_name"] = first_name;
  json["last_name"] = last_name;
  json["organization"] = organization;
  json["phone_cell"] = phone_cell;
  json["phone_home"] = phone_home;
  json["phone_work"] = phone_work;
  json["title"] = title;
  json["site"] = site;
  return json;
}

// Only the first name is required. A card with just a last name is refused here, though
// VcardText() can still write one for a model built in code.
Status NdefRecordPayloadVcardResource::Validate() const {
  return RequireNotEmpty(
      first_name, "First name field of Vcard type record should be not empty");
}

// mime

std::string NdefRecordPayloadMime::String() const {
  // The format tells which of the two content members is in use; an unknown format shows as empty
  // text.
  switch (format) {
    case MimeFormat::kAscii:
      return content_ascii;
    case MimeFormat::kHex:
      return HexSpaced(content_hex);
    default:
      return "";
  }
}

Record NdefRecordPayloadMime::ToRecord() const {
  // Text content gets CR LF line ends, as in the text kind, while hex content goes out byte for
  // byte. An unknown format leaves the payload empty.
  Bytes payload;
  if (format == MimeFormat::kAscii) {
    payload = ToBytes(ReplaceAll(content_ascii, "\n", "\r\n"));
  } else if (format == MimeFormat::kHex) {
    payload = content_hex;
  }
  return NewMediaRecord(type, std::move(payload));
}

std::unique_ptr<NdefRecordPayloadResource> NdefRecordPayloadMime::ToResource()
    const {
  NdefRecordPayloadMimeResource resource;
  resource.type = type;
  resource.format = std::string(ToString(format));
  // The resource has a single content field for both formats, so its meaning hangs on `format`:
  // plain text for ASCII, Base64 for hex. ToPayload() has to split it by the same rule.
  if (format == MimeFormat::kAscii) {
    resource.content = content_ascii;
  } else if (format == MimeFormat::kHex) {
    resource.content = Base64Encode(content_hex);
  }
  return Boxed(std::move(resource));
}

Result<std::unique_ptr<NdefRecordPayload>>
NdefRecordPayloadMimeResource::ToPayload() const {
  NdefRecordPayloadMime model;
  model.type = type;
  // A format name that is not recognised gives a model without content instead of an error, so
  // Validate() has to run first for such a name to be refused.
  model.format = StringToMimeFormat(format);
  if (model.format == MimeFormat::kAscii) {
    model.content_ascii = content;
  } else if (model.format == MimeFormat::kHex) {
    auto bytes = Base64Decode(content);
    if (!bytes) {
      PrintDecodeError(bytes.error().message());
      return Fail(
          "Could not decode content. It should be base64 encoded for hex type "
          "mime");
    }
    model.content_hex = std::move(*bytes);
  }
  return BoxedPayload(std::move(model));
}

Json NdefRecordPayloadMimeResource::ToJson() const {
  Json json = Json::object();
  json["type"] = type;
  json["format"] = format;
  json["content"] = content;
  return json;
}

Status NdefRecordPayloadMimeResource::Validate() const {
  if (type.empty()) {
    return Fail("Type field of Mime type record should be not empty");
  }
  // The content itself is not checked: empty content is accepted, and bad Base64 in a hex resource
  // is reported by ToPayload().
  if (StringToMimeFormat(format) == MimeFormat::kUnknown) {
    return Fail("Format field of Mime type record has invalid value");
  }
  return Ok();
}

// phone

std::string NdefRecordPayloadPhone::String() const { return phone_number; }
// The "tel:" scheme is added just for the record, so number "112" is encoded as "tel:112" while
// the model and its JSON keep "112".
Record NdefRecordPayloadPhone::ToRecord() const {
  return NewUriRecord("tel:" + phone_number);
}
std::unique_ptr<NdefRecordPayloadResource> NdefRecordPayloadPhone::ToResource()
    const {
  NdefRecordPayloadPhoneResource resource;
  resource.phone_number = phone_number;
  return Boxed(std::move(resource));
}
Result<std::unique_ptr<NdefRecordPayload>>
NdefRecordPayloadPhoneResource::ToPayload() const {
  NdefRecordPayloadPhone model;
  model.phone_number = phone_number;
  return BoxedPayload(std::move(model));
}
Json NdefRecordPayloadPhoneResource::ToJson() const {
  Json json = Json::object();
  json["phone_number"] = phone_number;
  return json;
}
Status NdefRecordPayloadPhoneResource::Validate() const {
  return RequireNotEmpty(
      phone_number,
      "Phone number field of Phone type record should be not empty");
}

// geo

std::string NdefRecordPayloadGeo::String() const {
  return fmt::format("{}, {}", latitude, longitude);
}
Record NdefRecordPayloadGeo::ToRecord() const {
  // Both coordinates are strings and go in unparsed, which keeps their digits as given: "59.9" and
  // "10.7" make "geo:59.9,10.7". The comma has no space after it, unlike in String().
  return NewUriRecord("geo:" + latitude + "," + longitude);
}
std::unique_ptr<NdefRecordPayloadResource> NdefRecordPayloadGeo::ToResource()
    const {
  NdefRecordPayloadGeoResource resource;
  resource.latitude = latitude;
  resource.longitude = longitude;
  return Boxed(std::move(resource));
}
Result<std::unique_ptr<NdefRecordPayload>>
NdefRecordPayloadGeoResource::ToPayload() const {
  NdefRecordPayloadGeo model;
  model.latitude = latitude;
  model.longitude = longitude;
  return BoxedPayload(std::move(model));
}
Json NdefRecordPayloadGeoResource::ToJson() const {
  Json json = Json::object();
  json["latitude"] = latitude;
  json["longitude"] = longitude;
  return json;
}
// Latitude is tested first, so its message is the one returned when both are empty. Neither value
// is checked for being a number or for its range.
Status NdefRecordPayloadGeoResource::Validate() const {
  if (auto status = RequireNotEmpty(
          latitude, "Latitude field of Geo type record should be not empty");
      !status) {
    return status;
  }
  return RequireNotEmpty(
      longitude, "Longitude field of Geo type record should be not empty");
}

// aar

std::string NdefRecordPayloadAar::String() const { return package_name; }
// The package name is the whole payload, and the external type tells a reader what it means.
Record NdefRecordPayloadAar::ToRecord() const {
  return NewExternalRecord(kAarType, ToBytes(package_name));
}
std::unique_ptr<NdefRecordPayloadResource> NdefRecordPayloadAar::ToResource()
    const {
  NdefRecordPayloadAarResource resource;
  resource.package_name = package_name;
  return Boxed(std::move(resource));
}
Result<std::unique_ptr<NdefRecordPayload>>
NdefRecordPayloadAarResource::ToPayload() const {
  NdefRecordPayloadAar model;
  model.package_name = package_name;
  return BoxedPayload(std::move(model));
}
Json NdefRecordPayloadAarResource::ToJson() const {
  Json json = Json::object();
  json["package_name"] = package_name;
  return json;
}
Status NdefRecordPayloadAarResource::Validate() const {
  return RequireNotEmpty(package_name,
                         "Package name field of Android application type "
                         "record should be not empty");
}

// poster

std::string NdefRecordPayloadPoster::String() const {
  return fmt::format("{}, {}", title, uri);
}
// A smart poster is a record whose payload is itself an NDEF message, here a title record followed
// by a URI record. The title is marked "en" because the model has no language field.
Record NdefRecordPayloadPoster::ToRecord() const {
  auto record =
      NewSmartPosterRecord({NewTextRecord(title, "en"), NewUriRecord(uri)});
  // Text and URI records always encode; the fallback is never taken.
  return record
             ? std::move(*record)
             : NewRecord(kTnfWellKnown, std::string(kSmartPosterType), "", {});
}
std::unique_ptr<NdefRecordPayloadResource> NdefRecordPayloadPoster::ToResource()
    const {
  NdefRecordPayloadPosterResource resource;
  resource.title = title;
  resource.uri = uri;
  return Boxed(std::move(resource));
}
Result<std::unique_ptr<NdefRecordPayload>>
NdefRecordPayloadPosterResource::ToPayload() const {
  NdefRecordPayloadPoster model;
  model.title = title;
  model.uri = uri;
  return BoxedPayload(std::move(model));
}
Json NdefRecordPayloadPosterResource::ToJson() const {
  Json json = Json::object();
  json["title"] = title;
  json["uri"] = uri;
  return json;
}
// Both parts are required, and an empty title is reported before an empty uri.
Status NdefRecordPayloadPosterResource::Validate() const {
  if (auto status = RequireNotEmpty(
          title,
          "Title name field of Smartposter type record should be not empty");
      !status) {
    return status;
  }
  return RequireNotEmpty(
      uri, "Uri name field of Smartposter type record should be not empty");
}

// Decoding of the "data" value.

Result<std::unique_ptr<NdefRecordPayloadResource>> PayloadResourceFromJson(
    NdefRecordPayloadType type, const Json& data) {
  using T = NdefRecordPayloadType;
  // Each case reads the keys that the ToJson() of its resource writes, so a key renamed on one
  // side has to change on the other. The result is not validated here;
  // NdefRecordResource::FromJson() does that next.
  switch (type) {
    case T::kRaw: {
      // Read step by step because tnf is an integer and ReadStrings() handles string members only.
      // Each read waits for the one before it to succeed, so the first error is kept.
      FieldReader reader(data);
      NdefRecordPayloadRawResource resource;
      Status status = reader.Check();
      if (status) status = reader.Integer("tnf", resource.tnf);
      if (status) status = reader.String("type", resource.type);
      if (status) status = reader.String("id", resource.id);
      if (status) status = reader.String("payload", resource.payload);
      if (!status) return Fail(status.error());
      return Boxed(std::move(resource));
    }
    case T::kUrl: {
      using R = NdefRecordPayloadUrlResource;
      return ReadStrings<R>(data, F<R>("url", &R::url));
    }
    case T::kText: {
      using R = NdefRecordPayloadTextResource;
      return ReadStrings<R>(data, F<R>("text", &R::text),
                            F<R>("lang", &R::lang));
    }
    case T::kUri: {
      using R = NdefRecordPayloadUriResource;
      return ReadStrings<R>(data, F<R>("uri", &R::uri));
    }
    case T::kVcard: {
      using R = NdefRecordPayloadVcardResource;
      // All of these may be missing as far as decoding goes; Validate() then insists on the first
      // name.
      return ReadStrings<R>(
          data, F<R>("address_city", &R::address_city),
          F<R>("address_country", &R::address_country),
          F<R>("address_postal_code", &R::address_postal_code),
          F<R>("address_region", &R::address_region),
          F<R>("address_street", &R::address_street), F<R>("email", &R::email),
          F<R>("first_name", &R::first_name), F<R>("last_name", &R::last_name),
          F<R>("organization", &R::organization),
          F<R>("phone_cell", &R::phone_cell),
          F<R>("phone_home", &R::phone_home),
          F<R>("phone_work", &R::phone_work), F<R>("title", &R::title),
          F<R>("site", &R::site));
    }
    case T::kMime: {
      using R = NdefRecordPayloadMimeResource;
      return ReadStrings<R>(data, F<R>("type", &R::type),
                            F<R>("format", &R::format),
                            F<R>("content", &R::content));
    }
    case T::kPhone: {
      using R = NdefRecordPayloadPhoneResource;
      return ReadStrings<R>(data, F<R>("phone_number", &R::phone_number));
    }
    case T::kGeo: {
      using R = NdefRecordPayloadGeoResource;
      return ReadStrings<R>(data, F<R>("latitude", &R::latitude),
                            F<R>("longitude", &R::longitude));
    }
    case T::kAar: {
      using R = NdefRecordPayloadAarResource;
      return ReadStrings<R>(data, F<R>("package_name", &R::package_name));
    }
    case T::kPoster: {
      using R = NdefRecordPayloadPosterResource;
      return ReadStrings<R>(data, F<R>("title", &R::title),
                            F<R>("uri", &R::uri));
    }
    // Reached by a kind without a case above, such as kUnknown, and ends in the error below.
    default:
      break;
  }
  return Fail("Ndef record have not valid type");
}

}  // namespace ostrel::ndef
