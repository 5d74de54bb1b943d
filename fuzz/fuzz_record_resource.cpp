// Decodes arbitrary text as the JSON of a record resource, as the API does
// for the records of a write step, and carries a valid one all the way to
// NDEF bytes and back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ndef/ndef.h"
#include "ndef/record_to_ndef_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrel::ndef;
  static const bool quiet = [] {
    SetDecodeErrorOutput(nullptr);
    return true;
  }();
  (void)quiet;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto resource = NdefRecordResource::UnmarshalJson(text);
  if (!resource) return 0;
  (void)DumpJson(resource->ToJson());
  auto record = resource->ToNdefRecord();
  if (!record) return 0;
  (void)record->String();
  (void)DumpJson(record->ToResource().ToJson());
  Record written = record->ToRecord();
  if (auto bytes = EncodeMessage(Message{{written}})) {
    auto read = DecodeMessage(*bytes);
    if (!read) __builtin_trap();
    (void)DumpJson(RecordToNdefRecord(read->records[0]).ToResource().ToJson());
  }
  return 0;
}
