/*
 * Works out what a tag is from its ATR, its UID and its answers to a few commands, then wraps the
 * target in a product tag and appends matching technologies. TechDiscover owns the connection and
 * hands the work to DiscoverConnectedProduct, which calls IdentifyProduct and turns the result
 * into list entries. The product entry is appended before the check for support, so a failed
 * status can still leave one new entry in the list.
 */
#include "nfc/tags/product_discoverer.h"

#include <array>

#include "nfc/core/debug.h"
#include "nfc/core/target.h"
#include "nfc/tags/nxp_tag.h"
#include "nfc/tags/product_tag.h"

namespace ostrel::nfc {
namespace {

// Page 0x24 exists on an NTAG203 but not on a MIFARE Ultralight.
constexpr uint8_t kNtag203ProbePage = 0x24;

// Relies on the numbering of ProductType: the sized Ultralight EV1 products are 4 to 7 and NTAG210
// to NTAG216F are 9 to 15. A new product has to be numbered inside the run of its family.
bool InRange(ProductType product, ProductType first, ProductType last) {
  return static_cast<int>(product) >= static_cast<int>(first) &&
         static_cast<int>(product) <= static_cast<int>(last);
}

Error Report(Error error) {
  DebugPrintError(error);
  return error;
}

// Disconnects the target when discovery ends, whatever the outcome.
class DisconnectOnExit {
 public:
  explicit DisconnectOnExit(NfcTarget& target) : target_(target) {}
  ~DisconnectOnExit() { target_.Disconnect(); }
  DisconnectOnExit(const DisconnectOnExit&) = delete;
  DisconnectOnExit& operator=(const DisconnectOnExit&) = delete;

