/*
 * Turns technologies, products and vendors into text, and raw card bytes into products, all by
 * lookup in constant tables. Each table is built on the first call of its accessor and never
 * freed, so references to it stay valid until the process ends, even while static objects are
 * being destroyed. Identification uses the two code tables in turn: ParseATR narrows a card down
 * to a family, and GetProductByVersion then picks the exact product from the card's own answer.
 */
#include "nfc/tags/product_types.h"

#include <algorithm>
#include <array>

namespace ostrel::nfc {

// "Product", "Ntag203" and "Ntag21x" are also written out as the technology name constants in the
// header, so a rename has to change both places.
const std::map<TechType, std::string>& TechTypeStrings() {
  static const auto* strings = new std::map<TechType, std::string>{
      {TechType::kProductTech, "Product"},
      {TechType::kNdefTech, "Ndef"},
      {TechType::kUltralightTech, "Ultralight"},
      {TechType::kUltralightCTech, "UltralightC"},
      {TechType::kUltralightEv1Tech, "UltralightEv1"},
      {TechType::kNtag203Tech, "Ntag203"},
      {TechType::kNtag21xTech, "Ntag21x"},
  };
  return *strings;
}

// The A and B variants of each Ultralight EV1 size share a text: 16 products have 14 different
// texts, so a text cannot always be turned back into one product.
const std::map<ProductType, std::string>& ProductTypeStrings() {
  static const auto* strings = new std::map<ProductType, std::string>{
      {ProductType::kUnknownProduct, "Unknown"},
      {ProductType::kMifareUltralight, "Mifare Ultralight"},
      {ProductType::kMifareUltralightC, "Mifare Ultralight C"},
      {ProductType::kMifareUltralightEv1, "Mifare Ultralight EV1"},
      {ProductType::kMifareUltralightEv1_48A, "Mifare Ultralight EV1 48 Byte"},
      {ProductType::kMifareUltralightEv1_48B, "Mifare Ultralight EV1 48 Byte"},
      {ProductType::kMifareUltralightEv1_128A,
       "Mifare Ultralight EV1 128 Byte"},
      {ProductType::kMifareUltralightEv1_128B,
       "Mifare Ultralight EV1 128 Byte"},
      {ProductType::kNtag203, "NTAG203"},
      {ProductType::kNtag210, "NTAG210"},
      {ProductType::kNtag212, "NTAG212"},
      {ProductType::kNtag213, "NTAG213"},
      {ProductType::kNtag213F, "NTAG213F"},
      {ProductType::kNtag215, "NTAG215"},
      {ProductType::kNtag216, "NTAG216"},
      {ProductType::kNtag216F, "NTAG216F"},
  };
  return *strings;
}

const std::map<VendorType, std::string>& VendorTypeStrings() {
  static const auto* strings = [] {
    // The position of a name is its vendor code, so index 4 has to line up with
    // kNxpSemiconductors, and inserting or removing a line shifts every later vendor.
    // kMaxVendorCode fixes the size at 69: one name too many does not compile, but one too few
    // compiles and leaves a null pointer at the end, from which no std::string can be built.
    static constexpr std::array<const char*, kMaxVendorCode + 1> kNames = {
        "Unknown",
        "Motorola",
        "STMicroelectronics SA",
        "Hitachi Ltd",
        "NXP Semiconductors",
        "Infineon Technologies AG",
        "Cylink",
        "Texas Instruments",
        "Fujitsu Limited",
        "Matsushita Electronics Corporation, Semiconductor Company",
        "NEC",
        "Oki Electric Industry Co Ltd",
        "Toshiba Corp",
        "Mitsubishi Electric Corp",
        "Samsung Electronics Co Ltd",
        "Hynix",
        "LG-Semiconductors Co Ltd",
        "Emosyn-EM Microelectronics",
        "INSIDE Technology",
        "ORGA Kartensysteme GmbH",
        "Sharp Corporation",
        "ATMEL",
        "EM Microelectronic-Marin",
        "KSW Microtec GmbH",
        "ZMD AG",
        "XICOR Inc",
        "Sony Corporation",
        "Malaysia Microelectronic Solutions Sdn Bhd",
        "Emosyn",
        "Shanghai Fudan Microelectronics Co Ltd",
        "Magellan Technology Pty Limited",
        "Melexis NV BO",
        "Renesas Technology Corp",
        "TAGSYS",
        "Transcore",
        "Shanghai Belling Corp Ltd",
        "Masktech Germany GmbH",
        "Innovision Research and Technology Plc",
        "Hitachi ULSI Systems Co Ltd",
        "Cypak AB",
        "Ricoh",
        "ASK",
        "Unicore Microsystems LLC",
        "Dallas semiconductor/Maxim",
        "Impinj Inc",
        "RightPlug Alliance",
        "Broadcom Corporation",
        "MStar Semiconductor Inc",
        "BeeDar Technology Inc",
        "RFIDsec (DK)",
        "Schweizer Electronic AG (DE)",
        "AMIC Technology Corp (TW)",
        "Mikron JSC (RU)",
        "Fraunhofer Institute for Photonic Microsystems",
        "IDS Microship AG",
        "Kovio",
        "AHMT Microelectronic Ltd",
        "Silicon Craft Technology",
        "Advanced Film Device Inc.",
        "Nitecrest Ltd",
        "Verayo Inc.",
        "HID Global",
        "Productivity Engineering Gmbh",
        "Austria microsystems AG",
        "Gemalto SA",
        "Renesas Electronics Corporation",
        "3Alogics Inc",
        "Top TroniQ Asia Limited",
        "Gentag Inc",
    };
    auto* map = new std::map<VendorType, std::string>;
    for (size_t i = 0; i < kNames.size(); ++i) {
      // The cast is valid for each index although the enum names only two values, because its
      // underlying type is fixed as int.
      map->emplace(static_cast<VendorType>(i), kNames[i]);
    }
    return map;
  }();
  return *strings;
}

namespace {

// Uses find because operator[] does not work on a const map and would insert an empty text for
// each unknown key.
template <typename Key>
std::string Lookup(const std::map<Key, std::string>& strings, Key key) {
  auto it = strings.find(key);
  return it == strings.end() ? std::string() : it->second;
}

}  // namespace

std::string String(TechType tech) { return Lookup(TechTypeStrings(), tech); }

std::string String(ProductType product) {
  return Lookup(ProductTypeStrings(), product);
}

std::string String(VendorType vendor) {
  return Lookup(VendorTypeStrings(), vendor);
}

const std::vector<ProductCode>& PcscProductCodes() {
  // A code has to be exactly two bytes long to match, since ParseATR compares it with a two-byte
  // slice. The 00 00 entry gives the same result as no match at all.
  static const auto* codes = new std::vector<ProductCode>{
      {{0x00, 0x00}, ProductType::kUnknownProduct},
      {{0x00, 0x03}, ProductType::kMifareUltralight},
      {{0x00, 0x3A}, ProductType::kMifareUltralightC},
      {{0x00, 0x3D}, ProductType::kMifareUltralightEv1},
  };
  return *codes;
}

const std::vector<ProductCode>& VersionProductCodes() {
  // Neighbouring products can differ in a single byte, so the whole answer has to be compared.
  // NTAG213 and NTAG213F differ only in the fourth byte (02 or 04), NTAG213 and NTAG215 only in
  // the seventh (0F or 11), and NTAG210 and kMifareUltralightEv1_48A only in the third (04 or 03).
  static const auto* codes = new std::vector<ProductCode>{
      {{0x00, 0x04, 0x04, 0x01, 0x01, 0x00, 0x0B, 0x03}, ProductType::kNtag210},
      {{0x00, 0x04, 0x04, 0x01, 0x01, 0x00, 0x0E, 0x03}, ProductType::kNtag212},
      {{0x00, 0x04, 0x04, 0x02, 0x01, 0x00, 0x0F, 0x03}, ProductType::kNtag213},
      {{0x00, 0x04, 0x04, 0x04, 0x01, 0x00, 0x0F, 0x03},
       ProductType::kNtag213F},
      {{0x00, 0x04, 0x04, 0x02, 0x01, 0x00, 0x11, 0x03}, ProductType::kNtag215},
      {{0x00, 0x04, 0x04, 0x02, 0x01, 0x00, 0x13, 0x03}, ProductType::kNtag216},
      {{0x00, 0x04, 0x04, 0x04, 0x01, 0x00, 0x13, 0x03},
       ProductType::kNtag216F},
      {{0x00, 0x04, 0x03, 0x01, 0x01, 0x00, 0x0B, 0x03},
       ProductType::kMifareUltralightEv1_48A},
      {{0x00, 0x04, 0x03, 0x02, 0x01, 0x00, 0x0B, 0x03},
       ProductType::kMifareUltralightEv1_48B},
      {{0x00, 0x04, 0x03, 0x01, 0x01, 0x00, 0x0E, 0x03},
       ProductType::kMifareUltralightEv1_128A},
      {{0x00, 0x04, 0x03, 0x02, 0x01, 0x00, 0x0E, 0x03},
       ProductType::kMifareUltralightEv1_128B},
  };
  return *codes;
}

ProductType ParseATR(ByteView atr) {
  // A storage card's ATR is 20 bytes; bytes 13-14 name the card.
  constexpr size_t kStorageCardAtrLength = 20;
  constexpr size_t kCardNameOffset = 13;
  // This check also keeps the slice below in bounds: subspan(13, 2) needs at least 15 bytes.
  if (atr.size() != kStorageCardAtrLength) return ProductType::kUnknownProduct;
  ByteView card_name = atr.subspan(kCardNameOffset, 2);
  ProductType product = ProductType::kUnknownProduct;
  for (const ProductCode& entry : PcscProductCodes()) {
    // The loop does not stop at a match, which is what lets a later duplicate win. Card name bytes
    // 00 3D, for instance, give kMifareUltralightEv1.
    if (std::ranges::equal(entry.code, card_name)) product = entry.product;
  }
  return product;
}

ProductType GetProductByVersion(ByteView answer) {
  for (const ProductCode& entry : VersionProductCodes()) {
    // ranges::equal compares lengths too, so an answer with a byte missing or added matches
    // nothing, and a chip whose answer differs in one byte stays unknown until it gets an entry of
    // its own.
    if (std::ranges::equal(entry.code, answer)) return entry.product;
  }
  return ProductType::kUnknownProduct;
}

}  // namespace ostrel::nfc
