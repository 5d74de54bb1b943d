#include "nfc/tags/ndef_discoverer.h"

#include "nfc/core/debug.h"
#include "nfc/tags/ndef_tag.h"
#include "nfc/tags/nxp_tag.h"

namespace ostrel::nfc {
namespace {

// The Type 2 object that product discovery attached, when there is one: the
// NDEF tag then shares its page cache and, on an NTAG21x, its FAST_READ.
std::shared_ptr<NfcTarget> Type2TargetOf(
    const std::shared_ptr<NfcTarget>& target, const TagTechs& techs) {
  for (const auto& tech : techs) {
    std::any object = tech->Tech();
    if (tech->Name() == kNtag21xTechName) {
      if (auto* ntag = std::any_cast<std::shared_ptr<Ntag21xTag>>(&object)) {
        if (*ntag) return *ntag;
      }
    } else if (tech->Name() == kNtag203TechName) {
      if (auto* ntag = std::any_cast<std::shared_ptr<Ntag203Tag>>(&object)) {
        if (*ntag) return *ntag;
      }
    }
  }
  return target;
}

}  // namespace

Status NdefDiscoverer::TechDiscover(const std::shared_ptr<NfcTarget>& target,
                                    TagTechs& techs) {
  auto tag = NewNdefTag(Type2TargetOf(target, techs));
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
