// A tag in a reader's field as the service stores and shows it.
#ifndef OSTREL_SERVICE_MODELS_TAG_H_
#define OSTREL_SERVICE_MODELS_TAG_H_

#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "nfc/core/tag.h"
#include "service/models/enums.h"
#include "service/models/json.h"
#include "service/models/translate.h"

namespace ostrel::service {

struct TagResource;
struct TagShortResource;

struct Tag {
  std::string tag_id;
  TagType type = TagType::kUnknown;
  std::string adapter_id;
  std::string adapter_name;
  Bytes uid;
  Bytes atr;
  // Names of the tag's product and vendor; empty when not identified.
  std::string product;
  std::string vendor;
  // What NDEF detection found when the tag was discovered, as JSON:
  // {"read_only", "message" (the records' resources), "size" (the message's
  // bytes), "capacity" (the most bytes a message may have, or null when not
  // known)}; a message of 255 bytes or more has two bytes less, for its
  // longer length field. Null when the tag has no NDEF technology.
  OrderedJson ndef;

  TagResource ToResource() const;
  TagShortResource ToShortResource() const;

  friend bool operator==(const Tag&, const Tag&) = default;
};

// {"tag_id", "kind", "href", "type", "adapter_id", "adapter_name", "uid",
// "atr", "product", "vendor"}; "uid" and "atr" in Base64. "ndef" follows
// when the tag has an NDEF message (see Tag::ndef).
struct TagResource {
  std::string tag_id;
  std::string kind;
  std::string href;
  std::string type;
  std::string adapter_id;
  std::string adapter_name;
  std::string uid;
  std::string atr;
  std::string product;
  std::string vendor;
  OrderedJson ndef;  // null: not written

  OrderedJson ToJson() const;
  // Tags carry no message keys; nothing changes.
  void Translate(const TranslateFunc&) {}
  // Back to the entity: "kind" and "href" are ignored, "uid" and "atr" must
  // be Base64.
  Result<Tag> ToTag() const;

  friend bool operator==(const TagResource&, const TagResource&) = default;
};

// {"tag_id", "kind", "href", "type", "adapter_id", "adapter_name", "uid"}.
struct TagShortResource {
  std::string tag_id;
  std::string kind;
  std::string href;
  std::string type;
  std::string adapter_id;
  std::string adapter_name;
  std::string uid;

  OrderedJson ToJson() const;
};

// A plain JSON array of short resources; null when it holds nothing.
using TagListResource = std::vector<TagShortResource>;
OrderedJson ToJson(const TagListResource& list);

// A new tag for a core tag seen on the given adapter: a new ID, type nfc, the
// target's UID, its "atr" extra (empty when absent or not bytes), and the
// names of its product and vendor when it has the "Product" technology
// (empty otherwise), and its NDEF message when it has the "Ndef" technology.
Tag NfcTagToTag(const nfc::Tag& tag, const std::string& adapter_id,
                const std::string& adapter_name);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_MODELS_TAG_H_
