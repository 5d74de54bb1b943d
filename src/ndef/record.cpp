/*
 * Converts NDEF messages between their byte form and a list of logical records. EncodeMessage
 * appends records one by one through EncodeRecord, while DecodeMessage walks the buffer with
 * ReadRawRecord, which moves a shared position forward. Both directions apply CheckTnf, so the
 * same TNF rules hold for written and read records. Chunks exist only on the reading side: they
 * are joined into one record, and the encoder writes each record whole. The first error ends the
 * work and is returned with a message.
 */
#include "ndef/record.h"

#include <utility>

namespace ostrel::ndef {
namespace {

// The largest length that fits the single length byte of a short record; 256 bytes already need
// the four-byte form.
constexpr size_t kMaxShortPayload = 255;
constexpr uint64_t kMaxPayload = 0xffffffffu;

// Rules a logical record's TNF sets for its type, ID and payload.
Status CheckTnf(const Record& record) {
  if (record.tnf < kTnfEmpty || record.tnf > kTnfReserved) {
    return Fail("NDEF record TNF {} is out of range 0 to 7", record.tnf);
  }
  // DecodeMessage handles continuation chunks without calling this check, so a 6 that arrives here
  // would start a record and is refused.
  if (record.tnf == kTnfUnchanged) {
    return Fail("NDEF record TNF 6 (Unchanged) is only allowed in chunks");
  }
  if (record.tnf == kTnfEmpty &&
      (!record.type.empty() || !record.id.empty() || !record.payload.empty())) {
    return Fail("Empty NDEF record (TNF 0) should have no type, id or payload");
  }
  if ((record.tnf == kTnfUnknown || record.tnf == kTnfReserved) &&
      !record.type.empty()) {
    return Fail("NDEF record with TNF {} should have no type", record.tnf);
  }
  return Ok();
}

// Reads the fixed part of a record header and checks that the fields it
// announces fit in the bytes left. Reads nothing beyond `bytes`.
struct RawRecord {
  uint8_t flags = 0;
  int tnf = 0;
  std::string type;
  std::string id;
  // A view into the caller's buffer, not a copy; it is valid only as long as that buffer.
  ByteView payload;
};

// Advances pos past the record on success. On failure pos may stop in the middle of the header, so
// the caller must not go on reading from it. Offsets in messages use the saved start.
Result<RawRecord> ReadRawRecord(ByteView bytes, size_t& pos) {
  const size_t start = pos;
  auto truncated = [start] {
    return Fail("NDEF record at offset {} is truncated", start);
  };
  RawRecord raw;
  if (pos >= bytes.size()) return truncated();
  uint8_t header = bytes[pos++];
  raw.flags = header & ~kTnfMask;
  raw.tnf = header & kTnfMask;
  if (pos >= bytes.size()) return truncated();
  size_t type_length = bytes[pos++];
  uint64_t payload_length = 0;
  if (header & kFlagSr) {
    if (pos >= bytes.size()) return truncated();
    payload_length = bytes[pos++];
  } else {
    // The long form holds the length in four bytes, highest first: 00 00 01 2C gives 300.
    if (bytes.size() - pos < 4) return truncated();
    for (int i = 0; i < 4; ++i)
      payload_length = (payload_length << 8) | bytes[pos++];
  }
  size_t id_length = 0;
  if (header & kFlagIl) {
    if (pos >= bytes.size()) return truncated();
    id_length = bytes[pos++];
  }
  // All three lengths are compared with what is left before anything is
  // copied, so a forged length can neither overflow nor allocate.
  const uint64_t left = bytes.size() - pos;
  if (uint64_t{type_length} + id_length + payload_length > left) {
    return truncated();
  }
  // Each call takes the next bytes and moves pos, so the calls must keep the wire order: type,
  // then ID, then payload.
  auto text = [&](size_t length) {
    std::string out(reinterpret_cast<const char*>(bytes.data() + pos), length);
    pos += length;
    return out;
  };
  raw.type = text(type_length);
  raw.id = text(id_length);
  raw.payload = bytes.subspan(pos, static_cast<size_t>(payload_length));
  pos += static_cast<size_t>(payload_length);
  return raw;
}

}  // namespace

Record NewRecord(int tnf, std::string type, std::string id, Bytes payload) {
  return Record{tnf, std::move(type), std::move(id), std::move(payload)};
}

// Holds one default record instead of none, because EncodeMessage refuses a message without
// records.
Message NewEmptyMessage() { return Message{{Record{}}}; }

// Appends to out and leaves its present contents alone. All checks come before the first
// push_back, so a failed call adds nothing.
Status EncodeRecord(const Record& record, bool message_begin, bool message_end,
                    Bytes& out) {
  if (auto status = CheckTnf(record); !status) return status;
  if (record.type.size() > 255) {
    return Fail("NDEF record type is longer than 255 bytes");
  }
  if (record.id.size() > 255) {
    return Fail("NDEF record id is longer than 255 bytes");
  }
  if (uint64_t{record.payload.size()} > kMaxPayload) {
    return Fail("NDEF record payload is longer than 4294967295 bytes");
  }
  const bool short_record = record.payload.size() <= kMaxShortPayload;
  // CheckTnf has limited the value to 0 to 7, so it stays within the low three bits.
  uint8_t header = static_cast<uint8_t>(record.tnf);
  if (message_begin) header |= kFlagMb;
  if (message_end) header |= kFlagMe;
  if (short_record) header |= kFlagSr;
  // The flag and the ID length byte written below depend on the same condition. If they differed,
  // a reader would take the ID length for the first byte of the type, or the reverse.
  if (!record.id.empty()) header |= kFlagIl;
  out.push_back(header);
  out.push_back(static_cast<uint8_t>(record.type.size()));
  const auto payload_length = static_cast<uint32_t>(record.payload.size());
  if (short_record) {
    out.push_back(static_cast<uint8_t>(payload_length));
  } else {
    // Highest byte first, matching ReadRawRecord: 300 is written as 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) {
      out.push_back(static_cast<uint8_t>(payload_length >> shift));
    }
  }
  if (!record.id.empty()) out.push_back(static_cast<uint8_t>(record.id.size()));
  out.insert(out.end(), record.type.begin(), record.type.end());
  out.insert(out.end(), record.id.begin(), record.id.end());
  out.insert(out.end(), record.payload.begin(), record.payload.end());
  return Ok();
}

