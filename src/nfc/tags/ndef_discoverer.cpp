#include "nfc/tags/ndef_discoverer.h"

#include "nfc/core/debug.h"
#include "nfc/tags/ndef_tag.h"

namespace ostrel::nfc {

Status NdefDiscoverer::TechDiscover(const std::shared_ptr<NfcTarget>& target,
                                    TagTechs& techs) {
  auto tag = NewNdefTag(target);
  if (!tag) {
    ostrel::Error error(fmt::format("Tech {} not discoverd. {}", kNdefTech,
                                    tag.error().message()));
    DebugPrintError(error);
    return Fail(error);
  }
  techs.push_back(
      NewTagTech(kNdefTech, std::shared_ptr<NdefTag>(std::move(*tag))));
  return Ok();
}

}  // namespace ostrel::nfc
