#include "nfc/tags/ndef_tag.h"

#include <gtest/gtest.h>

#include "nfc/tags/ndef_discoverer.h"
#include "nfc/tags/nxp_tag.h"
#include "nfc/tags/product_discoverer.h"
#include "tests/support/nfc/fake_type2_target.h"

namespace ostrel::nfc {
namespace {

using testing::FakeType2Target;

const Bytes kNtag213Cc = {0xE1, 0x10, 0x12, 0x00};
const Bytes kNtag216Cc = {0xE1, 0x10, 0x6D, 0x00};

// A message that encodes to exactly `size` bytes: one TNF 5 record.
ndef::Message MessageOfSize(size_t size) {
  size_t header = size - 3 < 256 ? 3 : 6;
  Bytes payload(size - header);
  for (size_t i = 0; i < payload.size(); ++i) {
    payload[i] = static_cast<uint8_t>(i);
  }
  ndef::Message message;
  message.records.push_back(
      ndef::NewRecord(ndef::kTnfUnknown, "", "", std::move(payload)));
  return message;
}

std::vector<int> WrittenPages(const FakeType2Target& target) {
  std::vector<int> pages;
  for (const auto& write : target.Writes()) pages.push_back(write[1]);
  return pages;
}

TEST(NdefTagTest, DetectionSkipsLockControlAndFindsAnEmptyMessage) {
  auto target = FakeType2Target::WithData(
      45, kNtag213Cc, {0x01, 0x03, 0xA0, 0x0C, 0x34, 0x03, 0x00, 0xFE});
  auto tag = NewNdefTag(target);
  ASSERT_TRUE(tag) << tag.error().message();
  EXPECT_EQ((*tag)->State().ndef_tlv_offset, 21);
  EXPECT_EQ((*tag)->State().ndef_tlv_length, 0);
  EXPECT_EQ((*tag)->State().memory_capacity, 144);
  EXPECT_FALSE((*tag)->IsReadOnly());
  EXPECT_EQ((*tag)->GetCachedNdefMessage(), ndef::NewEmptyMessage());
  EXPECT_EQ(target->connects, 1);
  EXPECT_EQ(target->disconnects, 1);
}

TEST(NdefTagTest, WritesLengthZeroThenMessageThenTerminatorThenLength) {
  auto target = FakeType2Target::WithData(
      45, kNtag213Cc, {0x01, 0x03, 0xA0, 0x0C, 0x34, 0x03, 0x00, 0xFE});
  auto tag = NewNdefTag(target);
  ASSERT_TRUE(tag);
  const Bytes before = target->memory();
  target->log.clear();

  auto message = MessageOfSize(20);
  const Bytes encoded = *ndef::EncodeMessage(message);
  ASSERT_TRUE((*tag)->WriteNdefMessage(message));
  // Page 5 holds the length byte (22) and the first message byte: it is
  // written with length 0 first and with the length 14h last. The message
  // runs to byte 42, the terminator is 43, the end of page 10.
  EXPECT_EQ(WrittenPages(*target), (std::vector<int>{5, 6, 7, 8, 9, 10, 5}));
  EXPECT_EQ(target->Writes().front(),
            (Bytes{0xA2, 0x05, 0x34, 0x03, 0x00, encoded[0]}));
  EXPECT_EQ(target->Writes().back(),
            (Bytes{0xA2, 0x05, 0x34, 0x03, 0x14, encoded[0]}));
  // Discovery read the capability container and the TLV header: the write
  // reads nothing again.
  EXPECT_TRUE(target->Sent(0x30).empty());
  EXPECT_EQ(target->log.size(), 7u);
  EXPECT_EQ(target->memory()[22], 0x14);
  EXPECT_EQ(target->Slice(23, 20), encoded);
  EXPECT_EQ(target->memory()[43], 0xFE);
  // Bytes around the message keep their values.
  EXPECT_EQ(target->Slice(16, 6),
            Bytes(before.begin() + 16, before.begin() + 22));
  EXPECT_EQ(target->Slice(44, 4),
            Bytes(before.begin() + 44, before.begin() + 48));
  EXPECT_EQ((*tag)->GetCachedNdefMessage(), message);
  EXPECT_EQ((*tag)->State().ndef_tlv_length, 20);
  auto reread = (*tag)->ReadNdefMessage();
  ASSERT_TRUE(reread);
  EXPECT_EQ(*reread, message);
}

// A 37-byte message (a 40-character https URL) at TLV offset 16 of an
// NTAG215: one READ and one WRITE per page, page 4 twice.
TEST(NdefTagTest, OneVisitReadsEachPageOnceAndWritesEachPageOnce) {
  auto target = FakeType2Target::WithData(135, {0xE1, 0x10, 0x3E, 0x00},
                                          {0x03, 0x00, 0xFE});
  NdefTagImpl tag(target);
  ASSERT_TRUE(tag.Connect());
  auto message = MessageOfSize(37);
  const Bytes encoded = *ndef::EncodeMessage(message);
  ASSERT_TRUE(tag.WriteNdefMessage(message));
  std::vector<Bytes> expected = {
      {0x30, 0x03}, {0xA2, 0x04, 0x03, 0x00, encoded[0], encoded[1]}};
  for (int page = 5; page <= 13; ++page) {
    Bytes write = {0xA2, static_cast<uint8_t>(page)};
    for (int at = page * 4; at < page * 4 + 4; ++at) {
      write.push_back(at < 55 ? encoded[static_cast<size_t>(at - 18)] : 0xFE);
    }
    expected.push_back(write);
  }
  expected.push_back({0xA2, 0x04, 0x03, 0x25, encoded[0], encoded[1]});
  EXPECT_EQ(target->log, expected);

  // Nothing is read again, neither to write nor to read back, also on
  // another connection of the same visit (discovery's, then a job's).
  target->log.clear();
  ASSERT_TRUE(tag.WriteNdefMessage(message));
  tag.Disconnect();
  ASSERT_TRUE(tag.Connect());
  auto reread = tag.ReadNdefMessage();
  ASSERT_TRUE(reread);
  EXPECT_EQ(*reread, message);
  EXPECT_TRUE(target->Sent(0x30).empty());
}

// The tag taken away before each command of a write: the step that failed
// names itself, and the tag reads as the old message until the length is
// set to 0, and as an empty message from then until the last WRITE.
TEST(NdefTagTest, EachStepOfAWriteFailsWithItsOwnText) {
  const Bytes old_message = *ndef::EncodeMessage(MessageOfSize(10));
  Bytes data = {0x03, 10};
  data.insert(data.end(), old_message.begin(), old_message.end());
  data.push_back(0xFE);
  // 38 bytes from byte 18: the terminator is byte 56, alone in page 14,
  // whose other bytes are read before anything is written.
  const auto message = MessageOfSize(38);
  struct Case {
    int commands_before;  // commands the tag answers before it leaves
    std::string error;
    bool reads_empty;
  };
  const std::string removed = "Target transmit error. Card was removed";
  const Case cases[] = {
      {0,
       "NDEF message read error. NDEF detection error. Could not read "
       "capability container. " +
           removed,
       false},
      {1,
       "Could not write terminator TLV. Memory bytes write error. Memory "
       "bytes read error. " +
           removed,
       false},
      {2, "Could not set TLV length to 0. Memory bytes write error. " + removed,
       false},
      {3, "Could not write NDEF message. Memory bytes write error. " + removed,
       true},
      {11, "Could not write NDEF message. Memory bytes write error. " + removed,
       true},
      {12,
       "Could not write terminator TLV. Memory bytes write error. " + removed,
       true},
      {13,
       "Could not write message length. Memory bytes write error. " + removed,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commands_before);
    auto target =
        FakeType2Target::WithData(135, {0xE1, 0x10, 0x3E, 0x00}, data);
    NdefTagImpl tag(target);
    ASSERT_TRUE(tag.Connect());
    target->fail_after = c.commands_before;
    Status status = tag.WriteNdefMessage(message);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), c.error);
    target->fail_after = -1;
    auto after = NewNdefTag(target);
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_EQ((*after)->GetCachedNdefMessage(),
              c.reads_empty ? ndef::NewEmptyMessage() : MessageOfSize(10));
  }
}

