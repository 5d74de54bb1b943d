// The simulated readers' tags do what the tags they play do, through the same
// NFC core objects as real tags: product and NDEF discovery, NDEF reads and
// writes of every record kind, formatting, locking, passwords, dumps and raw
// commands; and they keep their memory from one visit to the next.
#include <gtest/gtest.h>

#include "ndef/ndef.h"
#include "ndef/record_to_ndef_record.h"
#include "nfc/core/adapter.h"
#include "nfc/core/tag.h"
#include "nfc/mock/mock_discoverer.h"
#include "nfc/mock/mock_driver.h"
#include "nfc/tags/ndef_tag.h"
#include "nfc/tags/nxp_tag.h"
#include "nfc/tags/product_tag.h"
#include "nfc/tags/product_types.h"

namespace ostrel::nfc {
namespace {

class MockTagsTest : public ::testing::Test {
 protected:
  // The tag enters the reader's field and is discovered as the manager
  // would discover it. Each visit is a new target over the same tag.
  std::shared_ptr<Tag> Visit(const std::shared_ptr<NfcAdapterImpl>& reader,
                             const std::shared_ptr<SimulatedTag>& card,
                             Status* discovered = nullptr) {
    auto target = std::make_shared<SimulatedTarget>(card, reader);
    reader->SetTarget(target);
    TagTechs techs;
    Status status = MockDiscoverer().TechDiscover(target, techs);
    if (discovered) *discovered = status;
    EXPECT_TRUE(discovered || status) << status.error().message();
    return std::make_shared<TagImpl>(target, std::move(techs));
  }

  void Leave(const std::shared_ptr<NfcAdapterImpl>& reader) {
    reader->SetTarget(nullptr);
  }

  // The records of the message that the latest visit found.
  static ndef::Message Cached(const Tag& tag) {
    auto ndef = GetNdef(tag);
    return ndef ? ndef->GetCachedNdefMessage() : ndef::Message{};
  }

  MockDriver driver_;
  std::shared_ptr<NfcAdapterImpl> a_ =
      std::make_shared<NfcAdapterImpl>(kMockReaderA, driver_);
  std::shared_ptr<NfcAdapterImpl> b_ =
      std::make_shared<NfcAdapterImpl>(kMockReaderB, driver_);
};

TEST_F(MockTagsTest, DiscoveredAsTheProductsTheyPlay) {
  auto ntag216 = Visit(a_, driver_.tag_a());
  auto product = GetProduct(*ntag216);
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(String(product->Product()), "NTAG216");
  EXPECT_EQ(String(product->Vendor()), "NXP Semiconductors");
  EXPECT_NE(GetNtag21x(*ntag216), nullptr);
  EXPECT_EQ(ntag216->GetTarget()->GetUID(), driver_.tag_a()->Uid());
  ndef::Message url = Cached(*ntag216);
  ASSERT_EQ(url.records.size(), 1u);
  auto record = ndef::RecordToNdefRecord(url.records[0]);
  EXPECT_EQ(ndef::ToString(record.type), "url");
  EXPECT_EQ(record.String(), kMockTagUrl);

  auto ntag203 = Visit(b_, driver_.tag_b());
  EXPECT_EQ(String(GetProduct(*ntag203)->Product()), "NTAG203");
  EXPECT_NE(GetNtag203(*ntag203), nullptr);
  EXPECT_EQ(GetNtag21x(*ntag203), nullptr);
  // Factory-fresh: an empty NDEF message behind the Lock Control TLV.
  ASSERT_EQ(Cached(*ntag203).records.size(), 1u);
  EXPECT_EQ(Cached(*ntag203).records[0].tnf, ndef::kTnfEmpty);
}

TEST_F(MockTagsTest, EveryRecordKindReadsBackOnTheNextVisit) {
  ndef::Message all;
  for (int i = 0; i < MockDiscoverer::kSampleCount; ++i) {
    all.records.push_back(MockDiscoverer::SampleRecord(i));
  }
  // One record of each kind on the NTAG216, then each kind alone on both.
  // The NTAG203 takes 135 bytes: a longer message is refused before
  // anything is written, as on the real tag.
  struct Case {
    std::shared_ptr<NfcAdapterImpl> reader;
    std::shared_ptr<SimulatedTag> card;
    ndef::Message message;
  };
  std::vector<Case> cases = {{a_, driver_.tag_a(), all}};
  for (const auto& record : all.records) {
    cases.push_back({a_, driver_.tag_a(), ndef::Message{{record}}});
    cases.push_back({b_, driver_.tag_b(), ndef::Message{{record}}});
  }
  int too_large = 0;
  for (const auto& [reader, card, message] : cases) {
    const ndef::Message before = Cached(*Visit(reader, card));
    auto ndef = GetNdef(*Visit(reader, card));
    ASSERT_NE(ndef, nullptr);
    ASSERT_TRUE(ndef->Connect());
    Status written = ndef->WriteNdefMessage(message);
    ndef->Disconnect();
    Leave(reader);
    const size_t size = ndef::EncodeMessage(message)->size();
    if (card == driver_.tag_b() && size > 135) {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().message(),
                "Message is too large. Max size is 135");
      EXPECT_EQ(Cached(*Visit(reader, card)), before);
      ++too_large;
      continue;
    }
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(Cached(*Visit(reader, card)), message)
        << card->ProductName() << ", " << message.records.size() << " records";
    Leave(reader);
  }
  EXPECT_EQ(too_large, 1);  // the vCard with every field
}

TEST_F(MockTagsTest, FormatEmptiesAndProtectLocksForGood) {
  auto tag = Visit(b_, driver_.tag_b());
  auto ndef = GetNdef(*tag);
  ASSERT_TRUE(ndef->Connect());
  ASSERT_TRUE(
      ndef->WriteNdefMessage(ndef::Message{{MockDiscoverer::SampleRecord(1)}}));
  ASSERT_TRUE(ndef->Format());
  ndef->Disconnect();
  EXPECT_EQ(Cached(*Visit(b_, driver_.tag_b())).records[0].tnf,
            ndef::kTnfEmpty);

  ndef = GetNdef(*Visit(b_, driver_.tag_b()));
  ASSERT_TRUE(ndef->Connect());
  Status protect = ndef->Protect();
  ndef->Disconnect();
  ASSERT_TRUE(protect) << protect.error().message();
  ndef = GetNdef(*Visit(b_, driver_.tag_b()));
  EXPECT_TRUE(ndef->IsReadOnly());
  ASSERT_TRUE(ndef->Connect());
  Status write = ndef->WriteNdefMessage(ndef::NewEmptyMessage());
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().message(), "Tag is read only");
  // The lock bits hold below the NDEF layer too: a raw WRITE is refused.
  auto refused = ndef->Transmit(Bytes{0xA2, 0x05, 1, 2, 3, 4});
  ndef->Disconnect();
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, Bytes{0x00});  // NAK: invalid argument
}

