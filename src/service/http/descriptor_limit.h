// How many descriptors (files, sockets) the process may hold open at once.
// One file per platform implements it.
#ifndef OSTREL_SERVICE_HTTP_DESCRIPTOR_LIMIT_H_
#define OSTREL_SERVICE_HTTP_DESCRIPTOR_LIMIT_H_

#include <cstddef>

namespace ostrel::service::http {

// The limit in force now; 0 when there is none, or none that is known.
size_t DescriptorLimit();

}  // namespace ostrel::service::http

#endif  // OSTREL_SERVICE_HTTP_DESCRIPTOR_LIMIT_H_