TEST(NdefTagTest, SizeLimitFollowsTheTlvPosition) {
  auto target = FakeType2Target::WithData(
      45, kNtag213Cc, {0x01, 0x03, 0xA0, 0x0C, 0x34, 0x03, 0x00, 0xFE});
  auto tag = NewNdefTag(target);
  ASSERT_TRUE(tag);
  // 144 - 21 + 14 = 137 bytes fit; the message then ends the data area and
  // no terminator is written.
  auto too_large = (*tag)->WriteNdefMessage(MessageOfSize(138));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message(),
            "Message is too large. Max size is 137");
  target->log.clear();
  ASSERT_TRUE((*tag)->WriteNdefMessage(MessageOfSize(137)));
  EXPECT_EQ(target->memory()[22], 137);
  // Pages 5 to 39, then page 5 again with the length.
  EXPECT_EQ(WrittenPages(*target).size(), 35u + 1u);
}

TEST(NdefTagTest, LongMessagesUseTheThreeByteLength) {
  auto target = FakeType2Target::WithData(231, kNtag216Cc, {0x03, 0x00, 0xFE});
  auto tag = NewNdefTag(target);
  ASSERT_TRUE(tag);
  auto message = MessageOfSize(300);
  ASSERT_TRUE((*tag)->WriteNdefMessage(message));
  EXPECT_EQ(target->Slice(16, 4), (Bytes{0x03, 0xFF, 0x01, 0x2C}));
  EXPECT_EQ(target->Slice(20, 300), *ndef::EncodeMessage(message));
  EXPECT_EQ(target->memory()[320], 0xFE);
  auto reread = (*tag)->ReadNdefMessage();
  ASSERT_TRUE(reread) << reread.error().message();
  EXPECT_EQ(*reread, message);
  // 872 - 16 + 12 with the three-byte field.
  auto too_large = (*tag)->WriteNdefMessage(MessageOfSize(869));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message(),
            "Message is too large. Max size is 868");
}

