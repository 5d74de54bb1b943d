// A page of a list query: {"Total", "Length", "Limit", "Offset", "Items"}.
#ifndef OSTREL_SERVICE_MODELS_LIST_RESOURCE_H_
#define OSTREL_SERVICE_MODELS_LIST_RESOURCE_H_

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "service/models/json.h"
#include "service/models/translate.h"

namespace ostrel::service {

template <typename Item>
struct ListResource {
  // How many stored records match the request's filters.
  int64_t total = 0;
  // How many records are in `items`.
  int64_t length = 0;
  // The paging values the request was served with.
  int64_t limit = 0;
  int64_t offset = 0;
  std::vector<Item> items;

  // The list of a page of `records` out of `total`, asked with `limit` and
  // `offset`, each record made an item by `convert`.
  template <typename Record, typename Convert>
  static ListResource Of(int64_t total, int64_t limit, int64_t offset,
                         std::vector<Record> records, Convert convert) {
    ListResource list;
    list.total = total;
    list.length = static_cast<int64_t>(records.size());
    list.limit = limit;
    list.offset = offset;
    list.items.reserve(records.size());
    for (Record& record : records) {
      list.items.push_back(convert(std::move(record)));
    }
    return list;
  }

  // "Items" is an array, empty but never null.
  OrderedJson ToJson() const {
    OrderedJson json = OrderedJson::object();
    json["Total"] = total;
    json["Length"] = length;
    json["Limit"] = limit;
    json["Offset"] = offset;
    OrderedJson array = OrderedJson::array();
    for (const Item& item : items) array.push_back(item.ToJson());
    json["Items"] = std::move(array);
    return json;
  }

  // The JSON text of ToJson(), joined from the items' own texts.
  std::string ToJsonText() const requires
      requires(const Item& item, std::string& out) {
    item.AppendJson(out);
  }
  {
    std::string out = fmt::format(
        "{{\"Total\":{},\"Length\":{},\"Limit\":{},\"Offset\":{},"
        "\"Items\":[",
        total, length, limit, offset);
    if constexpr (requires(const Item& item) { item.JsonSizeHint(); }) {
      size_t size = out.size() + 2;
      for (const Item& item : items) size += item.JsonSizeHint() + 1;
      out.reserve(size);
    }
    bool first = true;
    for (const Item& item : items) {
      if (!first) out += ',';
      first = false;
      item.AppendJson(out);
    }
    out += "]}";
    return out;
  }

  // Translates every item, in order.
  void Translate(const TranslateFunc& translate) {
    for (Item& item : items) item.Translate(translate);
  }
};

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_MODELS_LIST_RESOURCE_H_