 private:
  NfcTarget& target_;
};

}  // namespace

Result<ProductIdentity> IdentifyProduct(NfcTarget& target, ByteView atr) {
  const Bytes& uid = target.GetUID();
  const uint8_t vendor_code = uid.empty() ? 0 : uid[0];
  // The vendor code gates the product but not the technology: a card with another maker's code
  // that answers like an NTAG213 gets kNtag21xTech and an unknown product.
  const bool nxp =
      vendor_code == static_cast<int>(VendorType::kNxpSemiconductors);
  auto nxp_only = [nxp](ProductType product) {
    return nxp ? product : ProductType::kUnknownProduct;
  };

  ProductIdentity identity;
  switch (ParseATR(atr)) {
    case ProductType::kMifareUltralight:
    case ProductType::kMifareUltralightEv1: {
      // GET_VERSION first: the NTAG21x and the Ultralight EV1 answer it, and
      // its answer alone decides their product. Only a card that does not
      // answer it is asked for page 0x24, which an NTAG203 has and a MIFARE
      // Ultralight has not.
      const std::array<uint8_t, 1> get_version = {kGetVersionCommand};
      auto version = target.Transmit(get_version);
      // A one-byte answer, such as a NAK, counts as a refusal. A longer answer that the version
      // table lacks does not lead to the probe; it leaves the product unknown and the technology
      // at kNoTech.
      if (!version || version->size() < 2) {
        // A tag that refuses a command (a NAK, or silence) goes idle and
        // answers nothing more until it is selected again: the connection
        // is ended, which resets the card after a refusal, and opened again.
        target.Disconnect();
        if (auto reconnected = target.Connect(); !reconnected) {
          return Fail(reconnected.error());
        }
        const std::array<uint8_t, 2> read = {kReadCommand, kNtag203ProbePage};
        auto page = target.Transmit(read);
        // Any error or an answer shorter than one page is taken to mean that the page does not
        // exist.
        const bool page_exists = page && page->size() >= 4;
        if (page_exists) {
          identity.product = nxp_only(ProductType::kNtag203);
          identity.tech = TechType::kNtag203Tech;
        } else {
          identity.product = nxp_only(ProductType::kMifareUltralight);
          identity.tech = TechType::kUltralightTech;
        }
        // Leaves the switch, so the version lookup below runs only for cards that answered
        // GET_VERSION.
        break;
      }
      const ProductType by_version = GetProductByVersion(*version);
      if (InRange(by_version, ProductType::kMifareUltralightEv1_48A,
                  ProductType::kMifareUltralightEv1_128B)) {
        identity.tech = TechType::kUltralightEv1Tech;
      } else if (InRange(by_version, ProductType::kNtag210,
                         ProductType::kNtag216F)) {
        identity.tech = TechType::kNtag21xTech;
      }
      identity.product = nxp_only(by_version);
      break;
    }
    case ProductType::kMifareUltralightC:
      identity.product = nxp_only(ProductType::kMifareUltralightC);
      identity.tech = TechType::kUltralightCTech;
      break;
    default:
      break;
  }
  // First UID byte 0x04 gives kNxpSemiconductors; 0x45 is 69, one past the last named code, and
  // becomes kUnknownVendor.
  identity.vendor = vendor_code <= kMaxVendorCode
                        ? static_cast<VendorType>(vendor_code)
                        : VendorType::kUnknownVendor;
  return identity;
}

Status ProductDiscoverer::TechDiscover(const std::shared_ptr<NfcTarget>& target,
                                       TagTechs& techs) {
  if (!target)
    return Fail(
        Report(Error("Tech Product not discoverd. Target "
                     "connection error: no target")));
  if (auto connected = target->Connect(); !connected) {
    return Fail(Report(
        Error(fmt::format("Tech {} not discoverd. Target connection error: {}",
                          kProductTechName, connected.error().message()))));
  }
  // Created only once Connect has succeeded, so the early returns above do not disconnect
  // anything.
  DisconnectOnExit disconnect(*target);
  return DiscoverConnectedProduct(target, techs);
}

Status DiscoverConnectedProduct(const std::shared_ptr<NfcTarget>& target,
                                TagTechs& techs) {
  // Has to outlive the last use of `atr`, which points into it and is still read for the error
  // text at the end.
  std::any atr_extra = target->GetExtras(kAtrExtra);
  // The pointer form of any_cast gives null for an empty value and for one of another type, so
  // both end in the same error.
  const Bytes* atr = std::any_cast<Bytes>(&atr_extra);
  if (atr == nullptr) {
    return Fail(Report(Error(fmt::format(
        "Tech {} not discoverd. Target ATR not found", kProductTechName))));
  }

  auto identified = IdentifyProduct(*target, *atr);
  if (!identified) {
    return Fail(Report(identified.error().Wrap(
        "Tech Product not discoverd. Target connection error: {}")));
  }
  const ProductIdentity& identity = *identified;
  DebugPrint("Product discovery: vendor {}; product {}; tech {}",
             String(identity.vendor), String(identity.product),
             String(identity.tech));

  auto product_tag = std::make_shared<ProductTagImpl>(target, identity.product,
                                                      identity.vendor);
  // The conversion to the base pointer matters: any_cast matches exact types, and GetProduct asks
  // for std::shared_ptr<ProductTag>, not for a pointer to the implementation.
  techs.push_back(
      NewTagTech(kProductTechName, std::shared_ptr<ProductTag>(product_tag)));

  switch (identity.tech) {
    case TechType::kNtag203Tech:
      techs.push_back(NewTagTech(kNtag203TechName, NewNtag203Tag(product_tag)));
      return Ok();
    case TechType::kNtag21xTech:
      techs.push_back(NewTagTech(kNtag21xTechName, NewNtag21xTag(product_tag)));
      return Ok();
    default:
      return Fail(Report(Error(fmt::format(
          "Tech {} not discovered. Target not supported. Target ATR: {}. "
          "Target UID: {}",
          kProductTechName, HexSpacedUpper(*atr),
          HexSpacedUpper(target->GetUID())))));
  }
}

std::shared_ptr<TechDiscoverer> NewProductDiscoverer() {
  return std::make_shared<ProductDiscoverer>();
}

}  // namespace ostrel::nfc