TEST(NdefTagTest, DetectionEdges) {
  struct Case {
    const char* name;
    Bytes cc;
    Bytes data;
    std::string error;  // empty: detection finds the TLV at `offset`
    int offset = 0;
  };
  Bytes nulls_then_ndef(16, 0x00);
  nulls_then_ndef.insert(nulls_then_ndef.end(), {0x03, 0x00, 0xFE});
  Bytes lock_tlv_at_edge(15, 0x00);
  lock_tlv_at_edge.insert(lock_tlv_at_edge.end(),
                          {0x01, 0x03, 0xA0, 0x0C, 0x34, 0x03, 0x00, 0xFE});
  const std::vector<Case> cases = {
      {"nulls then ndef", kNtag213Cc, nulls_then_ndef, "", 32},
      {"length field beyond the bytes read", kNtag213Cc, lock_tlv_at_edge, "",
       36},
      {"proprietary skipped",
       kNtag213Cc,
       {0xFD, 0x02, 0xAA, 0xBB, 0x03, 0x00},
       "",
       20},
      {"unknown tlv", kNtag213Cc, {0x05, 0x00}, "Unknown tlv 5 at offset 16"},
      {"terminator first", kNtag213Cc, {0xFE}, "No NDEF TLV found"},
      {"no tlv in the data area", kNtag213Cc, {}, "No NDEF TLV found"},
      {"bad magic",
       {0xE2, 0x10, 0x12, 0x00},
       {0x03, 0x00},
       "Capability container unmarshal error. Capability container magic "
       "number not found"},
      {"newer mapping",
       {0xE1, 0x20, 0x12, 0x00},
       {0x03, 0x00},
       "Found unsupported mapping version"},
      {"not readable",
       {0xE1, 0x10, 0x12, 0x80},
       {0x03, 0x00},
       "NDEF is marked as not readable"},
  };
  for (const auto& c : cases) {
    auto target = FakeType2Target::WithData(45, c.cc, c.data);
    NdefDiscoverer discoverer;
    TagTechs techs;
    Status status = discoverer.TechDiscover(target, techs);
    if (c.error.empty()) {
      ASSERT_TRUE(status) << c.name << ": " << status.error().message();
      ASSERT_EQ(techs.size(), 1u);
      auto tag = std::any_cast<std::shared_ptr<NdefTag>>(techs[0]->Tech());
      EXPECT_EQ(
          std::static_pointer_cast<NdefTagImpl>(tag)->State().ndef_tlv_offset,
          c.offset)
          << c.name;
    } else {
      ASSERT_FALSE(status) << c.name;
      EXPECT_EQ(status.error().message(),
                "Tech Ndef not discoverd. NDEF detection error. " + c.error)
          << c.name;
      EXPECT_TRUE(techs.empty());
    }
  }
}

