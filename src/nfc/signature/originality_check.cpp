/*
 * Decides whether a tag's signature over its UID was made with a key the caller trusts. Keys come
 * from the built-in list or are parsed from text by MakeTrustedKey, and CheckOriginalitySignature
 * tries those that cover the tag's family until one verifies. The curve arithmetic is behind
 * VerifySecp128r1, and SignatureCheckAvailable tells whether the build has it.
 */
#include "nfc/signature/originality_check.h"

#include <algorithm>
#include <utility>

namespace ostrel::nfc {
namespace {

TrustedKey Published(std::string name, std::string_view hex,
                     std::vector<SignatureFamily> families) {
  // The texts below are fixed and valid.
  return TrustedKey{std::move(name), ParseHex(hex).value_or(Bytes{}),
                    std::move(families)};
}

bool PlausibleKeyLength(size_t size) { return size == 33 || size == 17; }

}  // namespace

bool TrustedKey::Covers(SignatureFamily family) const {
  return families.empty() ||
         std::find(families.begin(), families.end(), family) != families.end();
}

// Built on the first call and never deleted, so the returned reference stays valid until the
// process ends, even while other statics are being destroyed.
const std::vector<TrustedKey>& PublishedKeys() {
  // The keys the maker has published for checking the originality of its
  // NTAG21x and MIFARE Ultralight EV1 tags.
  static const auto* keys = new std::vector<TrustedKey>{
      Published("NXP NTAG21x",
                "04494E1A386D3D3CFE3DC10E5DE68A499B1C202DB5B132393E89ED19FE5BE8"
                "BC61",
                {SignatureFamily::kNtag21x, SignatureFamily::kUltralightEv1}),
      Published("NXP NTAG210/212",
                "04A748B6A632FBEE2C0897702B33BEA1C074998E17B84ACA04FF267E5D2C91"
                "F6DC",
                {SignatureFamily::kNtag21x}),
      Published("NXP MIFARE Ultralight EV1",
                "0490933BDCD6E99B4E255E3DA55389A827564E11718E017292FAF23226A966"
                "14B8",
                {SignatureFamily::kUltralightEv1}),
  };
  return *keys;
}

Result<TrustedKey> MakeTrustedKey(std::string name, std::string_view hex,
                                  const std::vector<std::string>& families) {
  if (name.empty()) return Fail("A trusted key needs a name");
  auto key = ParseHex(hex);
  if (!key) {
    return Fail(
        key.error().Wrap("Trusted key \"{1}\": {0}", std::string(name)));
  }
  // Checked before the curve is needed, so a key of the wrong length is refused even in a build
  // that cannot verify.
  if (!PlausibleKeyLength(key->size())) {
    return Fail(
        "Trusted key \"{}\" has {} bytes; a point of secp128r1 has 33 "
        "(04 x y) or 17 (02 or 03, x)",
        name, key->size());
  }
  if (SignatureCheckAvailable()) {
    // Verifying anything against a key checks that it lies on the curve.
    const Bytes zero(kOriginalitySignatureLength, 0x01);
    // Only failure matters here: a key off the curve gives an error, while a good key gives false
    // for this made-up signature, and that answer is ignored.
    auto checked = VerifySecp128r1(*key, zero, zero);
    if (!checked) {
      return Fail(checked.error().Wrap("Trusted key \"{1}\": {0}", name));
    }
  }
  TrustedKey trusted{std::move(name), std::move(*key), {}};
  for (const std::string& family_name : families) {
    auto family = ParseSignatureFamily(family_name);
    if (!family) {
      return Fail(
          "Trusted key \"{}\": unknown family \"{}\" (ntag21x or "
          "ultralight_ev1)",
          trusted.name, family_name);
    }
    // With no family names the list stays empty, which Covers takes as every family.
    trusted.families.push_back(*family);
  }
  return trusted;
}

Result<SignatureCheck> CheckOriginalitySignature(
    ByteView uid, ByteView signature, SignatureFamily family,
    const std::vector<TrustedKey>& keys) {
  if (signature.size() != kOriginalitySignatureLength) {
    return Fail("An originality signature has {} bytes, not {}",
                kOriginalitySignatureLength, signature.size());
  }
  // Says why, rather than calling a tag counterfeit.
  if (!SignatureCheckAvailable()) return Fail(kSignatureCheckUnavailable);
  for (const TrustedKey& key : keys) {
    if (!key.Covers(family)) continue;
    auto verified = VerifySecp128r1(key.public_key, uid, signature);
    // A key that is not a point verifies nothing; the others are tried.
    if (verified && *verified) return SignatureCheck{true, key.name};
  }
  // Reached when no covering key verified the signature, also when keys is empty: valid is false
  // and the key name is empty.
  return SignatureCheck{};
}

}  // namespace ostrel::nfc
