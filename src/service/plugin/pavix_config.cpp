#include "service/plugin/pavix_config.h"

#include <yaml-cpp/yaml.h>

namespace ostrel::service {

nlohmann::json PavixConfig::ToJson() const {
  return {{"port", port}, {"origins", origins}, {"host", host}};
}

Status PavixConfig::DecodeYaml(std::string_view yaml) {
  YAML::Node document;
  try {
    document = YAML::Load(std::string(yaml));
  } catch (const YAML::Exception& e) {
    return Fail("Pavix settings: {}", e.what());
  }
  if (!document || document.IsNull()) return Ok();
  if (!document.IsMap()) return Fail("Pavix settings: not a mapping");

  PavixConfig decoded = *this;
  try {
    if (const YAML::Node port = document["port"]; port && !port.IsNull()) {
      decoded.port = port.as<int64_t>();
    }
    for (auto [key, field] : {std::pair{"origins", &decoded.origins},
                              std::pair{"host", &decoded.host}}) {
      const YAML::Node value = document[key];
      if (!value || value.IsNull()) continue;
      if (!value.IsScalar()) return Fail("Pavix settings: {} is not text", key);
      *field = value.as<std::string>();
    }
  } catch (const YAML::Exception& e) {
    return Fail("Pavix settings: {}", e.what());
  }
  *this = std::move(decoded);
  return Ok();
}

}  // namespace ostrel::service
