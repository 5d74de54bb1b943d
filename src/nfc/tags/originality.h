// The originality signature of NXP tags: the maker signs each tag's UID at
// the factory, and READ_SIG (3C 00) answers the 32-byte signature. NTAG21x
// (NTAG210 to NTAG216, NTAG213F and NTAG216F) and MIFARE Ultralight EV1 have
// it; NTAG203, Ultralight and Ultralight C do not.
//
// Reading the signature needs nothing beyond the tag; checking it against the
// maker's public keys is the signature library's (nfc/signature).
#ifndef OSTREL_NFC_TAGS_ORIGINALITY_H_
#define OSTREL_NFC_TAGS_ORIGINALITY_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "nfc/tags/product_tag.h"
#include "nfc/tags/product_types.h"

namespace ostrel::nfc {

inline constexpr uint8_t kReadSigAddress = 0x00;
// r and s of the ECDSA signature on secp128r1, 16 bytes each, big-endian.
inline constexpr size_t kOriginalitySignatureLength = 32;

// The product families whose signatures the maker makes with one key each.
enum class SignatureFamily : int {
  kNtag21x = 1,
  kUltralightEv1 = 2,
};

// "ntag21x", "ultralight_ev1": the names in settings and answers.
std::string_view SignatureFamilyName(SignatureFamily family);
std::optional<SignatureFamily> ParseSignatureFamily(std::string_view name);

// The family of a product that answers READ_SIG; none for the others.
std::optional<SignatureFamily> SignatureFamilyOf(ProductType product);

// Sends READ_SIG to a tag whose product has a signature and returns the 32
// bytes. Fails without sending anything for a product that has none, and
// when the tag refuses or answers short. Neither connects nor disconnects.
Result<Bytes> ReadOriginalitySignature(ProductTag& tag);

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_TAGS_ORIGINALITY_H_
