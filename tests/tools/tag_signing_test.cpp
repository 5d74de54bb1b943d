/*
 * Checks what SignTag puts in a tag: by default a signature over the UID that verifies under the
 * test public key but not under the published ones, otherwise one made with the given key or the
 * given bytes.
 */
#include "emulator/tag_signing.h"

#include <gtest/gtest.h>

#include "nfc/signature/originality_check.h"

namespace ostrel::emulator {
namespace {

const Bytes kUid = {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

TEST(TagSigningTest, TheTestKeySignsTheUid) {
  const Bytes public_key = *ParseHex(kTestSigningPublicKey);
  // Ties the two constants together, so that a failed verification below points at the signature
  // and not at a mismatched pair.
  EXPECT_EQ(nfc::PublicKeyOf(*ParseHex(kTestSigningKey)).value(), public_key);

  TagModel tag = *TagModel::Factory(TagProduct::kNtag215, kUid);
  ASSERT_TRUE(SignTag(tag, "", ""));
  tag.Activate();
  const Bytes signature = tag.Transceive(Bytes{0x3C, 0x00}).data;
  ASSERT_EQ(signature.size(), 32u);
  EXPECT_TRUE(nfc::VerifySecp128r1(public_key, kUid, signature).value());
  // The maker's published keys do not take it for genuine.
  auto check = nfc::CheckOriginalitySignature(
      kUid, signature, nfc::SignatureFamily::kNtag21x, nfc::PublishedKeys());
  ASSERT_TRUE(check.has_value());
  EXPECT_FALSE(check->valid);
}

TEST(TagSigningTest, OtherKeysAndFixedSignatures) {
  TagModel tag = *TagModel::Factory(TagProduct::kUltralightEv1, kUid);
  ASSERT_TRUE(SignTag(tag, "0102030405060708090A0B0C0D0E0F10", ""));
  EXPECT_FALSE(nfc::VerifySecp128r1(*ParseHex(kTestSigningPublicKey), kUid,
                                    tag.Signature())
                   .value());
  ASSERT_TRUE(SignTag(tag, "", std::string(64, 'A')));
  EXPECT_EQ(tag.Signature(), Bytes(32, 0xAA));

  // A two-byte signature, a one-byte key and a key that is not hexadecimal are refused, and the
  // refusals leave the AA signature in place.
  EXPECT_FALSE(SignTag(tag, "", "AABB"));
  EXPECT_FALSE(SignTag(tag, "01", ""));
  EXPECT_FALSE(SignTag(tag, "zz", ""));
  EXPECT_EQ(tag.Signature(), Bytes(32, 0xAA));
}

}  // namespace
}  // namespace ostrel::emulator
