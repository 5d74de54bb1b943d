// The NXP Type 2 tag products that can be emulated, with their memory
// layout as the datasheets give it.
#ifndef OSTREL_NFC_EMULATOR_TAG_PRODUCTS_H_
#define OSTREL_NFC_EMULATOR_TAG_PRODUCTS_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace ostrel::emulator {

enum class TagProduct {
  kNtag203,
  kNtag210,
  kNtag212,
  kNtag213,
  kNtag215,
  kNtag216,
  kUltralight,
  kUltralightC,
  kUltralightEv1,
};

// One dynamic lock bit: bit `bit` of byte `byte` of the dynamic lock page
// locks pages [first_page, first_page + page_count).
struct DynamicLockBit {
  int byte = 0;
  int bit = 0;
  int first_page = 0;
  int page_count = 0;
};

struct Datasheet {
  TagProduct product = TagProduct::kNtag213;
  std::string_view name;  // command-line name, e.g. "ntag213"
  int pages = 0;          // pages in memory, configuration included
  int user_end = 0;       // first page after the user memory
  // Pages a READ can reach; the key pages of the Ultralight C are write-only.
  int readable_end = 0;
  int dyn_lock_page = -1;  // -1: no dynamic lock bytes
  int dyn_lock_bytes = 0;  // lock bytes in that page (2 or 3)
  int counter_page = -1;   // 16-bit one-way counter (NTAG203, UL C)
  int cfg0_page = -1;      // MIRROR/MOD, RFUI, MIRROR_PAGE, AUTH0
  std::vector<DynamicLockBit> dyn_lock_bits{};
  Bytes version{};                // GET_VERSION answer; empty: not supported
  uint8_t cc_size = 0;            // byte 2 of the capability container
  uint16_t card_name = 0x0003;    // card name in the storage-card ATR
  bool has_nfc_counter = false;   // NTAG213/215/216 NFC counter
  bool has_ev1_counters = false;  // three 24-bit counters, INCR_CNT, ...
  bool has_signature = false;     // READ_SIG
  bool has_fast_read = false;
  Bytes factory_data_area{};  // first bytes of page 4 onward at delivery

  bool HasPassword() const { return cfg0_page >= 0; }
  int Cfg1Page() const { return cfg0_page + 1; }
  int PwdPage() const { return cfg0_page + 2; }
  int PackPage() const { return cfg0_page + 3; }
};

const std::vector<Datasheet>& AllProducts();
const Datasheet& DatasheetOf(TagProduct product);
std::optional<TagProduct> ProductByName(std::string_view name);

// The ATR that a PC/SC reader builds for an ISO 14443-3 A storage card;
// bytes 13 and 14 name the card (`Datasheet::card_name`).
Bytes StorageCardAtr(uint16_t card_name);

}  // namespace ostrel::emulator

#endif  // OSTREL_NFC_EMULATOR_TAG_PRODUCTS_H_
