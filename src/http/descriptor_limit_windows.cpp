#include "http/descriptor_limit.h"

namespace ostrel::http {

// Sockets are kernel handles here, not entries of a small per-process table.
size_t DescriptorLimit() { return 0; }

}  // namespace ostrel::http
