// The technologies, products and vendors of NXP Type 2 tags, their texts, and
// the tables that identify a product from a reader's ATR and from the answer
// to GET_VERSION.
#ifndef OSTREL_NFC_TAGS_PRODUCT_TYPES_H_
#define OSTREL_NFC_TAGS_PRODUCT_TYPES_H_

#include <map>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace ostrel::nfc {

// The technologies that discoverers attach. The text of a value is the
// technology's name in a tag; 0 has no text.
enum class TechType : int {
  kNoTech = 0,
  kProductTech = 1,        // "Product": a ProductTag
  kNdefTech = 2,           // "Ndef": an NdefTag
  kUltralightTech = 3,     // "Ultralight": never attached
  kUltralightCTech = 4,    // "UltralightC": never attached
  kUltralightEv1Tech = 5,  // "UltralightEv1": never attached
  kNtag203Tech = 6,        // "Ntag203": an Ntag203Tag
  kNtag21xTech = 7,        // "Ntag21x": an Ntag21xTag
};

// Technology names, as tags carry them ("Ndef" is kNdefTech of ndef_tag.h).
inline constexpr char kProductTechName[] = "Product";
inline constexpr char kNtag203TechName[] = "Ntag203";
inline constexpr char kNtag21xTechName[] = "Ntag21x";

enum class ProductType : int {
  kUnknownProduct = 0,
  kMifareUltralight = 1,
  kMifareUltralightC = 2,
  kMifareUltralightEv1 = 3,
  kMifareUltralightEv1_48A = 4,
  kMifareUltralightEv1_48B = 5,
  kMifareUltralightEv1_128A = 6,
  kMifareUltralightEv1_128B = 7,
  kNtag203 = 8,
  kNtag210 = 9,
  kNtag212 = 10,
  kNtag213 = 11,
  kNtag213F = 12,
  kNtag215 = 13,
  kNtag216 = 14,
  kNtag216F = 15,
};

// The IC manufacturer code of ISO/IEC 7816-6, the first byte of a UID. Codes
// 0 to 68 have a name; discovery maps higher codes to 0.
enum class VendorType : int {
  kUnknownVendor = 0,
  kNxpSemiconductors = 4,
};
inline constexpr int kMaxVendorCode = 68;

// Value -> text. Values without an entry have the empty text.
const std::map<TechType, std::string>& TechTypeStrings();
const std::map<ProductType, std::string>& ProductTypeStrings();
// Built from the 69 names of codes 0 to 68, value = position.
const std::map<VendorType, std::string>& VendorTypeStrings();

std::string String(TechType tech);
std::string String(ProductType product);
std::string String(VendorType vendor);

struct ProductCode {
  Bytes code;
  ProductType product;
};

// The card name in bytes 13 and 14 of the 20-byte ATR that a PC/SC reader
// builds for a storage card.
const std::vector<ProductCode>& PcscProductCodes();
// Complete 8-byte GET_VERSION answers, in lookup order.
const std::vector<ProductCode>& VersionProductCodes();

// The product named by an ATR: 0 unless the ATR is exactly 20 bytes long and
// its card name matches an entry (the last matching entry wins).
ProductType ParseATR(ByteView atr);

// The product of the first entry whose code equals the whole answer, else 0.
ProductType GetProductByVersion(ByteView answer);

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_TAGS_PRODUCT_TYPES_H_
