/*
 * Reads the originality signature of the tags that have one and maps products to signature
 * families and families to names. The product decides first whether a signature exists, and only
 * then is READ_SIG sent; the signature is returned as read, without being verified.
 */
#include "nfc/tags/originality.h"

#include <array>

#include "nfc/tags/nxp_tag.h"
#include "nfc/tags/tt2_tag.h"

namespace ostrel::nfc {

std::string_view SignatureFamilyName(SignatureFamily family) {
  switch (family) {
    case SignatureFamily::kNtag21x:
      return "ntag21x";
    case SignatureFamily::kUltralightEv1:
      return "ultralight_ev1";
  }
  // Reached only by a value outside the enumerators; ParseSignatureFamily does not accept this
  // text.
  return "unknown";
}

std::optional<SignatureFamily> ParseSignatureFamily(std::string_view name) {
  for (SignatureFamily family :
       {SignatureFamily::kNtag21x, SignatureFamily::kUltralightEv1}) {
    // Comparing with SignatureFamilyName keeps both directions in step, but a new family must also
    // join the list above.
    if (name == SignatureFamilyName(family)) return family;
  }
  return std::nullopt;
}

std::optional<SignatureFamily> SignatureFamilyOf(ProductType product) {
  switch (product) {
    case ProductType::kNtag210:
    case ProductType::kNtag212:
    case ProductType::kNtag213:
    case ProductType::kNtag213F:
    case ProductType::kNtag215:
    case ProductType::kNtag216:
    case ProductType::kNtag216F:
      return SignatureFamily::kNtag21x;
    case ProductType::kMifareUltralightEv1:
    case ProductType::kMifareUltralightEv1_48A:
    case ProductType::kMifareUltralightEv1_48B:
    case ProductType::kMifareUltralightEv1_128A:
    case ProductType::kMifareUltralightEv1_128B:
      return SignatureFamily::kUltralightEv1;
    default:
      return std::nullopt;
  }
}

Result<Bytes> ReadOriginalitySignature(ProductTag& tag) {
  // Checked first, so an unsupported product fails without any command being sent.
  if (!SignatureFamilyOf(tag.Product())) {
    return Fail("Tag {} has no originality signature", String(tag.Product()));
  }
  const std::array<uint8_t, 2> command = {kReadSigCommand, kReadSigAddress};
  // Sent straight through the product tag, which lets Ultralight EV1 tags share this path with the
  // NTAG21x.
  auto answer = CheckTagAnswer(tag.Transmit(command), "READ_SIG",
                               kOriginalitySignatureLength);
  if (!answer) return answer;
  // A longer answer is not a signature of this kind.
  if (answer->size() != kOriginalitySignatureLength) {
    return Fail("Tag answer to READ_SIG has {} bytes, {} expected",
                answer->size(), kOriginalitySignatureLength);
  }
  return answer;
}

}  // namespace ostrel::nfc