TEST(NdefTagTest, ReadingReadsOnlyPagesNotYetSeen) {
  // A 15-byte message at byte 18 runs to page 8; READ 3 brought pages 3-6.
  auto message = MessageOfSize(15);
  Bytes data = {0x03, 15};
  Bytes encoded = *ndef::EncodeMessage(message);
  data.insert(data.end(), encoded.begin(), encoded.end());
  data.push_back(0xFE);
  auto target = FakeType2Target::WithData(45, kNtag213Cc, data);
  auto tag = NewNdefTag(target);
  ASSERT_TRUE(tag);
  EXPECT_EQ((*tag)->GetCachedNdefMessage(), message);
  EXPECT_EQ(target->log, (std::vector<Bytes>{{0x30, 0x03}, {0x30, 0x07}}));
}

TEST(NdefTagTest, ShortMessageWithTheThreeByteLengthReads) {
  // A writer may use the FF form for any length: the message then starts
  // four bytes after the TLV, as detection saw.
  const Bytes record = {0xD1, 0x01, 0x0C, 0x55, 0x04, 'e', 'x', 'a',
                        'm',  'p',  'l',  'e',  '.',  'c', 'o', 'm'};
  Bytes data = {0x03, 0xFF, 0x00, 0x10};
  data.insert(data.end(), record.begin(), record.end());
  data.push_back(0xFE);
  auto target = FakeType2Target::WithData(135, {0xE1, 0x10, 0x3E, 0x00}, data);
  auto tag = NewNdefTag(target);
  ASSERT_TRUE(tag) << tag.error().message();
  EXPECT_EQ((*tag)->GetCachedNdefMessage(), *ndef::DecodeMessage(record));
  EXPECT_EQ((*tag)->State().ndef_tlv_header, 4);
  EXPECT_EQ((*tag)->State().ndef_tlv_length, 16);

  // Written over, the message takes the one-byte length.
  ASSERT_TRUE((*tag)->WriteNdefMessage(MessageOfSize(5)));
  EXPECT_EQ(target->Slice(16, 2), (Bytes{0x03, 0x05}));
  auto reread = NewNdefTag(target);
  ASSERT_TRUE(reread);
  EXPECT_EQ((*reread)->GetCachedNdefMessage(), MessageOfSize(5));
}

TEST(NdefTagTest, CorruptMessagesAreErrors) {
  auto garbage =
      FakeType2Target::WithData(45, kNtag213Cc, {0x03, 0x03, 0xD1, 0x01, 0xFE});
  auto tag = NewNdefTag(garbage);
  ASSERT_FALSE(tag);
  EXPECT_EQ(tag.error().message().rfind("NDEF detection error", 0),
            std::string::npos);
  EXPECT_EQ(
      tag.error().message().rfind("Unmarshal NDEF message bytes error. ", 0),
      0u);
  // A length that runs past the data area is not read at all.
  auto overlong =
      FakeType2Target::WithData(45, kNtag213Cc, {0x03, 0xFF, 0x10, 0x00});
  ASSERT_FALSE(NewNdefTag(overlong));
  EXPECT_EQ(overlong->log.size(), 1u);
}

TEST(NdefTagTest, TagTakenAwayMidWriteReadsAsEmpty) {
  auto target = FakeType2Target::WithData(135, {0xE1, 0x10, 0x3E, 0x00},
                                          {0x03, 0x00, 0xFE});
  auto tag = NewNdefTag(target);
  ASSERT_TRUE(tag);
  // Let the detection reads and the length-zero write through, then fail.
  target->log.clear();
  target->fail_after = 8;
  Status status = (*tag)->WriteNdefMessage(MessageOfSize(40));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "Could not write NDEF message. Memory bytes write error. Target "
            "transmit error. Card was removed");
  target->fail_after = -1;
  auto reread = (*tag)->ReadNdefMessage();
  ASSERT_TRUE(reread);
  EXPECT_EQ(*reread, ndef::NewEmptyMessage());
}

TEST(NdefTagTest, RefusedWritesAreErrors) {
  auto target = FakeType2Target::WithData(45, kNtag213Cc, {0x03, 0x00, 0xFE});
  auto tag = NewNdefTag(target);
  ASSERT_TRUE(tag);
  target->locked.insert(4);
  Status status = (*tag)->WriteNdefMessage(MessageOfSize(8));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "Could not set TLV length to 0. Memory bytes write error. Target "
            "transmit error. Tag refused WRITE of page 4 (NAK 0h)");
}

