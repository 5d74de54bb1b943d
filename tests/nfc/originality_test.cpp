/*
 * Tests the originality check of tags in two layers: verifying a signature over a UID against a
 * list of trusted keys, and fetching that signature from a tag with READ_SIG. The first layer
 * works on byte strings alone, taken from a recorded genuine tag or signed here with a test key.
 * The second sends commands through a product tag wrapped round a fake card, whose log shows what
 * was sent and whose canned answers steer what comes back. A signature that does not match is a
 * result with `valid` false, while malformed input or a bad tag answer is an error, and the tests
 * keep the two apart.
 */
#include "nfc/tags/originality.h"

#include <gtest/gtest.h>

#include "nfc/signature/originality_check.h"
#include "tests/support/nfc/fake_type2_target.h"

namespace ostrel::nfc {
namespace {

using testing::FakeNtagTarget;

// Takes value() without a check, so it suits fixed literals that are known to parse.
Bytes Hex(std::string_view text) { return ParseHex(text).value(); }

// A tag whose signature the maker's published NTAG21x key verifies, as it
// was read from the tag.
const Bytes kGenuineUid = Hex("04AB87F2CA1190");
// The 32 bytes are the two 16-byte numbers of an ECDSA signature over secp128r1, one after the
// other.
const Bytes kGenuineSignature =
    Hex("67B1750BCCEB1174F9A33BF20E0226551A6366939B31F949848C3C087350FA90");

// A key of our own, standing for the maker's in tests.
const Bytes kTestPrivateKey = Hex("0F990EDB3DFB4DA61846ACE75EA20F85");

TEST(OriginalityCheckTest, PublishedKeyVerifiesAGenuineTag) {
  auto check =
      CheckOriginalitySignature(kGenuineUid, kGenuineSignature,
                                SignatureFamily::kNtag21x, PublishedKeys());
  ASSERT_TRUE(check.has_value()) << check.error().message();
  EXPECT_TRUE(check->valid);
  EXPECT_EQ(check->key_name, "NXP NTAG21x");

  // One bit of the signature, or of the UID, changed: not genuine.
  Bytes forged = kGenuineSignature;
  // Index 31 is the last byte. The length stays 32, so the change gets past the length check and
  // has to be caught by the verification itself.
  forged[31] ^= 0x01;
  Bytes other_uid = kGenuineUid;
  other_uid[6] ^= 0x01;
  // The last two signatures have the right length but hold numbers outside the range ECDSA allows.
  // They too must give a result that is not valid, not an error.
  for (auto [uid, signature] : {std::pair{kGenuineUid, forged},
                                {other_uid, kGenuineSignature},
                                {kGenuineUid, Bytes(32, 0x00)},
                                {kGenuineUid, Bytes(32, 0xFF)}}) {
    auto forged_check = CheckOriginalitySignature(
        uid, signature, SignatureFamily::kNtag21x, PublishedKeys());
    ASSERT_TRUE(forged_check.has_value());
    EXPECT_FALSE(forged_check->valid) << HexSpaced(signature);
    EXPECT_EQ(forged_check->key_name, "");
  }
}

// Runs one signature of the test key through several key lists. The UID and signature stay the
// same throughout, so a changed outcome can only come from the keys or the family asked for.
TEST(OriginalityCheckTest, OnlyTrustedKeysOfTheFamilyCount) {
  auto signature = SignSecp128r1(kTestPrivateKey, kGenuineUid);
  ASSERT_TRUE(signature.has_value()) << signature.error().message();
  ASSERT_EQ(signature->size(), 32u);
  auto public_key = PublicKeyOf(kTestPrivateKey);
  ASSERT_TRUE(public_key.has_value());
  // 33 bytes is the uncompressed form of a point: one prefix byte, 16 bytes of X, then 16 bytes of
  // Y. The compression further down relies on this layout.
  ASSERT_EQ(public_key->size(), 33u);

  // Signed by someone else than the maker: a counterfeit for the defaults.
  auto counterfeit = CheckOriginalitySignature(
      kGenuineUid, *signature, SignatureFamily::kNtag21x, PublishedKeys());
  ASSERT_TRUE(counterfeit.has_value());
  EXPECT_FALSE(counterfeit->valid);

  auto test_key = MakeTrustedKey("test", HexSpaced(*public_key), {"ntag21x"});
  ASSERT_TRUE(test_key.has_value()) << test_key.error().message();
  // The test key goes after the published ones, so the check has to pass over keys that do not
  // match, and the name it returns must be that of the key that did.
  std::vector<TrustedKey> keys = PublishedKeys();
  keys.push_back(*test_key);
  auto trusted = CheckOriginalitySignature(kGenuineUid, *signature,
                                           SignatureFamily::kNtag21x, keys);
  ASSERT_TRUE(trusted.has_value());
  EXPECT_TRUE(trusted->valid);
  EXPECT_EQ(trusted->key_name, "test");
  // The key is not trusted for another family.
  auto other_family = CheckOriginalitySignature(
      kGenuineUid, *signature, SignatureFamily::kUltralightEv1, keys);
  ASSERT_TRUE(other_family.has_value());
  EXPECT_FALSE(other_family->valid);

  // Without families it covers them all; the compressed form is the same
  // point.
  Bytes compressed(public_key->begin(), public_key->begin() + 17);
  // A compressed point keeps X and replaces Y by its parity in the prefix: 0x02 for even, 0x03 for
  // odd. Byte 32 is the last byte of Y, so its lowest bit is that parity; a Y ending in 0x49 gives
  // 0x03.
  compressed[0] = ((*public_key)[32] & 1) ? 0x03 : 0x02;
  auto any_family = MakeTrustedKey("any", HexSpaced(compressed), {});
  ASSERT_TRUE(any_family.has_value()) << any_family.error().message();
  auto ev1 = CheckOriginalitySignature(
      kGenuineUid, *signature, SignatureFamily::kUltralightEv1, {*any_family});
  ASSERT_TRUE(ev1.has_value());
  EXPECT_TRUE(ev1->valid);

  // Signatures use a fresh nonce each time, and each verifies.
  auto again = SignSecp128r1(kTestPrivateKey, kGenuineUid);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(*again, *signature);
  EXPECT_TRUE(VerifySecp128r1(*public_key, kGenuineUid, *again).value());
}

TEST(OriginalityCheckTest, PublishedKeysArePointsOfTheCurve) {
  // The count is fixed here, so adding or dropping a published key means changing this line as
  // well.
  ASSERT_EQ(PublishedKeys().size(), 3u);
  for (const TrustedKey& key : PublishedKeys()) {
    // MakeTrustedKey refuses bytes that are not a point of the curve, so passing each built-in key
    // through it as text catches a mistyped digit.
    auto remade = MakeTrustedKey(key.name, HexSpaced(key.public_key), {});
    EXPECT_TRUE(remade.has_value()) << key.name;
    EXPECT_EQ(key.public_key.size(), 33u);
  }
  for (SignatureFamily family :
       {SignatureFamily::kNtag21x, SignatureFamily::kUltralightEv1}) {
    int covering = 0;
    for (const TrustedKey& key : PublishedKeys())
      covering += key.Covers(family);
    // With three keys and two families, at least two keys for each family also means that at least
    // one key covers both.
    EXPECT_GE(covering, 2) << SignatureFamilyName(family);
  }
}

TEST(OriginalityCheckTest, BadKeysAndSignaturesAreRefused) {
  Bytes off_curve = PublishedKeys()[0].public_key;
  // Changes the last bit of Y and leaves X alone: length and prefix stay right, so only the curve
  // equation can reject the key.
  off_curve[32] ^= 0x01;
  struct Case {
    std::string name;
    std::string hex;
    std::vector<std::string> families;
    std::string error;
  };
  // Each case gets past the checks before the one it is meant for. The first is also too short,
  // which shows that the name is looked at before the bytes; the last has a good key and one good
  // family, so every family in the list has to be checked.
  const std::vector<Case> cases = {
      {"", "04", {}, "A trusted key needs a name"},
      {"k", "04 4", {}, "Trusted key \"k\": Invalid hex text"},
      {"k", "0449", {}, "Trusted key \"k\" has 2 bytes"},
      {"k", HexSpaced(off_curve), {}, "Trusted key \"k\": Not a key on"},
      {"k",
       HexSpaced(PublishedKeys()[0].public_key),
       {"ntag21x", "ntag203"},
       "Trusted key \"k\": unknown family \"ntag203\""},
  };
  for (const Case& c : cases) {
    auto key = MakeTrustedKey(c.name, c.hex, c.families);
    ASSERT_FALSE(key.has_value()) << c.hex;
    // rfind with position 0 can match only at the start of the text, so this compares a prefix and
    // leaves the rest of the message free.
    EXPECT_EQ(key.error().message().rfind(c.error, 0), 0u)
        << key.error().message();
  }

  auto short_signature = CheckOriginalitySignature(
      kGenuineUid, Bytes(31, 0x01), SignatureFamily::kNtag21x, PublishedKeys());
  ASSERT_FALSE(short_signature.has_value());
  // A key that is not a point verifies nothing and stops nothing.
  std::vector<TrustedKey> keys = {{"broken", off_curve, {}}};
  keys.push_back(PublishedKeys()[0]);
  auto check = CheckOriginalitySignature(kGenuineUid, kGenuineSignature,
                                         SignatureFamily::kNtag21x, keys);
  ASSERT_TRUE(check.has_value());
  EXPECT_TRUE(check->valid);
  EXPECT_FALSE(SignSecp128r1(Bytes(16, 0x00), kGenuineUid).has_value());
  EXPECT_FALSE(SignSecp128r1(Bytes(15, 0x01), kGenuineUid).has_value());
}

// The product is given apart from the card, so a tag can be handled as any product whatever the
// fake card imitates.
std::shared_ptr<ProductTag> Product(std::shared_ptr<FakeNtagTarget> card,
                                    ProductType product) {
  return std::make_shared<ProductTagImpl>(std::move(card), product,
                                          VendorType::kNxpSemiconductors);
}

TEST(OriginalityTest, ReadSigByProduct) {
  // An empty `family` marks a product without a signature, for which the read must fail.
  struct Case {
    ProductType product;
    std::optional<SignatureFamily> family;
  };
  for (const Case& c : std::vector<Case>{
           {ProductType::kNtag210, SignatureFamily::kNtag21x},
           {ProductType::kNtag213F, SignatureFamily::kNtag21x},
           {ProductType::kNtag216, SignatureFamily::kNtag21x},
           {ProductType::kMifareUltralightEv1, SignatureFamily::kUltralightEv1},
           {ProductType::kMifareUltralightEv1_128B,
            SignatureFamily::kUltralightEv1},
           {ProductType::kNtag203, std::nullopt},
           {ProductType::kMifareUltralightC, std::nullopt},
           {ProductType::kUnknownProduct, std::nullopt},
       }) {
    // A new card for each case keeps the log down to the commands of that case.
    auto card = FakeNtagTarget::Ntag213();
    card->signature = kGenuineSignature;
    EXPECT_EQ(SignatureFamilyOf(c.product), c.family);
    auto tag = Product(card, c.product);
    auto signature = ReadOriginalitySignature(*tag);
    if (c.family) {
      ASSERT_TRUE(signature.has_value()) << signature.error().message();
      EXPECT_EQ(*signature, kGenuineSignature);
      EXPECT_EQ(card->log, (std::vector<Bytes>{{0x3C, 0x00}}));
    } else {
      ASSERT_FALSE(signature.has_value());
      EXPECT_EQ(signature.error().message(),
                "Tag " + String(c.product) + " has no originality signature");
      // The product alone decides the refusal: nothing is sent to the card.
      EXPECT_TRUE(card->log.empty());
    }
  }
}

TEST(OriginalityTest, RefusedOrShortAnswers) {
  auto card = FakeNtagTarget::Ntag213();
  auto tag = Product(card, ProductType::kNtag215);
  // Answers are keyed by the exact command bytes. A single byte in place of the signature is taken
  // as a NAK, and its value appears in the error.
  card->answers[Bytes{0x3C, 0x00}] = Bytes{0x00};
  EXPECT_EQ(ReadOriginalitySignature(*tag).error().message(),
            "Tag refused READ_SIG (NAK 0h)");
  card->answers[Bytes{0x3C, 0x00}] = Bytes(16, 0x11);
  EXPECT_EQ(ReadOriginalitySignature(*tag).error().message(),
            "Tag answer to READ_SIG too short: 16 bytes, 32 expected");
  card->answers[Bytes{0x3C, 0x00}] = Bytes(48, 0x11);
  EXPECT_EQ(ReadOriginalitySignature(*tag).error().message(),
            "Tag answer to READ_SIG has 48 bytes, 32 expected");
  // The error of the card itself comes through as it is, without a mention of READ_SIG.
  card->fail_after = 0;
  card->answers.clear();
  EXPECT_EQ(ReadOriginalitySignature(*tag).error().message(),
            "Card was removed");
  EXPECT_EQ(SignatureFamilyName(SignatureFamily::kUltralightEv1),
            "ultralight_ev1");
  EXPECT_EQ(ParseSignatureFamily("ultralight_ev1"),
            SignatureFamily::kUltralightEv1);
  // Family names are matched by exact case: MakeTrustedKey took "ntag21x" above, but this spelling
  // names no family.
  EXPECT_EQ(ParseSignatureFamily("NTAG21x"), std::nullopt);
}

}  // namespace
}  // namespace ostrel::nfc
