/*
 * Checks the mock discoverer, which puts a product and an NDEF technology on a target without
 * talking to a card. The tests unpack both from std::any, follow the samples through one full
 * round, and confirm that writes change nothing and that each sample survives encoding and
 * decoding.
 */
#include "nfc/mock/mock_discoverer.h"

#include <gtest/gtest.h>

#include "ndef/ndef.h"
#include "ndef/record_to_ndef_record.h"
#include "nfc/tags/product_types.h"

namespace ostrel::nfc {
namespace {

// Expects the NDEF technology second in the list and names the type of its single record. An
// any_cast to another type than the stored one would throw.
std::string KindOf(const TagTechs& techs) {
  auto tag = std::any_cast<std::shared_ptr<NdefTag>>(techs.at(1)->Tech());
  auto message = tag->GetCachedNdefMessage();
  EXPECT_EQ(message.records.size(), 1u);
  return std::string(
      ndef::ToString(ndef::RecordToNdefRecord(message.records.at(0)).type));
}

TEST(MockDiscovererTest, TenSamplesInOrderThenAgain) {
  // The counter is shared between discoverer objects, so it is set back for the order to start at
  // the first sample whatever ran before.
  MockDiscoveryCount() = 0;
  auto target = std::make_shared<Target>(Bytes{0x04, 0x01}, nullptr);
  MockDiscoverer discoverer;
  std::vector<std::string> kinds;
  // The eleventh pass shows the wrap: ten samples, then "raw" again.
  for (int i = 0; i < 11; ++i) {
    TagTechs techs;
    ASSERT_TRUE(discoverer.TechDiscover(target, techs));
    ASSERT_EQ(techs.size(), 2u);
    EXPECT_EQ(techs[0]->Name(), "Product");
    EXPECT_EQ(techs[1]->Name(), "Ndef");
    kinds.push_back(KindOf(techs));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"raw", "url", "text", "uri",
                                             "vcard", "mime", "phone", "geo",
                                             "aar", "poster", "raw"}));
}

TEST(MockDiscovererTest, ClaimsAnNxpNtag216AndIgnoresWrites) {
  auto target = std::make_shared<Target>(Bytes{0x04, 0x01}, nullptr);
  TagTechs techs;
  ASSERT_TRUE(MockDiscoverer().TechDiscover(target, techs));
  auto product = std::any_cast<std::shared_ptr<ProductTag>>(techs[0]->Tech());
  EXPECT_EQ(String(product->Product()), "NTAG216");
  EXPECT_EQ(String(product->Vendor()), "NXP Semiconductors");
  EXPECT_EQ(product->GetUID(), (Bytes{0x04, 0x01}));

  auto tag = std::any_cast<std::shared_ptr<NdefTag>>(techs[1]->Tech());
  // A copy, so later changes to the cached message could not alter it too.
  const ndef::Message before = tag->GetCachedNdefMessage();
  EXPECT_TRUE(tag->WriteNdefMessage(ndef::NewEmptyMessage()));
  EXPECT_TRUE(tag->Format());
  EXPECT_TRUE(tag->Protect());
  EXPECT_FALSE(tag->IsReadOnly());
  EXPECT_EQ(tag->GetCachedNdefMessage(), before);
  EXPECT_EQ(*tag->ReadNdefMessage(), before);
}

TEST(MockDiscovererTest, EverySampleEncodes) {
  for (int i = 0; i < MockDiscoverer::kSampleCount; ++i) {
    ndef::Message message;
    message.records.push_back(MockDiscoverer::SampleRecord(i));
    auto encoded = ndef::EncodeMessage(message);
    ASSERT_TRUE(encoded) << i << ": " << encoded.error().message();
    EXPECT_EQ(ndef::DecodeMessage(*encoded).value(), message) << i;
  }
}

TEST(MockDiscovererTest, SampleTexts) {
  auto text = ndef::RecordToNdefRecord(MockDiscoverer::SampleRecord(2));
  // The low six bits of a text record's first byte give the length of the language code, here 2,
  // so the code starts at payload[1].
  EXPECT_EQ(MockDiscoverer::SampleRecord(2).payload[0] & 0x3F, 2);
  EXPECT_EQ(MockDiscoverer::SampleRecord(2).payload[1], 'r');
  EXPECT_EQ(text.ToResource().ToJson().dump(),
            R"({"type":"text","data":{"text":"Привет!","lang":"Russian"}})");
}

}  // namespace
}  // namespace ostrel::nfc
