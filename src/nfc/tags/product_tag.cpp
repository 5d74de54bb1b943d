/*
 * Looks up a tag's product object, matching the stored pointer type exactly or returning null.
 */
#include "nfc/tags/product_tag.h"

namespace ostrel::nfc {

std::shared_ptr<ProductTag> GetProduct(const Tag& tag) {
  std::any tech = tag.GetTech(kProductTechName);
  if (auto* product = std::any_cast<std::shared_ptr<ProductTag>>(&tech)) {
    return *product;
  }
  return nullptr;
}

}  // namespace ostrel::nfc
