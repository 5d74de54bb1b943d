// The manager as the system uses it.
#ifndef OSTREL_NFC_DEFAULT_MANAGER_H_
#define OSTREL_NFC_DEFAULT_MANAGER_H_

#include <memory>

#include "nfc/core/manager.h"

namespace ostrel::nfc {

// One "AcsPcscDriver", the "ProductDiscoverer" then the "NdefDiscoverer",
// and the Logger plugin registered first. Null, after a debug error, when
// one of these is not registered.
std::unique_ptr<NfcManager> Default(ManagerOptions options = {});

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_DEFAULT_MANAGER_H_
