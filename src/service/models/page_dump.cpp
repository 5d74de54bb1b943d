/*
 * Copies a dump line field by field between its two forms, without checks, and writes its JSON
 * with the keys in insertion order.
 */
#include "service/models/page_dump.h"

namespace ostrel::service {

PageDumpResource PageDump::ToResource() const {
  return PageDumpResource{.page = page, .data = data, .info = info};
}

OrderedJson PageDumpResource::ToJson() const {
  OrderedJson json = OrderedJson::object();
  json["page"] = page;
  json["data"] = data;
  json["info"] = info;
  return json;
}

PageDump PageDumpResource::ToPageDump() const {
  return PageDump{.page = page, .data = data, .info = info};
}

}  // namespace ostrel::service
