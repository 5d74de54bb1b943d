// The capability container in page 3 of a Type 2 tag.
#ifndef OSTREL_NFC_TAGS_CAPABILITY_CONTAINER_H_
#define OSTREL_NFC_TAGS_CAPABILITY_CONTAINER_H_

#include "base/bytes.h"
#include "base/result.h"

namespace ostrel::nfc {

struct CapabilityContainer {
  static constexpr uint8_t kMagic = 0xE1;

  // Zero and false everywhere.
  void Reset();
  // Resets, then fills the fields from exactly four bytes starting E1.
  Status Unmarshal(ByteView bytes);

  int major_mapping_version = 0;  // high nibble of byte 1
  int minor_mapping_version = 0;  // low nibble of byte 1
  int memory_size = 0;            // byte 2 x 8: the data area in bytes
  bool readable = false;          // read access nibble (high, byte 3) is 0
  bool writeable = false;         // write access nibble (low, byte 3) is 0
};

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_TAGS_CAPABILITY_CONTAINER_H_
