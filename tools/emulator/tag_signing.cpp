/*
 * Either path parses and checks its input before touching the tag, so a failed call leaves the
 * tag's earlier signature in place.
 */
#include "emulator/tag_signing.h"

#include "nfc/signature/originality_check.h"

namespace ostrel::emulator {

Status SignTag(TagModel& tag, std::string_view key_hex,
               std::string_view signature_hex) {
  // A given signature takes precedence: key_hex is then not parsed, so a malformed key raises no
  // error here.
  if (!signature_hex.empty()) {
    auto signature = ParseHex(signature_hex);
    if (!signature || signature->size() != nfc::kOriginalitySignatureLength) {
      return Fail("The signature must be {} bytes of hexadecimal",
                  nfc::kOriginalitySignatureLength);
    }
    tag.set_signature(std::move(*signature));
    return Ok();
  }
  auto key = ParseHex(key_hex.empty() ? kTestSigningKey : key_hex);
  if (!key) return Fail(key.error().Wrap("The signing key: {}"));
  auto signature = nfc::SignSecp128r1(*key, tag.Uid());
  if (!signature) return Fail(signature.error().Wrap("The signing key: {}"));
  tag.set_signature(std::move(*signature));
  return Ok();
}

}  // namespace ostrel::emulator
