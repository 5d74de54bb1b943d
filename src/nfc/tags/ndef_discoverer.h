// Detects, reads and caches the NDEF message of every new target and
// attaches the NDEF tag as the technology "Ndef".
#ifndef OSTREL_NFC_TAGS_NDEF_DISCOVERER_H_
#define OSTREL_NFC_TAGS_NDEF_DISCOVERER_H_

#include "nfc/core/discoverer.h"

namespace ostrel::nfc {

inline constexpr char kNdefDiscovererName[] = "NdefDiscoverer";

class NdefDiscoverer : public TechDiscoverer {
 public:
  std::string Name() const override { return kNdefDiscovererName; }
  Status TechDiscover(const std::shared_ptr<NfcTarget>& target,
                      TagTechs& techs) override;
};

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_TAGS_NDEF_DISCOVERER_H_
