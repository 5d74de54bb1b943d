// The ten payload kinds: model records (what the system works with) and
// resource records (their JSON form), with the conversions between them and
// to NDEF records.
#ifndef OSTREL_NDEF_PAYLOAD_H_
#define OSTREL_NDEF_PAYLOAD_H_

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "ndef/payload_type.h"
#include "ndef/record.h"

namespace ostrel::ndef {

using Json = nlohmann::ordered_json;

class NdefRecordPayloadResource;

// Implemented by the ten model records.
class NdefRecordPayload {
 public:
  virtual ~NdefRecordPayload() = default;
  // One-line text form for logs.
  virtual std::string String() const = 0;
  // The NDEF record written to a tag.
  virtual Record ToRecord() const = 0;
  virtual std::unique_ptr<NdefRecordPayloadResource> ToResource() const = 0;

  virtual NdefRecordPayloadType Type() const = 0;
  virtual std::unique_ptr<NdefRecordPayload> Clone() const = 0;
};

// Implemented by the ten resource records.
class NdefRecordPayloadResource {
 public:
  virtual ~NdefRecordPayloadResource() = default;
  virtual Result<std::unique_ptr<NdefRecordPayload>> ToPayload() const = 0;

  virtual NdefRecordPayloadType Type() const = 0;
  virtual std::unique_ptr<NdefRecordPayloadResource> Clone() const = 0;
  // The JSON object, every key written, in the fixed order.
  virtual Json ToJson() const = 0;
  // The checks a decoded record resource must pass, with their messages.
  virtual Status Validate() const = 0;
};

// Decodes the "data" value of a record resource of that kind with the usual
// rules: unknown keys are ignored, missing keys and nulls stay empty, a null
// data leaves every field empty, a value of the wrong JSON type fails. Does
// not validate. Fails for kUnknown.
Result<std::unique_ptr<NdefRecordPayloadResource>> PayloadResourceFromJson(
    NdefRecordPayloadType type, const Json& data);

template <typename Model, typename Resource, NdefRecordPayloadType kType>
class PayloadBase : public NdefRecordPayload {
 public:
  NdefRecordPayloadType Type() const override { return kType; }
  std::unique_ptr<NdefRecordPayload> Clone() const override {
    return std::make_unique<Model>(static_cast<const Model&>(*this));
  }
};

template <typename Resource, NdefRecordPayloadType kType>
class ResourceBase : public NdefRecordPayloadResource {
 public:
  NdefRecordPayloadType Type() const override { return kType; }
  std::unique_ptr<NdefRecordPayloadResource> Clone() const override {
    return std::make_unique<Resource>(static_cast<const Resource&>(*this));
  }
};

// raw: any record, TNF, type and ID as text, the payload as bytes.
struct NdefRecordPayloadRawResource;
struct NdefRecordPayloadRaw
    : PayloadBase<NdefRecordPayloadRaw, NdefRecordPayloadRawResource,
                  NdefRecordPayloadType::kRaw> {
  int tnf = 0;
  std::string type;
  std::string id;
  Bytes payload;
  std::string String() const override;
  Record ToRecord() const override;
  std::unique_ptr<NdefRecordPayloadResource> ToResource() const override;
};
struct NdefRecordPayloadRawResource
    : ResourceBase<NdefRecordPayloadRawResource, NdefRecordPayloadType::kRaw> {
  int64_t tnf = 0;
  std::string type;
  std::string id;
  std::string payload;  // Base64
  Result<std::unique_ptr<NdefRecordPayload>> ToPayload() const override;
  Json ToJson() const override;
  Status Validate() const override;
};

// url: a web address, written as a URI record.
struct NdefRecordPayloadUrlResource;
struct NdefRecordPayloadUrl
    : PayloadBase<NdefRecordPayloadUrl, NdefRecordPayloadUrlResource,
                  NdefRecordPayloadType::kUrl> {
  std::string url;
  std::string String() const override;
  Record ToRecord() const override;
  std::unique_ptr<NdefRecordPayloadResource> ToResource() const override;
};
struct NdefRecordPayloadUrlResource
    : ResourceBase<NdefRecordPayloadUrlResource, NdefRecordPayloadType::kUrl> {
  std::string url;
  Result<std::unique_ptr<NdefRecordPayload>> ToPayload() const override;
  Json ToJson() const override;
  Status Validate() const override;
};

// text: a text and its language name ("English", not "en").
struct NdefRecordPayloadTextResource;
struct NdefRecordPayloadText
    : PayloadBase<NdefRecordPayloadText, NdefRecordPayloadTextResource,
                  NdefRecordPayloadType::kText> {
  std::string text;
  std::string lang;
  std::string String() const override;
  Record ToRecord() const override;
  std::unique_ptr<NdefRecordPayloadResource> ToResource() const override;
};
struct NdefRecordPayloadTextResource
    : ResourceBase<NdefRecordPayloadTextResource,
                   NdefRecordPayloadType::kText> {
  std::string text;
  std::string lang;
  Result<std::unique_ptr<NdefRecordPayload>> ToPayload() const override;
  Json ToJson() const override;
  Status Validate() const override;
};

// uri: any URI, written as a URI record.
struct NdefRecordPayloadUriResource;
struct NdefRecordPayloadUri
    : PayloadBase<NdefRecordPayloadUri, NdefRecordPayloadUriResource,
                  NdefRecordPayloadType::kUri> {
  std::string uri;
  std::string String() const override;
  Record ToRecord() const override;
  std::unique_ptr<NdefRecordPayloadResource> ToResource() const override;
};
struct NdefRecordPayloadUriResource
    : ResourceBase<NdefRecordPayloadUriResource, NdefRecordPayloadType::kUri> {
  std::string uri;
  Result<std::unique_ptr<NdefRecordPayload>> ToPayload() const override;
  Json ToJson() const override;
  Status Validate() const override;
};

// vcard: a contact, written as a "text/vcard" media record.
struct VcardFields {
  std::string address_city;
  std::string address_country;
  std::string address_postal_code;
  std::string address_region;
  std::string address_street;
  std::string email;
  std::string first_name;
  std::string last_name;
  std::string organization;
  std::string phone_cell;
  std::string phone_home;
  std::string phone_work;
  std::string title;
  std::string site;
};
struct NdefRecordPayloadVcardResource;
struct NdefRecordPayloadVcard
    : PayloadBase<NdefRecordPayloadVcard, NdefRecordPayloadVcardResource,
                  NdefRecordPayloadType::kVcard>,
      VcardFields {
  std::string String() const override;
  Record ToRecord() const override;
  std::unique_ptr<NdefRecordPayloadResource> ToResource() const override;
  // The vCard 3.0 text the record carries (lines joined by "\n").
  std::string VcardText() const;
};
struct NdefRecordPayloadVcardResource
    : ResourceBase<NdefRecordPayloadVcardResource,
                   NdefRecordPayloadType::kVcard>,
      VcardFields {
  Result<std::unique_ptr<NdefRecordPayload>> ToPayload() const override;
  Json ToJson() const override;
  Status Validate() const override;
};

// mime: a media record; the content is text (ascii) or bytes (hex).
struct NdefRecordPayloadMimeResource;
struct NdefRecordPayloadMime
    : PayloadBase<NdefRecordPayloadMime, NdefRecordPayloadMimeResource,
                  NdefRecordPayloadType::kMime> {
  std::string type;
  MimeFormat format = MimeFormat::kUnknown;
  std::string content_ascii;
  Bytes content_hex;
  std::string String() const override;
  Record ToRecord() const override;
  std::unique_ptr<NdefRecordPayloadResource> ToResource() const override;
};
struct NdefRecordPayloadMimeResource
    : ResourceBase<NdefRecordPayloadMimeResource,
                   NdefRecordPayloadType::kMime> {
  std::string type;
  std::string format;
  std::string content;  // the text, or Base64 of the bytes for "hex"
  Result<std::unique_ptr<NdefRecordPayload>> ToPayload() const override;
  Json ToJson() const override;
  Status Validate() const override;
};

// phone: a "tel:" URI record.
struct NdefRecordPayloadPhoneResource;
struct NdefRecordPayloadPhone
    : PayloadBase<NdefRecordPayloadPhone, NdefRecordPayloadPhoneResource,
                  NdefRecordPayloadType::kPhone> {
  std::string phone_number;
  std::string String() const override;
  Record ToRecord() const override;
  std::unique_ptr<NdefRecordPayloadResource> ToResource() const override;
};
struct NdefRecordPayloadPhoneResource
    : ResourceBase<NdefRecordPayloadPhoneResource,
                   NdefRecordPayloadType::kPhone> {
  std::string phone_number;
  Result<std::unique_ptr<NdefRecordPayload>> ToPayload() const override;
  Json ToJson() const override;
  Status Validate() const override;
};

// geo: a "geo:" URI record; the coordinates are held as text.
struct NdefRecordPayloadGeoResource;
struct NdefRecordPayloadGeo
    : PayloadBase<NdefRecordPayloadGeo, NdefRecordPayloadGeoResource,
                  NdefRecordPayloadType::kGeo> {
  std::string latitude;
  std::string longitude;
  std::string String() const override;
  Record ToRecord() const override;
  std::unique_ptr<NdefRecordPayloadResource> ToResource() const override;
};
struct NdefRecordPayloadGeoResource
    : ResourceBase<NdefRecordPayloadGeoResource, NdefRecordPayloadType::kGeo> {
  std::string latitude;
  std::string longitude;
  Result<std::unique_ptr<NdefRecordPayload>> ToPayload() const override;
  Json ToJson() const override;
  Status Validate() const override;
};

// aar: an Android application record.
struct NdefRecordPayloadAarResource;
struct NdefRecordPayloadAar
    : PayloadBase<NdefRecordPayloadAar, NdefRecordPayloadAarResource,
                  NdefRecordPayloadType::kAar> {
  std::string package_name;
  std::string String() const override;
  Record ToRecord() const override;
  std::unique_ptr<NdefRecordPayloadResource> ToResource() const override;
};
struct NdefRecordPayloadAarResource
    : ResourceBase<NdefRecordPayloadAarResource, NdefRecordPayloadType::kAar> {
  std::string package_name;
  Result<std::unique_ptr<NdefRecordPayload>> ToPayload() const override;
  Json ToJson() const override;
  Status Validate() const override;
};

// poster: a smart poster with a title (English) and a URI.
struct NdefRecordPayloadPosterResource;
struct NdefRecordPayloadPoster
    : PayloadBase<NdefRecordPayloadPoster, NdefRecordPayloadPosterResource,
                  NdefRecordPayloadType::kPoster> {
  std::string title;
  std::string uri;
  std::string String() const override;
  Record ToRecord() const override;
  std::unique_ptr<NdefRecordPayloadResource> ToResource() const override;
};
struct NdefRecordPayloadPosterResource
    : ResourceBase<NdefRecordPayloadPosterResource,
                   NdefRecordPayloadType::kPoster> {
  std::string title;
  std::string uri;
  Result<std::unique_ptr<NdefRecordPayload>> ToPayload() const override;
  Json ToJson() const override;
  Status Validate() const override;
};

}  // namespace ostrel::ndef

#endif  // OSTREL_NDEF_PAYLOAD_H_
