/*
 * Carries a tag through its forms: NfcTagToTag builds the stored Tag from a core tag, ToResource
 * and ToShortResource turn it into what clients see, and ToJson writes that out. ToTag goes the
 * other way and can fail, since it has to decode the Base64 of the UID and ATR. The NDEF part
 * becomes JSON once, when the Tag is made, and is handed on unchanged from then on.
 */
#include "service/models/tag.h"

#include <fmt/format.h>

#include "base/base64.h"
#include "ndef/ndef.h"
#include "ndef/record_to_ndef_record.h"
#include "nfc/core/target.h"
#include "nfc/tags/ndef_tag.h"
#include "nfc/tags/product_tag.h"
#include "nfc/tags/product_types.h"
#include "service/models/debug.h"
#include "service/models/uuid.h"

namespace ostrel::service {
namespace {

// The path has to match the tag route in the API router: adapter "a1" and tag "t7" give
// "/adapters/a1/tags/t7".
std::string TagHref(const std::string& adapter_id, const std::string& tag_id) {
  return fmt::format("/adapters/{}/tags/{}", adapter_id, tag_id);
}

// The NDEF message that discovery cached, with its size and the room for
// it; null when the tag has no NDEF technology.
OrderedJson NdefJson(const nfc::Tag& tag) {
  if (!tag.HasTech(nfc::kNdefTech)) return nullptr;
  std::shared_ptr<nfc::NdefTag> ndef_tag = nfc::GetNdef(tag);
  if (ndef_tag == nullptr) return nullptr;
  const ndef::Message message = ndef_tag->GetCachedNdefMessage();
  ndef::Ndef ndef;
  ndef.read_only = ndef_tag->IsReadOnly();
  for (const ndef::Record& record : message.records) {
    ndef.message.push_back(ndef::RecordToNdefRecord(record));
  }
  OrderedJson json = ndef.ToResource().ToJson();
  // The size is that of the message encoded anew. If encoding fails it is given as 0 and the rest
  // of the JSON still goes out.
  Result<Bytes> encoded = ndef::EncodeMessage(message);
  json["size"] = encoded ? encoded->size() : 0;
  // Null means "not known". It stays for a tag object that is not an NdefTagImpl and for a state
  // without a positive memory capacity.
  json["capacity"] = nullptr;
  // Type 2 tags: from the NDEF TLV's header to the data area's end.
  if (auto type2 = std::dynamic_pointer_cast<nfc::NdefTagImpl>(ndef_tag)) {
    const nfc::NdefTagState state = type2->State();
    // With a memory_capacity of 144 and an ndef_tlv_offset of 16 the room is 144 - 16 + 14 = 142
    // bytes; a negative result becomes 0.
    if (state.memory_capacity > 0) {
      json["capacity"] =
          std::max(0, state.memory_capacity - state.ndef_tlv_offset + 14);
    }
  }
  return json;
}

}  // namespace

TagResource Tag::ToResource() const {
  return TagResource{.tag_id = tag_id,
                     .kind = "Tag",
                     .href = TagHref(adapter_id, tag_id),
                     .type = std::string(ToString(type)),
                     .adapter_id = adapter_id,
                     .adapter_name = adapter_name,
                     .uid = Base64Encode(uid),
                     .atr = Base64Encode(atr),
                     .product = product,
                     .vendor = vendor,
                     .ndef = ndef};
}

// The href is the same one that ToResource gives, so a client can go from a list item to the full
// tag.
TagShortResource Tag::ToShortResource() const {
  return TagShortResource{.tag_id = tag_id,
                          .kind = "TagShort",
                          .href = TagHref(adapter_id, tag_id),
                          .type = std::string(ToString(type)),
                          .adapter_id = adapter_id,
                          .adapter_name = adapter_name,
                          .uid = Base64Encode(uid)};
}

OrderedJson TagResource::ToJson() const {
  OrderedJson json = OrderedJson::object();
  json["tag_id"] = tag_id;
  json["kind"] = kind;
  json["href"] = href;
  json["type"] = type;
  json["adapter_id"] = adapter_id;
  json["adapter_name"] = adapter_name;
  json["uid"] = uid;
  json["atr"] = atr;
  json["product"] = product;
  json["vendor"] = vendor;
  // A missing key, not a null value, tells the client that there is no NDEF part.
  if (!ndef.is_null()) json["ndef"] = ndef;
  return json;
}

// An unknown type name becomes kUnknown instead of an error; what makes this fail is bad Base64.
// The caller then gets a fixed text, while the decoder's own message goes to DebugPrint.
Result<Tag> TagResource::ToTag() const {
  Tag tag{.tag_id = tag_id,
          .type = StringToTagType(type).value_or(TagType::kUnknown),
          .adapter_id = adapter_id,
          .adapter_name = adapter_name,
          .uid = {},
          .atr = {},
          .product = product,
          .vendor = vendor,
          .ndef = ndef};
  Result<Bytes> decoded_uid = Base64Decode(uid);
  if (!decoded_uid) {
    DebugPrint("Tag resource UID decode error: {}\n",
               decoded_uid.error().message());
    return Fail("Could not decode Uid. It should be base64 encoded");
  }
  tag.uid = std::move(*decoded_uid);
  Result<Bytes> decoded_atr = Base64Decode(atr);
  if (!decoded_atr) {
    DebugPrint("Tag resource ATR decode error: {}\n",
               decoded_atr.error().message());
    return Fail("Could not decode Atr. It should be base64 encoded");
  }
  tag.atr = std::move(*decoded_atr);
  return tag;
}

OrderedJson TagShortResource::ToJson() const {
  OrderedJson json = OrderedJson::object();
  json["tag_id"] = tag_id;
  json["kind"] = kind;
  json["href"] = href;
  json["type"] = type;
  json["adapter_id"] = adapter_id;
  json["adapter_name"] = adapter_name;
  json["uid"] = uid;
  return json;
}

OrderedJson ToJson(const TagListResource& list) {
  return ArrayOrNull(
      list, [](const TagShortResource& item) { return item.ToJson(); });
}

Tag NfcTagToTag(const nfc::Tag& tag, const std::string& adapter_id,
                const std::string& adapter_name) {
  // A new ID is drawn on each call, so converting the same physical tag twice gives two Tags with
  // different IDs.
  Tag result{.tag_id = NewUuid(),
             .type = TagType::kNfc,
             .adapter_id = adapter_id,
             .adapter_name = adapter_name,
             .uid = {},
             .atr = {},
             .product = {},
             .vendor = {},
             .ndef = NdefJson(tag)};
  // Without a target the UID and ATR stay empty and the tag is still returned.
  if (std::shared_ptr<nfc::NfcTarget> target = tag.GetTarget()) {
    result.uid = target->GetUID();
    result.atr = nfc::TargetAtr(*target);
  }
  // Product and vendor stay empty if either the technology or its object is missing.
  if (tag.HasTech(nfc::kProductTechName)) {
    if (std::shared_ptr<nfc::ProductTag> product = nfc::GetProduct(tag)) {
      result.product = nfc::String(product->Product());
      result.vendor = nfc::String(product->Vendor());
    }
  }
  return result;
}

}  // namespace ostrel::service
