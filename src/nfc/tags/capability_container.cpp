/*
 * Decodes a tag's capability container: E1 10 12 00 means version 1.0, 18 x 8 = 144 bytes,
 * readable and writeable. After a failed decode the fields hold zero and false.
 */
#include "nfc/tags/capability_container.h"

namespace ostrel::nfc {

void CapabilityContainer::Reset() { *this = CapabilityContainer(); }

Status CapabilityContainer::Unmarshal(ByteView bytes) {
  Reset();
  if (bytes.size() != 4) {
    return Fail("Capability container should have 4 bytes lenght");
  }
  if (bytes[0] != kMagic) {
    return Fail("Capability container magic number not found");
  }
  major_mapping_version = bytes[1] >> 4;
  minor_mapping_version = bytes[1] & 0x0F;
  memory_size = bytes[2] * 8;
  readable = (bytes[3] >> 4) == 0;
  writeable = (bytes[3] & 0x0F) == 0;
  return Ok();
}

}  // namespace ostrel::nfc
