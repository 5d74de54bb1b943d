/*
 * Takes the text for a result code from pcsc-lite itself.
 */
#include "platform/pcsc_system.h"

namespace ostrel::platform {

std::string PcscErrorText(LONG code) { return pcsc_stringify_error(code); }

}  // namespace ostrel::platform
