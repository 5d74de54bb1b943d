#include "service/models/tag.h"

#include <fmt/format.h>

#include "base/base64.h"
#include "nfc/core/target.h"
#include "nfc/tags/product_tag.h"
#include "nfc/tags/product_types.h"
#include "service/models/debug.h"
#include "service/models/uuid.h"

namespace ostrel::service {
namespace {

std::string TagHref(const std::string& adapter_id, const std::string& tag_id) {
  return fmt::format("/adapters/{}/tags/{}", adapter_id, tag_id);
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
                     .vendor = vendor};
}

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
  return json;
}

Result<Tag> TagResource::ToTag() const {
  Tag tag{.tag_id = tag_id,
          .type = StringToTagType(type).value_or(TagType::kUnknown),
          .adapter_id = adapter_id,
          .adapter_name = adapter_name,
          .uid = {},
          .atr = {},
          .product = product,
          .vendor = vendor};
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
  Tag result{.tag_id = NewUuid(),
             .type = TagType::kNfc,
             .adapter_id = adapter_id,
             .adapter_name = adapter_name,
             .uid = {},
             .atr = {},
             .product = {},
             .vendor = {}};
  if (std::shared_ptr<nfc::NfcTarget> target = tag.GetTarget()) {
    result.uid = target->GetUID();
    result.atr = nfc::TargetAtr(*target);
  }
  if (tag.HasTech(nfc::kProductTechName)) {
    if (std::shared_ptr<nfc::ProductTag> product = nfc::GetProduct(tag)) {
      result.product = nfc::String(product->Product());
      result.vendor = nfc::String(product->Vendor());
    }
  }
  return result;
}

}  // namespace ostrel::service
