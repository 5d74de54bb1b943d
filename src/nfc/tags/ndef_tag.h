// NDEF on Type 2 tags: detection of the NDEF TLV in the data area, reading,
// caching, writing, formatting and protecting the message.
//
// Memory: byte offset o lies in page o / 4 at position o % 4. Page 3 is the
// capability container; the data area starts at byte 16 (page 4) and holds
// TLV blocks, one of which is the NDEF message (type 03).
#ifndef OSTREL_NFC_TAGS_NDEF_TAG_H_
#define OSTREL_NFC_TAGS_NDEF_TAG_H_

#include <memory>
#include <mutex>

#include "base/bytes.h"
#include "base/result.h"
#include "ndef/record.h"
#include "nfc/tags/capability_container.h"
#include "nfc/core/tag.h"
#include "nfc/core/target.h"

namespace ostrel::nfc {

// The technology name under which NDEF tags are attached.
inline constexpr char kNdefTech[] = "Ndef";

// An NDEF-capable tag. The target operations forward to the wrapped target.
// Reading, writing, formatting and protecting neither connect nor
// disconnect: the caller holds the connection.
class NdefTag : public NfcTarget {
 public:
  virtual Status Format() = 0;
  // The message read at discovery, or the one last written or read.
  virtual ndef::Message GetCachedNdefMessage() const = 0;
  // True when the latest detection found write access denied.
  virtual bool IsReadOnly() const = 0;
  // Makes the tag read-only for good: CC access byte, static and dynamic
  // lock bytes. IsReadOnly() shows it after the next detection.
  virtual Status Protect() = 0;
  // Detects and reads again, and caches what it read.
  virtual Result<ndef::Message> ReadNdefMessage() = 0;
  virtual Status WriteNdefMessage(const ndef::Message& message) = 0;
};

// What detection found.
struct NdefTagState {
  int memory_capacity = 0;  // the data area's size in bytes
  int ndef_tlv_offset = 0;  // byte offset of the NDEF TLV's type byte
  int ndef_tlv_length = 0;  // the NDEF message's length
  bool ndef_write_enabled = false;
};

// The Type 2 implementation.
class NdefTagImpl : public NdefTag {
 public:
  static constexpr int kMajorVersion = 1;
  static constexpr int kMinorVersion = 0;

  explicit NdefTagImpl(std::shared_ptr<NfcTarget> target);

  // Connects, reads and caches the message, disconnects.
  Status Init();

  Status Connect() override { return target_->Connect(); }
  void Disconnect() override { target_->Disconnect(); }
  std::shared_ptr<NfcAdapter> GetAdapter() const override {
    return target_->GetAdapter();
  }
  std::any GetExtras(const std::string& key) const override {
    return target_->GetExtras(key);
  }
  const Bytes& GetUID() const override { return target_->GetUID(); }
  Result<Bytes> Transmit(ByteView bytes) override {
    return target_->Transmit(bytes);
  }

  Status Format() override;
  ndef::Message GetCachedNdefMessage() const override;
  bool IsReadOnly() const override;
  Status Protect() override;
  Result<ndef::Message> ReadNdefMessage() override;
  Status WriteNdefMessage(const ndef::Message& message) override;

  // Exposed for tests: the state of the latest detection.
  NdefTagState State() const;

 private:
  Result<NdefTagState> Detect();
  // Detects and reads the message; caches both.
  Result<ndef::Message> ReadAndCache();
  Result<Bytes> ReadMemoryBytes(int offset, int count);
  Status WriteMemoryBytes(int offset, ByteView data);
  Result<Bytes> ReadPages(int page);
  Status WritePage(int page, ByteView four_bytes);

  const std::shared_ptr<NfcTarget> target_;
  mutable std::mutex mutex_;  // guards message_ and state_
  ndef::Message message_;
  NdefTagState state_;
};

// Makes an NDEF tag over the target and runs Init; an error means the
// target carries no usable NDEF data.
Result<std::shared_ptr<NdefTagImpl>> NewNdefTag(
    std::shared_ptr<NfcTarget> target);

// The "Ndef" technology's object of a tag, or null.
std::shared_ptr<NdefTag> GetNdef(const Tag& tag);

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_TAGS_NDEF_TAG_H_
