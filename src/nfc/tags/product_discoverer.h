// The product discoverer identifies a new target's vendor and product and
// attaches the "Product" technology, plus "Ntag203" or "Ntag21x" for the
// NTAG products that the system supports.
//
// Identification combines the first UID byte (the IC manufacturer code), the
// card name in the ATR that a PC/SC reader builds for a storage card, and the
// card's answers to GET_VERSION and, when it gives none, to a READ of page
// 0x24.
#ifndef OSTREL_NFC_TAGS_PRODUCT_DISCOVERER_H_
#define OSTREL_NFC_TAGS_PRODUCT_DISCOVERER_H_

#include <memory>
#include <string>

#include "base/result.h"
#include "nfc/core/discoverer.h"
#include "nfc/tags/product_types.h"

namespace ostrel::nfc {

inline constexpr char kProductDiscovererName[] = "ProductDiscoverer";

// What identification found.
struct ProductIdentity {
  ProductType product = ProductType::kUnknownProduct;
  VendorType vendor = VendorType::kUnknownVendor;
  TechType tech = TechType::kNoTech;
};

class ProductDiscoverer : public TechDiscoverer {
 public:
  std::string Name() const override { return kProductDiscovererName; }

  // Connects the target, identifies it and disconnects it. A target that is
  // neither an NTAG203 nor an NTAG21x keeps its "Product" technology and
  // fails with "Tech Product not discovered. Target not supported. ...".
  Status TechDiscover(const std::shared_ptr<NfcTarget>& target,
                      TagTechs& techs) override;
};

// Identifies a connected target: sends GET_VERSION to cards whose ATR names an
// Ultralight or Ultralight EV1, and to those that do not answer it, after
// connecting them again (a refusal puts a tag to sleep, and ends the
// connection with a reset), a READ of page 0x24. Only that reconnection can
// fail.
Result<ProductIdentity> IdentifyProduct(NfcTarget& target, ByteView atr);

// What TechDiscover does once the target is connected: identifies it and
// appends its technologies, leaving the connection open. For callers that
// hold the connection for more work.
Status DiscoverConnectedProduct(const std::shared_ptr<NfcTarget>& target,
                                TagTechs& techs);

std::shared_ptr<TechDiscoverer> NewProductDiscoverer();

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_TAGS_PRODUCT_DISCOVERER_H_
