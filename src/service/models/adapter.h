// A reader as the service stores and shows it.
#ifndef OSTREL_SERVICE_MODELS_ADAPTER_H_
#define OSTREL_SERVICE_MODELS_ADAPTER_H_

#include <string>
#include <vector>

#include "nfc/core/adapter.h"
#include "service/models/enums.h"
#include "service/models/json.h"
#include "service/models/translate.h"

namespace ostrel::service {

struct AdapterResource;
struct AdapterShortResource;

struct Adapter {
  std::string adapter_id;
  // The reader's name from the core; it recognises a reader across events.
  std::string name;
  AdapterType type = AdapterType::kUnknown;
  // The name of the adapter's driver.
  std::string driver;

  AdapterResource ToResource() const;
  AdapterShortResource ToShortResource() const;

  friend bool operator==(const Adapter&, const Adapter&) = default;
};

// {"adapter_id", "kind", "href", "name", "type", "driver"}.
struct AdapterResource {
  std::string adapter_id;
  std::string kind;
  std::string href;
  std::string name;
  std::string type;
  std::string driver;

  OrderedJson ToJson() const;
  // Adapters carry no message keys; nothing changes.
  void Translate(const TranslateFunc&) {}

  friend bool operator==(const AdapterResource&,
                         const AdapterResource&) = default;
};

// {"adapter_id", "kind", "href", "name", "type"}.
struct AdapterShortResource {
  std::string adapter_id;
  std::string kind;
  std::string href;
  std::string name;
  std::string type;

  OrderedJson ToJson() const;
};

// A plain JSON array of short resources; null when it holds nothing.
using AdapterListResource = std::vector<AdapterShortResource>;
OrderedJson ToJson(const AdapterListResource& list);

// A new adapter for a core adapter: a new ID, the core's name and driver
// name, type nfc.
Adapter NfcAdapterToAdapter(const nfc::NfcAdapter& adapter);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_MODELS_ADAPTER_H_
