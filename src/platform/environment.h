// The process's environment variables.
#ifndef OSTREL_PLATFORM_ENVIRONMENT_H_
#define OSTREL_PLATFORM_ENVIRONMENT_H_

#include <optional>
#include <string>

namespace ostrel::platform {

// The variable's value (UTF-8), or none when it is not set.
std::optional<std::string> GetEnv(const std::string& name);
// Sets the variable for this process and the programs it starts.
void SetEnv(const std::string& name, const std::string& value);

}  // namespace ostrel::platform

#endif  // OSTREL_PLATFORM_ENVIRONMENT_H_
