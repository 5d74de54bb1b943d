/*
 * Turns a stored snippet into the form a client receives: the category enum becomes text and one
 * of the two descriptions is chosen. The resource then writes its fields to JSON in the order the
 * header gives.
 */
#include "service/models/snippet.h"

namespace ostrel::service {

// The locale has to match exactly, so "ru-RU" or "RU" gets the English text.
SnippetResource Snippet::ToResource(std::string_view locale) const {
  return SnippetResource{
      .name = name,
      .category = std::string(ToString(category)),
      .usage_id = usage_id,
      .usage_name = usage_name,
      .description = locale == "ru" ? description_ru : description_en,
      .code = code};
}

OrderedJson SnippetResource::ToJson() const {
  OrderedJson json = OrderedJson::object();
  json["name"] = name;
  json["category"] = category;
  json["usage_id"] = usage_id;
  json["usage_name"] = usage_name;
  json["description"] = description;
  json["code"] = code;
  return json;
}

OrderedJson ToJson(const SnippetListResource& list) {
  return ArrayOrNull(list,
                     [](const SnippetResource& item) { return item.ToJson(); });
}

}  // namespace ostrel::service
