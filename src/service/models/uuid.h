// Identifiers of stored records.
#ifndef OSTREL_SERVICE_MODELS_UUID_H_
#define OSTREL_SERVICE_MODELS_UUID_H_

#include <string>

namespace ostrel::service {

// A random (version 4) UUID in its 36-character lower-case text form.
std::string NewUuid();

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_MODELS_UUID_H_