Result<Bytes> EncodeMessage(const Message& message) {
  if (message.records.empty()) {
    return Fail("NDEF message should have at least one record");
  }
  Bytes out;
  const size_t count = message.records.size();
  for (size_t i = 0; i < count; ++i) {
    // A single record satisfies both conditions and carries the begin and the end flag together.
    auto status = EncodeRecord(message.records[i], i == 0, i + 1 == count, out);
    if (!status) {
      return Fail("NDEF record {}: {}", i, status.error().message());
    }
  }
  return out;
}

Result<Message> DecodeMessage(ByteView bytes) {
  if (bytes.empty()) return Fail("NDEF message is empty");
  Message message;
  Record chunked;  // the record whose chunks are being joined
  bool in_chunks = false;
  bool ended = false;
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t start = pos;
    if (ended) {
      return Fail("Unexpected bytes after the last NDEF record at offset {}",
                  start);
    }
    auto raw = ReadRawRecord(bytes, pos);
    if (!raw) return Fail(raw.error());
    const bool mb = raw->flags & kFlagMb;
    const bool me = raw->flags & kFlagMe;
    const bool cf = raw->flags & kFlagCf;
    if (start == 0 && !mb) {
      return Fail("First NDEF record should have the message begin flag");
    }
    if (start != 0 && mb) {
      return Fail("NDEF record at offset {} has the message begin flag", start);
    }
    if (me && cf) {
      return Fail("NDEF record at offset {} ends the message inside a chunk",
                  start);
    }
    // Type and ID come from the first chunk, so a later one may add payload only. An ID length
    // field is refused even when it announces zero bytes.
    if (in_chunks) {
      if (raw->tnf != kTnfUnchanged || !raw->type.empty() ||
          (raw->flags & kFlagIl)) {
        return Fail(
            "NDEF record chunk at offset {} should have TNF 6 and no type or "
            "id",
            start);
      }
      chunked.payload.insert(chunked.payload.end(), raw->payload.begin(),
                             raw->payload.end());
      // A chunk without the chunk flag is the last one. Chunks of 3, 2 and 0 bytes become one
      // record with a 5-byte payload.
      if (!cf) {
        message.records.push_back(std::move(chunked));
        chunked = Record{};
        in_chunks = false;
      }
    } else {
      Record record{raw->tnf, std::move(raw->type), std::move(raw->id),
                    Bytes(raw->payload.begin(), raw->payload.end())};
      // CheckTnf accepts an empty first chunk with TNF 0, and later chunks could then give it a
      // payload, so this case needs its own test.
      if (cf && record.tnf == kTnfEmpty) {
        return Fail("Empty NDEF record at offset {} cannot be chunked", start);
      }
      // Checking the first chunk is enough, since continuation chunks change neither TNF, type nor
      // ID.
      if (auto status = CheckTnf(record); !status) {
        return Fail("NDEF record at offset {}: {}", start,
                    status.error().message());
      }
      if (cf) {
        chunked = std::move(record);
        in_chunks = true;
      } else {
        message.records.push_back(std::move(record));
      }
    }
    // Evaluated at the top of the next round, so bytes after the end record are reported with
    // their own offset.
    ended = me;
  }
  // An unfinished chunk also means that no end flag was seen; testing it first gives the more
  // precise message.
  if (in_chunks) return Fail("Chunked NDEF record is not finished");
  if (!ended)
    return Fail("NDEF message has no record with the message end flag");
  return message;
}

}  // namespace ostrel::ndef
