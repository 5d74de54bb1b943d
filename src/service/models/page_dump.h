// One line of a tag's memory dump.
#ifndef OSTREL_SERVICE_MODELS_PAGE_DUMP_H_
#define OSTREL_SERVICE_MODELS_PAGE_DUMP_H_

#include <string>

#include "service/models/json.h"

namespace ostrel::service {

// Holds a dump line as three texts in two types with the same fields: PageDump, and the resource
// that writes the JSON. ToResource and ToPageDump convert between them, and this forward
// declaration lets PageDump name the resource first.
struct PageDumpResource;

struct PageDump {
  std::string page;
  std::string data;
  std::string info;

  PageDumpResource ToResource() const;

  friend bool operator==(const PageDump&, const PageDump&) = default;
};

// {"page", "data", "info"}.
struct PageDumpResource {
  std::string page;
  std::string data;
  std::string info;

  OrderedJson ToJson() const;
  PageDump ToPageDump() const;

  friend bool operator==(const PageDumpResource&,
                         const PageDumpResource&) = default;
};

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_MODELS_PAGE_DUMP_H_
