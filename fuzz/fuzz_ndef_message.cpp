// Decodes arbitrary bytes as an NDEF message, the way a tag's NDEF TLV is
// read, classifies every record and writes its resource; a message that
// decodes must encode again to a message that decodes to the same records.
#include <cstddef>
#include <cstdint>

#include "ndef/ndef.h"
#include "ndef/record.h"
#include "ndef/record_to_ndef_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrel::ndef;
  auto message = DecodeMessage(ostrel::ByteView(data, size));
  if (!message) return 0;
  Ndef ndef;
  for (const auto& record : message->records) {
    ndef.message.push_back(RecordToNdefRecord(record));
  }
  (void)DumpJson(ndef.ToResource().ToJson());
  (void)ndef.String();
  auto encoded = EncodeMessage(*message);
  if (!encoded) __builtin_trap();
  auto again = DecodeMessage(*encoded);
  if (!again || *again != *message) __builtin_trap();
  return 0;
}
