// A ready-made raw command that the console offers for transmit steps.
#ifndef OSTREL_SERVICE_MODELS_SNIPPET_H_
#define OSTREL_SERVICE_MODELS_SNIPPET_H_

#include <string>
#include <string_view>
#include <vector>

#include "service/models/enums.h"
#include "service/models/json.h"

namespace ostrel::service {

struct SnippetResource;

struct Snippet {
  std::string name;
  SnippetCategory category = SnippetCategory::kUnknown;
  // Key of the tag family or reader model ("ntag21x", "acr122u").
  std::string usage_id;
  std::string usage_name;
  std::string description_ru;
  std::string description_en;
  // The frame as upper-case hex byte pairs separated by single spaces.
  std::string code;

  // The Russian description for the locale "ru" exactly, else the English.
  SnippetResource ToResource(std::string_view locale) const;

  friend bool operator==(const Snippet&, const Snippet&) = default;
};

// {"name", "category", "usage_id", "usage_name", "description", "code"}.
struct SnippetResource {
  std::string name;
  std::string category;
  std::string usage_id;
  std::string usage_name;
  std::string description;
  std::string code;

  OrderedJson ToJson() const;

  friend bool operator==(const SnippetResource&,
                         const SnippetResource&) = default;
};

// A plain JSON array of snippet resources; null when it holds nothing.
using SnippetListResource = std::vector<SnippetResource>;
OrderedJson ToJson(const SnippetListResource& list);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_MODELS_SNIPPET_H_
