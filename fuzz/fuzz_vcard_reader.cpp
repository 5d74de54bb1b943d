// Reads arbitrary text as the vCard of a contact record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ndef/record_to_ndef_record.h"
#include "ndef/vcard_reader.h"

// The reader and the conversion are run for their side effects on hostile input alone: results are
// dropped, and only a crash or a sanitizer report fails a run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrel::ndef;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto vcard = ReadVcard(text)) {
    for (const auto& property : vcard->properties) {
      (void)property.Components();
      (void)property.Text();
      (void)property.Pref();
    }
  }
  // Runs also when ReadVcard gave nothing, so the conversion meets malformed text too.
  auto contact = VcardFromText(text);
  (void)DumpJson(contact.ToResource()->ToJson());
  return 0;
}
