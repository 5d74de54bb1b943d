// The NDEF wire format: records and messages, their canonical encoding and a
// strict decoder.
//
// A record on the wire starts with a header byte (MB 80h, ME 40h, CF 20h,
// SR 10h, IL 08h, TNF in the low three bits), then the type length, the
// payload length (one byte with SR, else four bytes big-endian), the ID length
// when IL is set, and the type, ID and payload fields. A message is a run of
// records, MB on the first and ME on the last. A record may be cut into chunks
// (CF on every chunk but the last; the later chunks carry TNF 6 "unchanged"
// and no type or ID); the decoder joins them into one record.
#ifndef OSTREL_NDEF_RECORD_H_
#define OSTREL_NDEF_RECORD_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace ostrel::ndef {

// Type name formats.
inline constexpr int kTnfEmpty = 0;
inline constexpr int kTnfWellKnown = 1;
inline constexpr int kTnfMedia = 2;
inline constexpr int kTnfAbsoluteUri = 3;
inline constexpr int kTnfExternal = 4;
inline constexpr int kTnfUnknown = 5;
inline constexpr int kTnfUnchanged = 6;
inline constexpr int kTnfReserved = 7;

// Header flags.
inline constexpr uint8_t kFlagMb = 0x80;
inline constexpr uint8_t kFlagMe = 0x40;
inline constexpr uint8_t kFlagCf = 0x20;
inline constexpr uint8_t kFlagSr = 0x10;
inline constexpr uint8_t kFlagIl = 0x08;
inline constexpr uint8_t kTnfMask = 0x07;

// One logical record. Type and ID are byte strings held as text. The header
// flags are not stored: the encoder derives them (canonical form) and the
// decoder checks them.
struct Record {
  int tnf = kTnfEmpty;
  std::string type;
  std::string id;
  Bytes payload;

  friend bool operator==(const Record&, const Record&) = default;
};

struct Message {
  std::vector<Record> records;

  friend bool operator==(const Message&, const Message&) = default;
};

// Codec operation "create a record from a TNF, a type, an ID and a payload".
Record NewRecord(int tnf, std::string type, std::string id, Bytes payload);

// A message of one record with TNF 0 and nothing else: what an NDEF TLV of
// length 0 reads as.
Message NewEmptyMessage();

// Encodes one record alone: MB and ME as given, SR when the payload is under
// 256 bytes, IL only when there is an ID, never chunked. Fails for a TNF
// outside 0 to 7, TNF 6 (only chunks use it), a type or ID longer than 255
// bytes, a payload longer than 2^32 - 1 bytes, an empty record (TNF 0) that
// carries a type, ID or payload, and a type on a TNF 5 or 7 record.
Status EncodeRecord(const Record& record, bool message_begin, bool message_end,
                    Bytes& out);

// Encodes a message canonically. A message needs at least one record.
Result<Bytes> EncodeMessage(const Message& message);

// Decodes a message strictly: every length is checked against the bytes
// left, chunks are joined, MB/ME/CF/TNF must be consistent and nothing may
// follow the record with ME. Never reads past the end of `bytes`.
Result<Message> DecodeMessage(ByteView bytes);

}  // namespace ostrel::ndef

#endif  // OSTREL_NDEF_RECORD_H_