TEST_F(MockTagsTest, PasswordsGuardWritesOnNtag21xAndAreMissingOnNtag203) {
  const Bytes password = {0x11, 0x22, 0x33, 0x44};
  auto ntag = GetNtag21x(*Visit(a_, driver_.tag_a()));
  ASSERT_TRUE(ntag->Connect());
  ASSERT_TRUE(ntag->WritePWD(password));
  ASSERT_TRUE(ntag->WriteAuth0(0));
  ntag->Disconnect();

  // Next visit: reading works, writing needs the password.
  auto tag = Visit(a_, driver_.tag_a());
  EXPECT_EQ(Cached(*tag).records.size(), 1u);
  ntag = GetNtag21x(*tag);
  ASSERT_TRUE(ntag->Connect());
  EXPECT_FALSE(ntag->Write(4, Bytes{0x03, 0x00, 0xFE, 0x00}));
  ntag->Disconnect();
  ASSERT_TRUE(ntag->Connect());
  EXPECT_FALSE(ntag->PwdAuth(Bytes{0, 0, 0, 0}));
  ntag->Disconnect();
  ASSERT_TRUE(ntag->Connect());
  auto pack = ntag->PwdAuth(password);
  ASSERT_TRUE(pack) << pack.error().message();
  EXPECT_EQ(*pack, (Bytes{0x00, 0x00}));
  EXPECT_TRUE(ntag->Write(4, Bytes{0x03, 0x00, 0xFE, 0x00}));
  // Removing the password: AUTH0 past the memory, while authenticated.
  ASSERT_TRUE(ntag->WriteAuth0(0xFF));
  ntag->Disconnect();
  ntag = GetNtag21x(*Visit(a_, driver_.tag_a()));
  ASSERT_TRUE(ntag->Connect());
  EXPECT_TRUE(ntag->Write(4, Bytes{0x03, 0x00, 0xFE, 0x00}));
  ntag->Disconnect();

  // An NTAG203 has no password: no NTAG21x object, and PWD_AUTH sent raw
  // goes unanswered, as on the real tag.
  auto ntag203 = Visit(b_, driver_.tag_b());
  EXPECT_EQ(GetNtag21x(*ntag203), nullptr);
  auto target = ntag203->GetTarget();
  ASSERT_TRUE(target->Connect());
  auto answer = target->Transmit(Bytes{0x1B, 0x11, 0x22, 0x33, 0x44});
  target->Disconnect();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "Tag communication timeout");
}

