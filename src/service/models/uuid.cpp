/*
 * Hands out random UUIDs taken from the platform layer.
 */
#include "service/models/uuid.h"

#include "platform/random.h"

namespace ostrel::service {

std::string NewUuid() { return platform::RandomUuid(); }

}  // namespace ostrel::service
