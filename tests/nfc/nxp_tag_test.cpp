/*
 * Drives the Type 2 and NTAG page commands against a fake card held in memory and checks the exact
 * bytes sent and the exact error texts. The fake records commands in `log`; a test can replace the
 * reply to one exact command through `answers`, or make the card disappear with `fail_after`. The
 * tests go from plain READ, WRITE and sector selection through the page cache to dumps,
 * configuration pages and password commands. Later steps in a test often rely on the cache, log or
 * replies left by earlier ones, so their order matters.
 */
#include "nfc/tags/nxp_tag.h"

#include <gtest/gtest.h>

#include "nfc/tags/tt2_tag.h"
#include "tests/support/nfc/fake_type2_target.h"

namespace ostrel::nfc {
namespace {

using testing::FakeNtagTarget;

// The product is stated by the caller, not discovered. Nothing is sent while the tag is built, so
// a test's log starts empty and a product can be paired with a memory of any size.
std::shared_ptr<ProductTag> ProductOf(std::shared_ptr<NfcTarget> target,
                                      ProductType product) {
  return std::make_shared<ProductTagImpl>(std::move(target), product,
                                          VendorType::kNxpSemiconductors);
}

std::shared_ptr<Ntag21xTag> Ntag(std::shared_ptr<NfcTarget> target,
                                 ProductType product) {
  return NewNtag21xTag(ProductOf(std::move(target), product));
}

std::shared_ptr<Type2Tag> Type2(std::shared_ptr<NfcTarget> target) {
  return std::make_shared<Type2TagImpl>(
      ProductOf(std::move(target), ProductType::kUnknownProduct));
}

TEST(Type2TagTest, ReadSendsReadAndReturnsTheAnswer) {
  auto card = FakeNtagTarget::Ntag213();
  auto tag = Type2(card);
  auto answer = tag->Read(41);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(card->log, (std::vector<Bytes>{{0x30, 0x29}}));
  // A READ answers four pages at once, here 41 to 44, and the whole answer is returned. The first
  // four bytes are the page asked for.
  ASSERT_EQ(answer->size(), 16u);
  EXPECT_EQ(Bytes(answer->begin(), answer->begin() + 4),
            (Bytes{0x04, 0x00, 0x00, 0xFF}));
}

TEST(Type2TagTest, ReadFailures) {
  auto card = FakeNtagTarget::Ntag213();
  auto tag = Type2(card);
  // Page 200 lies past the 45 pages of this card. The refusal is reported as a NAK with its value,
  // not as an answer that is too short.
  auto nak = tag->Read(200);
  ASSERT_FALSE(nak.has_value());
  EXPECT_EQ(nak.error().message(), "Tag refused READ of page 200 (NAK 0h)");

  // The minimum is the one page asked for, four bytes, not the sixteen a READ normally brings.
  // Three bytes therefore fail.
  card->answers[Bytes{0x30, 0x05}] = Bytes{0x01, 0x02, 0x03};
  auto short_answer = tag->Read(5);
  ASSERT_FALSE(short_answer.has_value());
  EXPECT_EQ(short_answer.error().message(),
            "Tag answer to READ of page 5 too short: 3 bytes, 4 expected");

  card->answers[Bytes{0x30, 0x06}] = Bytes{};
  EXPECT_FALSE(tag->Read(6).has_value());

  // With 0 the card answers no further command. The transport's own text must come through without
  // a prefix naming the READ.
  card->fail_after = 0;
  auto gone = tag->Read(4);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message(), "Card was removed");  // unchanged
}

TEST(Type2TagTest, WriteSendsFourBytes) {
  auto card = FakeNtagTarget::Ntag213();
  auto tag = Type2(card);
  auto ack = tag->Write(5, Bytes{'a', 'b', 'c', 0x00});
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(*ack, Bytes{0x0A});
  EXPECT_EQ(card->log, (std::vector<Bytes>{{0xA2, 0x05, 'a', 'b', 'c', 0x00}}));
  EXPECT_EQ(card->Page(5), (Bytes{'a', 'b', 'c', 0x00}));

  auto nak = tag->Write(100, Bytes{1, 2, 3, 4});
  ASSERT_FALSE(nak.has_value());
  EXPECT_EQ(nak.error().message(), "Tag refused WRITE of page 100 (NAK 0h)");

  card->log.clear();
  // WRITE carries exactly one page, so shorter, longer and empty data are all turned down before
  // anything is sent. Nothing is cut or padded here, unlike the password and PACK writers, which
  // cut longer input.
  for (Bytes data : {Bytes{1, 2, 3}, Bytes{1, 2, 3, 4, 5}, Bytes{}}) {
    auto wrong = tag->Write(6, data);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(
        wrong.error().message(),
        fmt::format("WRITE of page 6 takes 4 data bytes, got {}", data.size()));
  }
  EXPECT_TRUE(card->log.empty());
}

TEST(Type2TagTest, SectorSelect) {
  auto card = FakeNtagTarget::Ntag213();
  auto tag = Type2(card);
  // Single-sector tags NAK the first packet.
  auto unsupported = tag->SectorSelect(0);
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_EQ(unsupported.error().message(),
            "Sector select is not supported for this tag");

  // Selecting a sector takes two packets. The first, C2 FF, needs an ACK; the second has the
  // sector number in its first byte and three zero bytes, and an empty answer to it means success.
  card->answers[Bytes{0xC2, 0xFF}] = Bytes{0x0A};
  card->answers[Bytes{0x01, 0x00, 0x00, 0x00}] = Bytes{};
  card->log.clear();
  auto selected = tag->SectorSelect(1);
  ASSERT_TRUE(selected.has_value());
  EXPECT_TRUE(selected->empty());
  EXPECT_EQ(card->log,
            (std::vector<Bytes>{{0xC2, 0xFF}, {0x01, 0x00, 0x00, 0x00}}));

  auto missing = tag->SectorSelect(2);  // the fake NAKs the second packet
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Sector does not exist");

  // A transport failure on the second packet keeps its own text. Only a refusal by the tag becomes
  // "Sector does not exist".
  card->answers[Bytes{0x03, 0x00, 0x00, 0x00}] =
      Fail("Tag communication error");
  auto failed = tag->SectorSelect(3);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Tag communication error");

  // An ACK is exactly one byte, so 0A 00 does not count. The reply for sector 1 set above is still
  // in place, which leaves the first packet as the only cause of this failure.
  card->answers[Bytes{0xC2, 0xFF}] = Bytes{0x0A, 0x00};
  EXPECT_EQ(tag->SectorSelect(1).error().message(),
            "Sector select is not supported for this tag");
}

// The commands `operation` sends.
template <typename Operation>
std::vector<Bytes> SentBy(FakeNtagTarget& card, Operation operation) {
  // Takes the part of the log that grew during the call, so `operation` must not clear the log. An
  // ASSERT inside the lambda returns from the lambda only; the test itself goes on after it.
  const size_t before = card.log.size();
  operation();
  return std::vector<Bytes>(card.log.begin() + static_cast<long>(before),
                            card.log.end());
}

// One tag object is used throughout, and each expected log depends on the pages that the steps
// before it left in the cache. Moving or removing a step changes what the later ones send.
TEST(Type2TagTest, PageCacheServesOneVisit) {
  auto card = FakeNtagTarget::Ntag213();
  auto tag = Ntag(card, ProductType::kNtag213);
  ASSERT_TRUE(tag->Connect());
  using Log = std::vector<Bytes>;

  // A READ brings four pages; a WRITE of a user page updates its copy.
  EXPECT_EQ(SentBy(*card, [&] { ASSERT_TRUE(tag->ReadPages(4, 7)); }),
            (Log{{0x30, 0x04}}));
  ASSERT_TRUE(tag->Write(5, Bytes{'w', 'x', 'y', 'z'}));
  Result<Bytes> pages;
  EXPECT_EQ(SentBy(*card, [&] { pages = tag->ReadPages(5, 7); }), Log{});
  ASSERT_TRUE(pages);
  EXPECT_EQ(Bytes(pages->begin(), pages->begin() + 4),
            (Bytes{'w', 'x', 'y', 'z'}));
  // Read uses the same cache as ReadPages. Pages 4 to 7 are all held, so the full answer needs no
  // command.
  EXPECT_EQ(SentBy(*card, [&] { ASSERT_TRUE(tag->Read(4)); }), Log{});

  // More than four missing pages take one FAST_READ; fewer one READ.
  EXPECT_EQ(SentBy(*card, [&] { ASSERT_TRUE(tag->ReadPages(6, 20)); }),
            (Log{{0x3A, 0x08, 0x14}}));
  // Page 20 came with the FAST_READ above, so only 21 to 23 are missing. Three pages take one READ
  // starting at the first missing page, 15h.
  EXPECT_EQ(SentBy(*card, [&] { ASSERT_TRUE(tag->ReadPages(20, 23)); }),
            (Log{{0x30, 0x15}}));

  // A READ at the end of memory answers pages 0 to 2 again: they are not
  // taken for pages 45 to 47, which the tag does not have.
  EXPECT_EQ(SentBy(*card, [&] { ASSERT_TRUE(tag->ReadPages(42, 44)); }),
            (Log{{0x30, 0x2A}}));
  // Had page 0 from the end of the previous answer been stored as page 45, this read would succeed
  // without sending anything. The READ of 2Dh and its failure show that it was not.
  EXPECT_EQ(SentBy(*card, [&] { ASSERT_FALSE(tag->ReadPages(45, 45)); }),
            (Log{{0x30, 0x2D}}));

  // The password page does not read back as written: a dump after setting
  // the password reads the page from the tag.
  ASSERT_TRUE(tag->WritePWD(Bytes{0x11, 0x22, 0x33, 0x44}));
  // Page 43 was already cached by the read of 42 to 44. The READ of 2Bh shows that writing the
  // password dropped that copy.
  EXPECT_EQ(SentBy(*card, [&] { ASSERT_TRUE(tag->ReadPages(43, 43)); }),
            (Log{{0x30, 0x2B}}));

  // PWD_AUTH may change what reads: the cache starts afresh.
  ASSERT_TRUE(tag->PwdAuth(Bytes{0x11, 0x22, 0x33, 0x44}));
  // Page 4 had been held since the first step, so a READ here proves that the cache was emptied.
  // It also brings pages 4 to 7 back, which the next steps rely on.
  EXPECT_EQ(SentBy(*card, [&] { ASSERT_TRUE(tag->ReadPages(4, 4)); }),
            (Log{{0x30, 0x04}}));
  // Another connection in the same visit (the tag object's life) meets the
  // same memory: what was read stays.
  tag->Disconnect();
  ASSERT_TRUE(tag->Connect());
  EXPECT_EQ(SentBy(*card, [&] { ASSERT_TRUE(tag->ReadPages(4, 4)); }), Log{});

  // A refused WRITE leaves the page unknown.
  card->answers[Bytes{0xA2, 0x05, 1, 2, 3, 4}] = Bytes{0x00};
  ASSERT_FALSE(tag->Write(5, Bytes{1, 2, 3, 4}));
  // Page 5 was in the cache from the READ after PWD_AUTH. It must be fetched again, because a copy
  // kept after a failed WRITE might not match the tag.
  EXPECT_EQ(SentBy(*card, [&] { ASSERT_TRUE(tag->ReadPages(5, 5)); }),
            (Log{{0x30, 0x05}}));
}

TEST(Type2TagTest, OneNakRuleForEveryCommand) {
  // A tag's 4-bit answer reaches us in a byte whose upper bits mean
  // nothing: 1A is an ACK, 10 a NAK, for WRITE as for SECTOR SELECT.
  auto card = FakeNtagTarget::Ntag213();
  auto tag = Type2(card);
  card->answers[Bytes{0xA2, 0x05, 1, 2, 3, 4}] = Bytes{0x1A};
  card->answers[Bytes{0xA2, 0x06, 1, 2, 3, 4}] = Bytes{0x10};
  EXPECT_TRUE(tag->Write(5, Bytes{1, 2, 3, 4}));
  // Only the low four bits decide: 1Ah gives Ah, an ACK, and 10h gives 0h, a NAK. The error text
  // still prints the whole byte, 10h.
  auto nak = tag->Write(6, Bytes{1, 2, 3, 4});
  ASSERT_FALSE(nak);
  EXPECT_EQ(nak.error().message(), "Tag refused WRITE of page 6 (NAK 10h)");
  card->answers[Bytes{0xC2, 0xFF}] = Bytes{0x1A};
  card->answers[Bytes{0x01, 0x00, 0x00, 0x00}] = Bytes{};
  EXPECT_TRUE(tag->SectorSelect(1));
}

TEST(TagDumpTest, Ntag213FactoryDump) {
  auto card = FakeNtagTarget::Ntag213();
  card->SetPage(5, {'a', 'b', 'c', 0x00});
  TagDump dump = Ntag(card, ProductType::kNtag213)->Dump();
  ASSERT_EQ(dump.size(), 45u);
  // Although a READ answers four pages, the dump sends one for each page, so a page that fails
  // costs a single line.
  EXPECT_EQ(card->Sent(0x30).size(), 45u);  // one READ per page
  EXPECT_EQ(dump[0], (PageDump{"[00]", "04 11 22 33", "(UID0-UID2, BCC0)"}));
  EXPECT_EQ(dump[1].info, "(UID3-UID6)");
  EXPECT_EQ(dump[2].info, "(BCC1, INT, LOCK0-LOCK1)");
  EXPECT_EQ(dump[3], (PageDump{"[03]", "E1 10 12 00", "(OTP0-OTP3)"}));
  EXPECT_EQ(dump[4], (PageDump{"[04]", "03 00 FE 00", "|....|"}));
  // User pages show their bytes as text, with a dot for those that do not print: 61 62 63 00
  // becomes abc and one dot.
  EXPECT_EQ(dump[5], (PageDump{"[05]", "61 62 63 00", "|abc.|"}));
  // From page 40 on, the lines name the registers the page holds in place of the text.
  EXPECT_EQ(dump[40], (PageDump{"[28]", "00 00 00 BD", "(LOCK2-LOCK4)"}));
  EXPECT_EQ(dump[41], (PageDump{"[29]", "04 00 00 FF",
                                "(MIRROR, RFU, MIRROR_PAGE, AUTH0)"}));
  EXPECT_EQ(dump[42], (PageDump{"[2A]", "00 05 00 00", "(ACCESS)"}));
  EXPECT_EQ(dump[43], (PageDump{"[2B]", "FF FF FF FF", "(PWD0-PWD3)"}));
  EXPECT_EQ(dump[44], (PageDump{"[2C]", "00 00 00 00", "(PACK0-PACK1)"}));
}

TEST(TagDumpTest, DumpLengthAndLabelsPerProduct) {
  struct Case {
    std::string name;
    // Returns the common Type2Tag base, so one loop can dump NTAG21x, NTAG203 and plain Type 2
    // objects alike.
    std::function<std::shared_ptr<Type2Tag>(std::shared_ptr<NfcTarget>)> make;
    int pages;
    size_t lines;
    std::vector<std::pair<size_t, std::string>> labels;  // line -> page, info
  };
  const Case cases[] = {
      {"ntag210",
       [](auto t) { return Ntag(t, ProductType::kNtag210); },
       20,
       20,
       {{16, "[10] (MIRROR, RFU, MIRROR_PAGE, AUTH0)"},
        {19, "[13] (PACK0-PACK1)"}}},
      {"ntag212",
       [](auto t) { return Ntag(t, ProductType::kNtag212); },
       41,
       41,
       {{36, "[24] (LOCK2-LOCK4)"}, {40, "[28] (PACK0-PACK1)"}}},
      {"ntag215",
       [](auto t) { return Ntag(t, ProductType::kNtag215); },
       135,
       135,
       {{130, "[82] (LOCK2-LOCK4)"}, {133, "[85] (PWD0-PWD3)"}}},
      {"ntag216f",
       [](auto t) { return Ntag(t, ProductType::kNtag216F); },
       231,
       231,
       {{226, "[E2] (LOCK2-LOCK4)"}, {230, "[E6] (PACK0-PACK1)"}}},
      {"ntag213f",
       [](auto t) { return Ntag(t, ProductType::kNtag213F); },
       45,
       45,
       {{41, "[29] (MIRROR, RFU, MIRROR_PAGE, AUTH0)"}}},
      {"ntag203",
       [](auto t) {
         return NewNtag203Tag(ProductOf(t, ProductType::kNtag203));
       },
       42,
       42,
       {{39, "[27] |....|"},
        {40, "[28] (LOCK2-LOCK3)"},
        {41, "[29] (CNTR0-CNTR1)"}}},
      {"type 2 tag",
       [](auto t) { return Type2(t); },
       64,
       64,
       {{63, "[3F] |....|"}}},
      // Pages beyond the memory are refused and left out.
      {"type 2 tag of 16 pages",
       [](auto t) { return Type2(t); },
       16,
       16,
       {{15, "[0F] |....|"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto card = std::make_shared<FakeNtagTarget>(c.pages, Bytes{0x04, 0x01},
                                                 std::nullopt);
    TagDump dump = c.make(card)->Dump();
    // Must stop the test on a mismatch, since the loop below indexes the dump by line.
    ASSERT_EQ(dump.size(), c.lines);
    for (const auto& [line, text] : c.labels) {
      EXPECT_EQ(dump[line].page + " " + dump[line].info, text);
    }
  }
}

TEST(TagDumpTest, UnreadablePagesAreLeftOut) {
  auto card = FakeNtagTarget::Ntag213();
  card->answers[Bytes{0x30, 0x07}] = Fail("Tag communication timeout");
  card->answers[Bytes{0x30, 0x29}] = Bytes{0x04, 0x00};
  TagDump dump = Ntag(card, ProductType::kNtag213)->Dump();
  ASSERT_EQ(dump.size(), 43u);
  // Page 7 failed and page 41 (29h) answered two bytes, so 43 of 45 lines remain. Each gap shifts
  // what follows: index 7 holds page 8, index 39 page 40, and index 40 page 42.
  EXPECT_EQ(dump[7].page, "[08]");
  EXPECT_EQ(dump[39].page, "[28]");
  EXPECT_EQ(dump[40].page, "[2A]");

  // A tag that leaves the field halfway gives a shorter dump.
  card->answers.clear();
  card->log.clear();
  card->fail_after = 10;
  // A new tag object holds no pages from the dump above. Ten READs succeed, and the failures after
  // them shorten the dump without making it an error.
  EXPECT_EQ(Ntag(card, ProductType::kNtag213)->Dump().size(), 10u);
}

// AUTH0 is the last byte of its page and WRITE replaces all four bytes. The page must be read
// first and its other bytes sent back, or the mirror settings in front of AUTH0 would be lost. On
// an NTAG215 that page is 131, 83h.
TEST(NtagConfigTest, WriteAuth0KeepsTheFirstThreeBytes) {
  auto card = std::make_shared<FakeNtagTarget>(135, Bytes{0x04}, std::nullopt);
  card->SetPage(131, {0x04, 0x11, 0x22, 0x00});
  auto tag = Ntag(card, ProductType::kNtag215);
  ASSERT_TRUE(tag->WriteAuth0(255).has_value());
  EXPECT_EQ(
      card->log,
      (std::vector<Bytes>{{0x30, 0x83}, {0xA2, 0x83, 0x04, 0x11, 0x22, 0xFF}}));
  EXPECT_EQ(card->Page(131), (Bytes{0x04, 0x11, 0x22, 0xFF}));
  ASSERT_TRUE(tag->WriteAuth0(0).has_value());
  EXPECT_EQ(card->Page(131), (Bytes{0x04, 0x11, 0x22, 0x00}));
}

// Without the first three bytes of the page there is nothing correct to write back, so a failed
// READ and a short one both end the call before any WRITE.
TEST(NtagConfigTest, WriteAuth0WritesNothingWhenTheReadFails) {
  auto card = FakeNtagTarget::Ntag213();
  card->answers[Bytes{0x30, 0x29}] = Fail("Tag communication timeout");
  auto status = Ntag(card, ProductType::kNtag213)->WriteAuth0(0);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "Tag communication timeout");
  card->answers[Bytes{0x30, 0x29}] = Bytes{0x04, 0x00};
  status = Ntag(card, ProductType::kNtag213)->WriteAuth0(0);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(),
            "Tag answer to READ of page 41 too short: 2 bytes, 4 expected");
  EXPECT_TRUE(card->Sent(0xA2).empty());
}

TEST(NtagConfigTest, PagesOfEachProduct) {
  struct Case {
    ProductType product;
    int pages;
    // In every row AUTH0 is the fifth page from the end less one, the password is two pages after
    // it, and the PACK fills the last page: 45 pages give 41, 43 and 44. An unknown product gets
    // the NTAG213 pages.
    uint8_t auth0, pwd, pack;
  };
  const Case cases[] = {
      {ProductType::kNtag210, 20, 16, 18, 19},
      {ProductType::kNtag212, 41, 37, 39, 40},
      {ProductType::kNtag213, 45, 41, 43, 44},
      {ProductType::kNtag213F, 45, 41, 43, 44},
      {ProductType::kUnknownProduct, 45, 41, 43, 44},
      {ProductType::kNtag215, 135, 131, 133, 134},
      {ProductType::kNtag216, 231, 227, 229, 230},
      {ProductType::kNtag216F, 231, 227, 229, 230},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(String(c.product));
    auto card =
        std::make_shared<FakeNtagTarget>(c.pages, Bytes{0x04}, std::nullopt);
    auto tag = Ntag(card, c.product);
    // Input longer than needed is cut: four bytes of the password and two of the PACK are sent,
    // and the PACK page is filled up with zeros.
    ASSERT_TRUE(tag->WritePWD(Bytes{1, 2, 3, 4, 5}).has_value());
    ASSERT_TRUE(tag->WritePACK(Bytes{0xAA, 0xBB, 0xCC, 0xDD}).has_value());
    ASSERT_TRUE(tag->WriteAuth0(7).has_value());
    // Sent picks out the WRITEs, which leaves out the READ that WriteAuth0 sends first.
    EXPECT_EQ(card->Sent(0xA2),
              (std::vector<Bytes>{{0xA2, c.pwd, 1, 2, 3, 4},
                                  {0xA2, c.pack, 0xAA, 0xBB, 0x00, 0x00},
                                  {0xA2, c.auth0, 0, 0, 0, 7}}));
  }
}

// Lengths are checked before any command, so a password under four bytes or a PACK under two never
// reaches the card.
TEST(NtagConfigTest, ShortInputsFailWithoutSending) {
  auto card = FakeNtagTarget::Ntag213();
  auto tag = Ntag(card, ProductType::kNtag213);
  auto pwd = tag->WritePWD(Bytes{1, 2, 3});
  ASSERT_FALSE(pwd.has_value());
  EXPECT_EQ(pwd.error().message(), "Password too short: 3 bytes, 4 needed");
  auto pack = tag->WritePACK(Bytes{1});
  ASSERT_FALSE(pack.has_value());
  EXPECT_EQ(pack.error().message(), "PACK too short: 1 bytes, 2 needed");
  auto auth = tag->PwdAuth(Bytes{});
  ASSERT_FALSE(auth.has_value());
  EXPECT_EQ(auth.error().message(), "Password too short: 0 bytes, 4 needed");
  EXPECT_TRUE(card->log.empty());
}

TEST(NtagConfigTest, WriteNakFailsTheConfigWrite) {
  auto card = FakeNtagTarget::Ntag213();
  card->answers[Bytes{0xA2, 0x2B, 1, 2, 3, 4}] = Bytes{0x04};
  auto status = Ntag(card, ProductType::kNtag213)->WritePWD(Bytes{1, 2, 3, 4});
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "Tag refused WRITE of page 43 (NAK 4h)");
}

TEST(NtagCommandsTest, CommonObjectWritesNothing) {
  auto card = FakeNtagTarget::Ntag213();
  // Built directly on a Type 2 tag, without a product's configuration pages. Its three
  // configuration writers report success and send nothing, so success from this object does not
  // mean the tag changed.
  Ntag21xTagImpl common(Type2(card));
  EXPECT_TRUE(common.WritePWD(Bytes{1, 2, 3, 4}).has_value());
  EXPECT_TRUE(common.WritePACK(Bytes{1, 2}).has_value());
  EXPECT_TRUE(common.WriteAuth0(0).has_value());
  EXPECT_TRUE(card->log.empty());
}

TEST(NtagCommandsTest, CommandBytesAndAnswers) {
  auto card = FakeNtagTarget::Ntag213();
  auto tag = Ntag(card, ProductType::kNtag213);

  EXPECT_EQ(tag->Version().value(), testing::kNtag213Version);
  // Both end pages are included: 41 to 42 is two pages, eight bytes.
  EXPECT_EQ(tag->FastRead(41, 42).value(),
            (Bytes{0x04, 0x00, 0x00, 0xFF, 0x00, 0x05, 0x00, 0x00}));
  EXPECT_EQ(tag->ReadSig().value(), Bytes(32, 0x5A));
  // The fifth password byte is dropped, as the last command in the log shows.
  EXPECT_EQ(tag->PwdAuth(Bytes{1, 2, 3, 4, 9}).value(), (Bytes{0x80, 0x80}));
  EXPECT_EQ(card->log,
            (std::vector<Bytes>{
                {0x60}, {0x3A, 41, 42}, {0x3C, 0x00}, {0x1B, 1, 2, 3, 4}}));
}

TEST(NtagCommandsTest, RefusedAndShortAnswersFail) {
  auto card = FakeNtagTarget::Ntag213();
  auto tag = Ntag(card, ProductType::kNtag213);
  card->answers[Bytes{0x1B, 9, 9, 9, 9}] = Bytes{0x00};
  EXPECT_EQ(tag->PwdAuth(Bytes{9, 9, 9, 9}).error().message(),
            "Tag refused PWD_AUTH (NAK 0h)");
  // An empty answer is reported as too short, not as a NAK, which takes one byte.
  card->answers[Bytes{0x1B, 8, 8, 8, 8}] = Bytes{};
  EXPECT_EQ(tag->PwdAuth(Bytes{8, 8, 8, 8}).error().message(),
            "Tag answer to PWD_AUTH too short: 0 bytes, 2 expected");
  card->version = {0x00, 0x04, 0x04};
  EXPECT_EQ(tag->Version().error().message(),
            "Tag answer to GET_VERSION too short: 3 bytes, 8 expected");
  card->signature = Bytes(31, 0);
  EXPECT_EQ(tag->ReadSig().error().message(),
            "Tag answer to READ_SIG too short: 31 bytes, 32 expected");
  // Pages 4 to 7 are four pages of four bytes, so 16 are expected and 15 fail.
  card->answers[Bytes{0x3A, 4, 7}] = Bytes(15, 0);
  EXPECT_EQ(tag->FastRead(4, 7).error().message(),
            "Tag answer to FAST_READ of pages 4 to 7 too short: 15 bytes, 16 "
            "expected");
  card->log.clear();
  // A reversed range is caught before sending. The log was cleared just above so that its being
  // empty proves this.
  EXPECT_EQ(tag->FastRead(7, 4).error().message(),
            "FAST_READ end page 4 is before start page 7");
  EXPECT_TRUE(card->log.empty());
  card->fail_after = 0;
  EXPECT_EQ(tag->Version().error().message(), "Card was removed");
}

}  // namespace
}  // namespace ostrel::nfc