TEST(NdefTagTest, FormatAndProtect) {
  auto message = MessageOfSize(10);
  Bytes data = {0x03, 10};
  Bytes encoded = *ndef::EncodeMessage(message);
  data.insert(data.end(), encoded.begin(), encoded.end());
  data.push_back(0xFE);
  auto target = FakeType2Target::WithData(45, kNtag213Cc, data);
  auto tag = NewNdefTag(target);
  ASSERT_TRUE(tag);

  ASSERT_TRUE((*tag)->Format());
  EXPECT_EQ(target->Slice(16, 3), (Bytes{0x03, 0x00, 0xFE}));
  // The cache keeps what discovery read.
  EXPECT_EQ((*tag)->GetCachedNdefMessage(), message);

  target->log.clear();
  ASSERT_TRUE((*tag)->Protect());
  EXPECT_EQ(target->memory()[15], 0x0F);
  EXPECT_EQ(target->Slice(10, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(target->log.back(), (Bytes{0xA2, 0x28, 0xFF, 0x0F, 0x00, 0xBD}));
  EXPECT_FALSE((*tag)->IsReadOnly());  // until the next detection

  ASSERT_TRUE((*tag)->ReadNdefMessage());
  EXPECT_TRUE((*tag)->IsReadOnly());
  for (Status status : {(*tag)->WriteNdefMessage(message), (*tag)->Format(),
                        (*tag)->Protect()}) {
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "Tag is read only");
  }
}

TEST(NdefTagTest, RefusedLockIsAnError) {
  auto target = FakeType2Target::WithData(45, kNtag213Cc, {0x03, 0x00, 0xFE});
  auto tag = NewNdefTag(target);
  ASSERT_TRUE(tag);
  target->locked.insert(0x28);
  Status status = (*tag)->Protect();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "Could not write to dynamic lock bytes. Target transmit error. Tag "
            "refused WRITE of page 40 (NAK 0h)");
}

TEST(NdefTagTest, OnAnNtag21xTheNdefTagUsesItsFastReadAndPageCache) {
  auto card = testing::FakeNtagTarget::Ntag213();
  auto message = MessageOfSize(37);
  Bytes tlv = {0x03, 37};
  const Bytes encoded = *ndef::EncodeMessage(message);
  tlv.insert(tlv.end(), encoded.begin(), encoded.end());
  tlv.insert(tlv.end(), {0xFE, 0x00});
  for (size_t i = 0; i < tlv.size(); i += 4) {
    card->SetPage(4 + static_cast<int>(i / 4),
                  Bytes(tlv.begin() + static_cast<long>(i),
                        tlv.begin() + static_cast<long>(i + 4)));
  }
  TagTechs techs;
  ASSERT_TRUE(ProductDiscoverer().TechDiscover(card, techs));
  card->log.clear();
  ASSERT_TRUE(NdefDiscoverer().TechDiscover(card, techs));
  ASSERT_EQ(techs.back()->Name(), kNdefTech);
  auto ndef = std::any_cast<std::shared_ptr<NdefTag>>(techs.back()->Tech());
  EXPECT_EQ(ndef->GetCachedNdefMessage(), message);
  // READ 3 brings the container and the TLV header, one FAST_READ the
  // rest of the message.
  EXPECT_EQ(card->log, (std::vector<Bytes>{{0x30, 0x03}, {0x3A, 0x07, 0x0D}}));

  // One connection, one page cache for the NTAG and the NDEF object.
  auto ntag = std::any_cast<std::shared_ptr<Ntag21xTag>>(techs[1]->Tech());
  ASSERT_TRUE(ndef->Connect());
  ASSERT_TRUE(ntag->ReadPages(3, 13));
  card->log.clear();
  auto read = ndef->ReadNdefMessage();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, message);
  EXPECT_TRUE(card->log.empty());
  ndef->Disconnect();
}

TEST(CapabilityContainerTest, Decoding) {
  CapabilityContainer cc;
  ASSERT_TRUE(cc.Unmarshal(Bytes{0xE1, 0x12, 0x3E, 0x0F}));
  EXPECT_EQ(cc.major_mapping_version, 1);
  EXPECT_EQ(cc.minor_mapping_version, 2);
  EXPECT_EQ(cc.memory_size, 496);
  EXPECT_TRUE(cc.readable);
  EXPECT_FALSE(cc.writeable);
  auto short_cc = cc.Unmarshal(Bytes{0xE1, 0x10, 0x12});
  ASSERT_FALSE(short_cc);
  EXPECT_EQ(short_cc.error().message(),
            "Capability container should have 4 bytes lenght");
  EXPECT_EQ(cc.memory_size, 0);  // reset before failing
}

}  // namespace
}  // namespace ostrel::nfc
