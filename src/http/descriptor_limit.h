// How many descriptors (files, sockets) the process may hold open at once.
// One file per platform implements it.
#ifndef OSTREL_HTTP_DESCRIPTOR_LIMIT_H_
#define OSTREL_HTTP_DESCRIPTOR_LIMIT_H_

#include <cstddef>

namespace ostrel::http {

// The limit in force now; 0 when there is none, or none that is known.
size_t DescriptorLimit();

}  // namespace ostrel::http

#endif  // OSTREL_HTTP_DESCRIPTOR_LIMIT_H_
