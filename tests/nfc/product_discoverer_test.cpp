/*
 * Runs product discovery against in-memory Type 2 cards and checks what it leaves behind: the
 * status, the attached technologies, the commands the card received and the connections it saw. A
 * scenario builds a fake card from a UID, a card name carried in the ATR and a scripted
 * GET_VERSION answer, sends it through the discoverer, and reads the result back through the tag
 * accessors. The card's log and its connect and disconnect counters accumulate over its lifetime,
 * so a scenario that compares them needs a fresh card.
 */
#include "nfc/tags/product_discoverer.h"

#include <gtest/gtest.h>

#include <optional>

#include "nfc/builtins.h"
#include "nfc/core/discoverer.h"
#include "nfc/tags/nxp_tag.h"
#include "nfc/tags/product_tag.h"
#include "tests/support/nfc/fake_type2_target.h"

namespace ostrel::nfc {
namespace {

using testing::FakeNtagTarget;
using testing::kNtag213Version;
using testing::StorageCardAtr;

// The first UID byte selects the vendor, and 0x04 is NXP. Cards with another first byte are
// reported as an unknown product even when everything else matches.
const Bytes kNxpUid = {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

// Keeps the order of attachment, so comparisons also require "Product" to come before the NTAG
// technology.
std::vector<std::string> Names(const TagTechs& techs) {
  std::vector<std::string> names;
  for (const auto& tech : techs) names.push_back(tech->Name());
  return names;
}

// The three results are checked independently, because a failed status can still come with a
// "Product" technology and a product object.
struct Discovery {
  Status status;
  TagTechs techs;
  std::shared_ptr<ProductTag> product;
};

// Builds the tag even when TechDiscover fails, so that tests can inspect a partial result. The
// product is null when no "Product" technology was attached.
Discovery Discover(const std::shared_ptr<FakeNtagTarget>& target) {
  Discovery d;
  ProductDiscoverer discoverer;
  d.status = discoverer.TechDiscover(target, d.techs);
  TagImpl tag(target, d.techs);
  d.product = GetProduct(tag);
  return d;
}

// An empty version makes a card that refuses GET_VERSION, and with sleep_after_nak it then needs a
// new connection before it answers again. The page count decides whether page 0x24 (36) exists:
// cards of 42 or 45 pages have it, cards of 16 or 20 do not.
std::shared_ptr<FakeNtagTarget> Card(Bytes uid, uint16_t card_name,
                                     Bytes version, int pages = 45) {
  auto card = std::make_shared<FakeNtagTarget>(pages, std::move(uid),
                                               StorageCardAtr(card_name));
  card->version = std::move(version);
  card->sleep_after_nak = true;
  return card;
}

TEST(ProductDiscovererTest, IsRegistered) {
  // Discoverers are created by name from the registry, so the built-in ones have to be registered
  // before the lookup.
  RegisterBuiltins();
  auto discoverer = NewDiscoverer("ProductDiscoverer");
  ASSERT_TRUE(discoverer.has_value());
  EXPECT_EQ((*discoverer)->Name(), "ProductDiscoverer");
}

TEST(ProductDiscovererTest, Ntag213FromNxp) {
  auto card = FakeNtagTarget::Ntag213(kNxpUid);
  Discovery d = Discover(card);
  ASSERT_TRUE(d.status.has_value()) << d.status.error().message();
  EXPECT_EQ(Names(d.techs), (std::vector<std::string>{"Product", "Ntag21x"}));
  ASSERT_NE(d.product, nullptr);
  EXPECT_EQ(d.product->Product(), ProductType::kNtag213);
  EXPECT_EQ(String(d.product->Vendor()), "NXP Semiconductors");
  EXPECT_EQ(d.product->GetUID(), kNxpUid);
  // GET_VERSION alone decides, on one connection.
  EXPECT_EQ(card->log, (std::vector<Bytes>{{0x60}}));
  EXPECT_EQ(card->connects, 1);
  EXPECT_EQ(card->disconnects, 1);
  TagImpl tag(card, d.techs);
  auto ntag = GetNtag21x(tag);
  ASSERT_NE(ntag, nullptr);
  // Model() tells whose memory layout the object works with, which is not necessarily the
  // discovered product: an NTAG213F, for example, gets the kNtag213 model.
  auto* product = dynamic_cast<NtagProductTag*>(ntag.get());
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(product->Model(), ProductType::kNtag213);
  EXPECT_EQ(ntag->Product(), ProductType::kNtag213);
  EXPECT_EQ(GetNtag203(tag), nullptr);
}

// The GET_VERSION answer still matches an NTAG213, so Ntag21x is attached and discovery succeeds.
// Only the reported product falls back to unknown, because the UID starts with 0x05 and not with
// 0x04.
TEST(ProductDiscovererTest, OtherVendorIsUnknownButKeepsNtag21x) {
  auto card = FakeNtagTarget::Ntag213({0x05, 0x01, 0x02, 0x03});
  Discovery d = Discover(card);
  ASSERT_TRUE(d.status.has_value());
  EXPECT_EQ(Names(d.techs), (std::vector<std::string>{"Product", "Ntag21x"}));
  EXPECT_EQ(d.product->Product(), ProductType::kUnknownProduct);
  EXPECT_EQ(String(d.product->Vendor()), "Infineon Technologies AG");
  TagImpl tag(card, d.techs);
  // An unknown product uses the NTAG213's pages.
  auto* product = dynamic_cast<NtagProductTag*>(GetNtag21x(tag).get());
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(product->Model(), ProductType::kNtag213);
}

TEST(ProductDiscovererTest, VendorCodesAbove68AreUnknown) {
  struct Case {
    Bytes uid;
    std::string vendor;
  };
  // 0x44 is 68, the last code with a name, and 0x45 is the first one past it. An empty UID has no
  // vendor byte at all and must not be indexed. None of these UIDs is NXP's, so the product stays
  // unknown although the card answers as an NTAG213.
  const Case cases[] = {{{0x44, 0x01}, "Gentag Inc"},
                        {{0x45, 0x01}, "Unknown"},
                        {{0xFF, 0x01}, "Unknown"},
                        {{}, "Unknown"}};
  for (const Case& c : cases) {
    Discovery d = Discover(Card(c.uid, 0x0003, kNtag213Version));
    ASSERT_NE(d.product, nullptr);
    EXPECT_EQ(String(d.product->Vendor()), c.vendor) << HexSpaced(c.uid);
    EXPECT_EQ(d.product->Product(), ProductType::kUnknownProduct);
  }
}

// The ATR carries the same card name, 0x0003, as a plain Ultralight. With no version to go by,
// page 0x24 tells them apart: 42 pages run from 0 to 41 and include page 36, while the 16 pages of
// an Ultralight do not.
TEST(ProductDiscovererTest, Ntag203HasPage0x24ButNoVersion) {
  auto card = Card(kNxpUid, 0x0003, {}, 42);
  Discovery d = Discover(card);
  ASSERT_TRUE(d.status.has_value());
  EXPECT_EQ(Names(d.techs), (std::vector<std::string>{"Product", "Ntag203"}));
  EXPECT_EQ(d.product->Product(), ProductType::kNtag203);
  TagImpl tag(card, d.techs);
  ASSERT_NE(GetNtag203(tag), nullptr);
  EXPECT_EQ(GetNtag21x(tag), nullptr);
}

// A card without an NTAG object makes discovery fail, yet its "Product" technology stays in the
// list. A caller therefore cannot take a failed status to mean that nothing was attached.
TEST(ProductDiscovererTest, UnsupportedCardsKeepProductAndFail) {
  struct Case {
    std::string name;
    Bytes uid;
    uint16_t card_name;
    Bytes version;
    int pages;
    ProductType product;
  };
  // The rows also fix which evidence wins. The Ultralight C has 48 pages and thus a page 0x24, but
  // its card name settles it. The 41-page EV1 shares card name 0x0003 and also has that page, but
  // its version answer comes first. In the last row a valid NTAG213 version does not help, because
  // the card name is not a known one.
  const Case cases[] = {
      {"ultralight", kNxpUid, 0x0003, {}, 16, ProductType::kMifareUltralight},
      {"ultralight from another vendor",
       {0x05, 0x01},
       0x0003,
       {},
       16,
       ProductType::kUnknownProduct},
      {"ultralight c",
       kNxpUid,
       0x003A,
       {},
       48,
       ProductType::kMifareUltralightC},
      {"ultralight ev1 48",
       kNxpUid,
       0x003D,
       {0x00, 0x04, 0x03, 0x01, 0x01, 0x00, 0x0B, 0x03},
       20,
       ProductType::kMifareUltralightEv1_48A},
      {"ultralight ev1 128",
       kNxpUid,
       0x0003,
       {0x00, 0x04, 0x03, 0x02, 0x01, 0x00, 0x0E, 0x03},
       41,
       ProductType::kMifareUltralightEv1_128B},
      {"version with an extra byte",
       kNxpUid,
       0x0003,
       {0x00, 0x04, 0x04, 0x02, 0x01, 0x00, 0x0F, 0x03, 0x00},
       45,
       ProductType::kUnknownProduct},
      {"unknown card name", kNxpUid, 0x0026, kNtag213Version, 45,
       ProductType::kUnknownProduct},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto card = Card(c.uid, c.card_name, c.version, c.pages);
    Discovery d = Discover(card);
    ASSERT_FALSE(d.status.has_value());
    EXPECT_EQ(d.status.error().message(),
              "Tech Product not discovered. Target not supported. Target "
              "ATR: " +
                  HexSpacedUpper(StorageCardAtr(c.card_name)) +
                  ". Target UID: " + HexSpacedUpper(c.uid));
    EXPECT_EQ(Names(d.techs), (std::vector<std::string>{"Product"}));
    EXPECT_EQ(d.product->Product(), c.product);
    // The counters are compared with each other and not with a number, since a card that refuses
    // GET_VERSION is connected twice and one that answers it only once.
    EXPECT_EQ(card->disconnects, card->connects);
  }
}

// The last page of a 20-page card is 0x13. Asking for the version first spares such a card a READ
// it cannot serve, and the reconnection that would follow.
TEST(ProductDiscovererTest, VersionFirstAndPage0x24OnlyWithoutOne) {
  // An NTAG210, whose memory ends before page 0x24, answers GET_VERSION:
  // one command and one connection.
  auto card = Card(kNxpUid, 0x0003,
                   {0x00, 0x04, 0x04, 0x01, 0x01, 0x00, 0x0B, 0x03}, 20);
  Discovery d = Discover(card);
  ASSERT_TRUE(d.status.has_value()) << d.status.error().message();
  EXPECT_EQ(d.product->Product(), ProductType::kNtag210);
  EXPECT_EQ(Names(d.techs), (std::vector<std::string>{"Product", "Ntag21x"}));
  EXPECT_EQ(card->log, (std::vector<Bytes>{{0x60}}));
  EXPECT_EQ(card->connects, 1);
  EXPECT_EQ(card->disconnects, 1);

  // An NTAG203 refuses GET_VERSION and sleeps: a new connection wakes it for
  // the READ of page 0x24.
  card = Card(kNxpUid, 0x0003, {}, 42);
  d = Discover(card);
  ASSERT_TRUE(d.status.has_value()) << d.status.error().message();
  EXPECT_EQ(d.product->Product(), ProductType::kNtag203);
  EXPECT_EQ(card->log, (std::vector<Bytes>{{0x60}, {0x30, 0x24}}));
  EXPECT_EQ(card->connects, 2);
  EXPECT_EQ(card->disconnects, 2);
}

TEST(ProductDiscovererTest, FailedReconnectionIsAConnectionError) {
  class FailsSecondConnect : public FakeNtagTarget {
   public:
    using FakeNtagTarget::FakeNtagTarget;
    Status Connect() override {
      // The base class has counted one connection by the time the second is attempted. The refusal
      // bypasses the base class, so it advances the counter itself; a third attempt would go
      // through again.
      if (connects == 1) {
        ++connects;
        return Fail("Target UID mismatch. please, discover target first");
      }
      return FakeNtagTarget::Connect();
    }
  };
  // No version is set, so GET_VERSION is refused and the card falls asleep. That forces the second
  // connection, which is the one that fails.
  auto card =
      std::make_shared<FailsSecondConnect>(20, kNxpUid, StorageCardAtr(0x0003));
  card->sleep_after_nak = true;
  ProductDiscoverer discoverer;
  TagTechs techs;
  auto status = discoverer.TechDiscover(card, techs);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(),
            "Tech Product not discoverd. Target connection error: Target UID "
            "mismatch. please, discover target first");
  // Losing the card halfway attaches nothing, unlike an unsupported card, which keeps "Product".
  // The log ends at GET_VERSION because the READ of page 0x24 needs the connection that failed.
  EXPECT_TRUE(techs.empty());
  EXPECT_EQ(card->log, (std::vector<Bytes>{{0x60}}));
}

// Both cards would answer GET_VERSION as an NTAG213, so an empty log shows that the card name
// alone ended the identification.
TEST(ProductDiscovererTest, UltralightCAndUnknownCardsAreNotProbed) {
  for (uint16_t card_name : {0x003A, 0x0026}) {
    auto card = Card(kNxpUid, card_name, kNtag213Version);
    Discover(card);
    EXPECT_TRUE(card->log.empty()) << card_name;
  }
}

TEST(ProductDiscovererTest, AtrOfAnotherLengthIsUnknown) {
  // These are 15 bytes, and a card name is taken only from an ATR of 20. The product is therefore
  // unknown in spite of an NXP UID and an NTAG213 version.
  Bytes atr = {0x3B, 0x8A, 0x80, 0x01, 0x00, 0x31, 0xC1, 0x73,
               0xC8, 0x40, 0x00, 0x00, 0x90, 0x00, 0x90};
  auto card = std::make_shared<FakeNtagTarget>(45, kNxpUid, atr);
  card->version = kNtag213Version;
  ProductDiscoverer discoverer;
  TagTechs techs;
  auto status = discoverer.TechDiscover(card, techs);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(),
            "Tech Product not discovered. Target not supported. Target ATR: "
            "3B 8A 80 01 00 31 C1 73 C8 40 00 00 90 00 90. Target UID: 04 11 "
            "22 33 44 55 66");
  ASSERT_EQ(Names(techs), (std::vector<std::string>{"Product"}));
  EXPECT_EQ(GetProduct(TagImpl(card, techs))->Product(),
            ProductType::kUnknownProduct);
}

TEST(ProductDiscovererTest, ShortOrFailingAnswersSteerIdentification) {
  // A GET_VERSION answer of one byte counts as none; a READ of fewer than
  // four bytes means the page does not exist.
  auto card = Card(kNxpUid, 0x0003, {});
  // An entry in answers replaces the card's own reply to that exact command. Page 0x24 exists on
  // this 45-page card, so without the three-byte reply it would be identified as an NTAG203.
  card->answers[Bytes{0x30, 0x24}] = Bytes{0x00, 0x00, 0x00};
  Discovery d = Discover(card);
  EXPECT_EQ(d.product->Product(), ProductType::kMifareUltralight);

  card = Card(kNxpUid, 0x0003, {});
  // A timeout on GET_VERSION is not passed on as an error. It is treated like a refusal, and the
  // readable page 0x24 then leads to an NTAG203 and a successful status.
  card->answers[Bytes{0x60}] = Fail("Tag communication timeout");
  d = Discover(card);
  EXPECT_EQ(d.product->Product(), ProductType::kNtag203);
  EXPECT_TRUE(d.status.has_value());
}

// The very first connection fails, so no command is sent, and the text of the connection error is
// appended to the discoverer's own prefix.
TEST(ProductDiscovererTest, ConnectionErrorAttachesNothing) {
  auto card = FakeNtagTarget::Ntag213();
  card->connect_error = "Could not make target mode connection. boom";
  Discovery d = Discover(card);
  ASSERT_FALSE(d.status.has_value());
  EXPECT_EQ(d.status.error().message(),
            "Tech Product not discoverd. Target connection error: Could not "
            "make target mode connection. boom");
  EXPECT_TRUE(d.techs.empty());
  EXPECT_TRUE(card->log.empty());
}

TEST(ProductDiscovererTest, MissingAtrFailsAndDisconnects) {
  auto card = std::make_shared<FakeNtagTarget>(45, kNxpUid, std::nullopt);
  Discovery d = Discover(card);
  ASSERT_FALSE(d.status.has_value());
  EXPECT_EQ(d.status.error().message(),
            "Tech Product not discoverd. Target ATR not found");
  EXPECT_TRUE(d.techs.empty());
  // The ATR is found missing only after the connection was opened, so this error path has to close
  // it as well.
  EXPECT_EQ(card->disconnects, 1);
}

TEST(NewNtag21xTagTest, PicksTheProductObject) {
  auto card = FakeNtagTarget::Ntag213();
  auto object_of = [&](ProductType product) {
    return NewNtag21xTag(std::make_shared<ProductTagImpl>(
        card, product, VendorType::kNxpSemiconductors));
  };
  auto model_of = [&](ProductType product) {
    auto object = object_of(product);
    auto* tag = dynamic_cast<NtagProductTag*>(object.get());
    // An object of another class yields nullopt, which shows up as a failed comparison instead of
    // a null dereference. The local object keeps the tag alive while Model() is called.
    return tag ? std::optional(tag->Model()) : std::nullopt;
  };
  EXPECT_EQ(model_of(ProductType::kNtag210), ProductType::kNtag210);
  EXPECT_EQ(model_of(ProductType::kNtag212), ProductType::kNtag212);
  EXPECT_EQ(model_of(ProductType::kNtag213), ProductType::kNtag213);
  // The F variants share the model of their base type. The unknown product maps to the NTAG213,
  // which discovery relies on for NTAG21x cards of other vendors.
  EXPECT_EQ(model_of(ProductType::kNtag213F), ProductType::kNtag213);
  EXPECT_EQ(model_of(ProductType::kNtag215), ProductType::kNtag215);
  EXPECT_EQ(model_of(ProductType::kNtag216), ProductType::kNtag216);
  EXPECT_EQ(model_of(ProductType::kNtag216F), ProductType::kNtag216);
  EXPECT_EQ(model_of(ProductType::kUnknownProduct), ProductType::kNtag213);
}

TEST(TechAccessorsTest, AbsentOrOtherTypeGivesNull) {
  auto card = FakeNtagTarget::Ntag213();
  TagImpl empty(card, {});
  EXPECT_EQ(GetProduct(empty), nullptr);
  EXPECT_EQ(GetNtag21x(empty), nullptr);
  EXPECT_EQ(GetNtag203(empty), nullptr);
  // The name matches but the stored value is a string. The accessor must check the type too and
  // return null rather than let a bad cast escape.
  TagImpl wrong(card, {NewTagTech("Product", std::string("not a tag"))});
  EXPECT_EQ(GetProduct(wrong), nullptr);
}

}  // namespace
}  // namespace ostrel::nfc
