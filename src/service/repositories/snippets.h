// The fixed catalogue of ready-made raw commands for transmit steps: frames
// of the NTAG21x and NTAG203 command sets for tags, and reader commands
// (pseudo-APDUs and escape commands) for adapters.
#ifndef OSTREL_SERVICE_REPOSITORIES_SNIPPETS_H_
#define OSTREL_SERVICE_REPOSITORIES_SNIPPETS_H_

#include <vector>

#include "service/models/snippet.h"

namespace ostrel::service {

// The fifteen entries, in catalogue order.
const std::vector<Snippet>& TestSnippets();

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_REPOSITORIES_SNIPPETS_H_
