/*
 * Turns a core NFC adapter into the service's own record and that record into two JSON views.
 * NfcAdapterToAdapter makes the Adapter, ToResource or ToShortResource copies it into plain text
 * fields, and ToJson writes those out. The short view leaves out the driver and is the element
 * type of lists.
 */
#include "service/models/adapter.h"

#include <fmt/format.h>

#include "service/models/uuid.h"

namespace ostrel::service {
namespace {

// Shared by both views, so an adapter has the same link in each: ID "a1" gives "/adapters/a1".
std::string AdapterHref(const std::string& adapter_id) {
  return fmt::format("/adapters/{}", adapter_id);
}

}  // namespace

AdapterResource Adapter::ToResource() const {
  return AdapterResource{.adapter_id = adapter_id,
                         .kind = "Adapter",
                         .href = AdapterHref(adapter_id),
                         .name = name,
                         .type = std::string(ToString(type)),
                         .driver = driver};
}

AdapterShortResource Adapter::ToShortResource() const {
  return AdapterShortResource{.adapter_id = adapter_id,
                              .kind = "AdapterShort",
                              .href = AdapterHref(adapter_id),
                              .name = name,
                              .type = std::string(ToString(type))};
}

OrderedJson AdapterResource::ToJson() const {
  OrderedJson json = OrderedJson::object();
  json["adapter_id"] = adapter_id;
  json["kind"] = kind;
  json["href"] = href;
  json["name"] = name;
  json["type"] = type;
  json["driver"] = driver;
  return json;
}

OrderedJson AdapterShortResource::ToJson() const {
  OrderedJson json = OrderedJson::object();
  json["adapter_id"] = adapter_id;
  json["kind"] = kind;
  json["href"] = href;
  json["name"] = name;
  json["type"] = type;
  return json;
}

OrderedJson ToJson(const AdapterListResource& list) {
  return ArrayOrNull(
      list, [](const AdapterShortResource& item) { return item.ToJson(); });
}

// Each call draws a new ID, so converting the same core adapter twice gives two records that
// compare unequal; the name is what links them.
Adapter NfcAdapterToAdapter(const nfc::NfcAdapter& adapter) {
  return Adapter{.adapter_id = NewUuid(),
                 .name = adapter.Name(),
                 .type = AdapterType::kNfc,
                 .driver = adapter.Driver()};
}

}  // namespace ostrel::service
