/*
 * Wraps the C library's environment; a variable set to an empty value reads as an empty string,
 * not as none.
 */
#include <cstdlib>

#include "platform/environment.h"

namespace ostrel::platform {

std::optional<std::string> GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied, because a later setenv may invalidate the pointer.
  return std::string(value);
}

void SetEnv(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace ostrel::platform
