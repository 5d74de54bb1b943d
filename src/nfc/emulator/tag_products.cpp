#include "nfc/emulator/tag_products.h"

#include <algorithm>

namespace ostrel::emulator {
namespace {

// NTAG21x dynamic lock bits: one bit per `pages_per_bit` pages from page 16,
// byte 0 bit 0 first, up to the end of the user memory.
std::vector<DynamicLockBit> EvenLockBits(int bits, int pages_per_bit,
                                         int user_end) {
  std::vector<DynamicLockBit> out;
  for (int i = 0; i < bits; ++i) {
    int first = 16 + i * pages_per_bit;
    int count = std::min(pages_per_bit, user_end - first);
    out.push_back({i / 8, i % 8, first, count});
  }
  return out;
}

// NTAG203 and Ultralight C: LOCK2 bits 1-3 and 5-7 lock four pages each
// (bits 0 and 4 are block-lock bits).
std::vector<DynamicLockBit> Lock2Bits() {
  return {{0, 1, 16, 4}, {0, 2, 20, 4}, {0, 3, 24, 4},
          {0, 5, 28, 4}, {0, 6, 32, 4}, {0, 7, 36, 4}};
}

const Bytes kEmptyNdef = {0x03, 0x00, 0xFE};
// Lock Control TLV in front of the empty NDEF TLV, as NTAG203 ships.
const Bytes kNtag203Ndef = {0x01, 0x03, 0xA0, 0x10, 0x44, 0x03, 0x00, 0xFE};

std::vector<Datasheet> BuildProducts() {
  std::vector<Datasheet> all;
  {
    Datasheet p{.product = TagProduct::kNtag203, .name = "ntag203"};
    p.pages = 42;
    p.user_end = 40;
    p.readable_end = 42;
    p.dyn_lock_page = 0x28;
    p.dyn_lock_bytes = 2;
    p.counter_page = 0x29;
    p.dyn_lock_bits = Lock2Bits();
    p.cc_size = 0x12;
    p.factory_data_area = kNtag203Ndef;
    all.push_back(p);
  }
  auto ntag21x = [](TagProduct product, std::string_view name, int pages,
                    int user_end, uint8_t cc, uint8_t size_code,
                    uint8_t storage, int lock_bits, int pages_per_bit) {
    Datasheet p{.product = product, .name = name};
    p.pages = pages;
    p.user_end = user_end;
    p.readable_end = pages;
    bool has_dyn_lock = lock_bits > 0;
    p.dyn_lock_page = has_dyn_lock ? user_end : -1;
    p.dyn_lock_bytes = has_dyn_lock ? 3 : 0;
    p.cfg0_page = has_dyn_lock ? user_end + 1 : user_end;
    p.dyn_lock_bits = EvenLockBits(lock_bits, pages_per_bit, user_end);
    p.version = {0x00, 0x04, 0x04, size_code, 0x01, 0x00, storage, 0x03};
    p.cc_size = cc;
    p.has_signature = true;
    p.has_fast_read = true;
    p.factory_data_area = kEmptyNdef;
    return p;
  };
  all.push_back(
      ntag21x(TagProduct::kNtag210, "ntag210", 20, 16, 0x06, 0x01, 0x0B, 0, 0));
  all.push_back(ntag21x(TagProduct::kNtag212, "ntag212", 41, 36, 0x10, 0x01,
                        0x0E, 10, 2));
  all.push_back(ntag21x(TagProduct::kNtag213, "ntag213", 45, 40, 0x12, 0x02,
                        0x0F, 12, 2));
  all.push_back(ntag21x(TagProduct::kNtag215, "ntag215", 135, 130, 0x3E, 0x02,
                        0x11, 8, 16));
  all.push_back(ntag21x(TagProduct::kNtag216, "ntag216", 231, 226, 0x6D, 0x02,
                        0x13, 14, 16));
  for (auto& p : all) {
    if (p.product == TagProduct::kNtag213 ||
        p.product == TagProduct::kNtag215 ||
        p.product == TagProduct::kNtag216) {
      p.has_nfc_counter = true;
    }
  }
  {
    Datasheet p{.product = TagProduct::kUltralight, .name = "ultralight"};
    p.pages = 16;
    p.user_end = 16;
    p.readable_end = 16;
    p.cc_size = 0x06;
    p.factory_data_area = kEmptyNdef;
    all.push_back(p);
  }
  {
    Datasheet p{.product = TagProduct::kUltralightC, .name = "ultralight-c"};
    p.pages = 48;
    p.user_end = 40;
    p.readable_end = 0x2C;  // 2C-2F hold the 3DES key, never readable
    p.dyn_lock_page = 0x28;
    p.dyn_lock_bytes = 2;
    p.counter_page = 0x29;
    p.dyn_lock_bits = Lock2Bits();
    p.cc_size = 0x12;
    p.card_name = 0x003A;
    p.factory_data_area = kEmptyNdef;
    all.push_back(p);
  }
  {
    Datasheet p{.product = TagProduct::kUltralightEv1,
                .name = "ultralight-ev1"};
    p.pages = 20;  // MF0UL11
    p.user_end = 16;
    p.readable_end = 20;
    p.cfg0_page = 16;
    p.version = {0x00, 0x04, 0x03, 0x01, 0x01, 0x00, 0x0B, 0x03};
    p.cc_size = 0x06;
    p.card_name = 0x003D;
    p.has_ev1_counters = true;
    p.has_signature = true;
    p.has_fast_read = true;
    p.factory_data_area = kEmptyNdef;
    all.push_back(p);
  }
  return all;
}

}  // namespace

const std::vector<Datasheet>& AllProducts() {
  static const std::vector<Datasheet> kProducts = BuildProducts();
  return kProducts;
}

const Datasheet& DatasheetOf(TagProduct product) {
  for (const auto& p : AllProducts()) {
    if (p.product == product) return p;
  }
  return AllProducts().front();  // unreachable: every product is listed
}

std::optional<TagProduct> ProductByName(std::string_view name) {
  for (const auto& p : AllProducts()) {
    if (p.name == name) return p.product;
  }
  return std::nullopt;
}

Bytes StorageCardAtr(uint16_t card_name) {
  // T0: TD1 and 15 historical bytes; TD1: T=0 with TD2; TD2: T=1. The
  // historical bytes: category 80, application identifier 4F 0C with the
  // registered identifier A0 00 00 03 06, standard 03 (ISO 14443 A part 3),
  // the card name, 4 RFU bytes.
  Bytes atr = {0x3B,
               0x8F,
               0x80,
               0x01,
               0x80,
               0x4F,
               0x0C,
               0xA0,
               0x00,
               0x00,
               0x03,
               0x06,
               0x03,
               static_cast<uint8_t>(card_name >> 8),
               static_cast<uint8_t>(card_name),
               0x00,
               0x00,
               0x00,
               0x00};
  uint8_t tck = 0;
  for (size_t i = 1; i < atr.size(); ++i) tck ^= atr[i];
  atr.push_back(tck);
  return atr;
}

}  // namespace ostrel::emulator