TEST_F(MockTagsTest, DumpsAndRawCommandsAnswerAsTheTagDoes) {
  auto tag = Visit(a_, driver_.tag_a());
  auto ntag = GetNtag21x(*tag);
  ASSERT_TRUE(ntag->Connect());
  TagDump dump = ntag->Dump();
  auto version = ntag->Transmit(Bytes{0x60});
  auto read = ntag->Transmit(Bytes{0x30, 0x00});
  ntag->Disconnect();
  ASSERT_EQ(dump.size(), 231u);  // every page of an NTAG216
  EXPECT_EQ(dump[0].page, "[00]");
  EXPECT_EQ(dump[0].data.substr(0, 2), "04");
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, (Bytes{0x00, 0x04, 0x04, 0x02, 0x01, 0x00, 0x13, 0x03}));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 16u);
  const Bytes uid = driver_.tag_a()->Uid();
  EXPECT_EQ(Bytes(read->begin(), read->begin() + 3),
            Bytes(uid.begin(), uid.begin() + 3));
}

TEST_F(MockTagsTest, ReadersAnswerTheirOwnCommandsAndCardApdus) {
  struct Case {
    std::shared_ptr<NfcAdapterImpl> reader;
    TransmitMode mode;
    Bytes command;
    Bytes answer;  // empty: checked below
  };
  Visit(a_, driver_.tag_a());
  Visit(b_, driver_.tag_b());
  Bytes uid_ok = driver_.tag_a()->Uid();
  uid_ok.insert(uid_ok.end(), {0x90, 0x00});
  const std::string acr1252 = "ACR1252U-M1 (simulated)";
  Bytes firmware_1252 = {0xE1, 0x00, 0x00, 0x00,
                         static_cast<uint8_t>(acr1252.size())};
  firmware_1252.insert(firmware_1252.end(), acr1252.begin(), acr1252.end());
  const std::string acr122 = "ACR122U (simulated)";
  const std::vector<Case> cases = {
      {a_,
       TransmitMode::kControlMode,
       {0xE0, 0x00, 0x00, 0x18, 0x00},
       firmware_1252},
      {b_,
       TransmitMode::kControlMode,
       {0xFF, 0x00, 0x48, 0x00, 0x00},
       Bytes(acr122.begin(), acr122.end())},
      {a_, TransmitMode::kControlMode, {0xFF, 0xCA, 0x00, 0x00, 0x00}, uid_ok},
      {a_, TransmitMode::kControlMode, {0x01, 0x02}, {0x6A, 0x81}},
      {a_, TransmitMode::kDirectMode, {0xFF, 0xCA, 0x00, 0x00, 0x00}, uid_ok},
      {a_,
       TransmitMode::kDirectMode,
       {0xFF, 0xB0, 0x00, 0x03, 0x04},
       {0xE1, 0x10, 0x6D, 0x00, 0x90, 0x00}},
      {a_,
       TransmitMode::kDirectMode,
       {0xFF, 0xD6, 0x00, 0x20, 0x04, 1, 2, 3, 4},
       {0x90, 0x00}},
      {a_,
       TransmitMode::kDirectMode,
       {0xFF, 0xB0, 0x00, 0x20, 0x04},
       {1, 2, 3, 4, 0x90, 0x00}},
  };
  for (const auto& [reader, mode, command, answer] : cases) {
    ASSERT_TRUE(reader->Initialize(mode));
    auto got = reader->Transmit(command);
    reader->Close();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, answer) << HexSpaced(command);
  }
}

TEST_F(MockTagsTest, ATagThatLeftAnswersNothing) {
  auto target = Visit(a_, driver_.tag_a())->GetTarget();
  ASSERT_TRUE(target->Connect());
  Leave(a_);
  auto answer = target->Transmit(Bytes{0x30, 0x00});
  target->Disconnect();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "Tag communication timeout");
  // Connecting without a tag in the field fails as on a PC/SC reader.
  EXPECT_FALSE(target->Connect());
  // Without a connection nothing is sent.
  auto closed = a_->Transmit(Bytes{0x30, 0x00});
  ASSERT_FALSE(closed);
}

}  // namespace
}  // namespace ostrel::nfc
