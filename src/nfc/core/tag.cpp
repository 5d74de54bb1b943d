/*
 * Answers tag queries by scanning the attached technologies in order, so a name attached twice
 * appears twice in GetTechList.
 */
#include "nfc/core/tag.h"

namespace ostrel::nfc {

std::any TagImpl::GetTech(const std::string& name) const {
  for (const auto& tech : techs_) {
    if (tech->Name() == name) return tech->Tech();
  }
  // A technology may itself hold an empty object; HasTech tells that from a missing one.
  return {};
}

std::vector<std::string> TagImpl::GetTechList() const {
  std::vector<std::string> names;
  names.reserve(techs_.size());
  for (const auto& tech : techs_) names.push_back(tech->Name());
  return names;
}

bool TagImpl::HasTech(const std::string& name) const {
  for (const auto& tech : techs_) {
    if (tech->Name() == name) return true;
  }
  return false;
}

}  // namespace ostrel::nfc
