#include "nfc/tags/ndef_tag.h"

#include <gtest/gtest.h>

#include "nfc/tags/ndef_discoverer.h"
#include "tests/nfc/fake_type2_target.h"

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
  ASSERT_TRUE((*tag)->WriteNdefMessage(message));
  // 00 at byte 22 (page 5), the message at 23-42 (pages 5-10), FE at 43
  // (page 10), then the length 14h at byte 22.
  EXPECT_EQ(WrittenPages(*target),
            (std::vector<int>{5, 5, 6, 7, 8, 9, 10, 10, 5}));
  EXPECT_EQ(target->Writes().front(),
            (Bytes{0xA2, 0x05, 0x34, 0x03, 0x00, 0xFE}));
  EXPECT_EQ(target->memory()[22], 0x14);
  EXPECT_EQ(target->Slice(23, 20), *ndef::EncodeMessage(message));
  EXPECT_EQ(target->memory()[43], 0xFE);
  // Bytes around the message keep their values.
  EXPECT_EQ(target->Slice(16, 6),
            Bytes(before.begin() + 16, before.begin() + 22));
  EXPECT_EQ(target->Slice(44, 4),
            Bytes(before.begin() + 44, before.begin() + 48));
  EXPECT_EQ((*tag)->GetCachedNdefMessage(), message);
  auto reread = (*tag)->ReadNdefMessage();
  ASSERT_TRUE(reread);
  EXPECT_EQ(*reread, message);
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
  EXPECT_EQ(WrittenPages(*target).size(), 1u + 35u + 1u);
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

TEST(NdefTagTest, ReadingSpansReadsOfFourPages) {
  // A 15-byte message at byte 18: 17 bytes from page 4 take two READs.
  auto message = MessageOfSize(15);
  Bytes data = {0x03, 15};
  Bytes encoded = *ndef::EncodeMessage(message);
  data.insert(data.end(), encoded.begin(), encoded.end());
  data.push_back(0xFE);
  auto target = FakeType2Target::WithData(45, kNtag213Cc, data);
  auto tag = NewNdefTag(target);
  ASSERT_TRUE(tag);
  EXPECT_EQ((*tag)->GetCachedNdefMessage(), message);
  // CC, detection at 16, then the message: pages 4 and 8.
  EXPECT_EQ(target->log,
            (std::vector<Bytes>{
                {0x30, 0x03}, {0x30, 0x04}, {0x30, 0x04}, {0x30, 0x08}}));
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
  EXPECT_LE(overlong->log.size(), 3u);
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
            "transmit error. WRITE of page 4 refused with NAK 00");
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
