// NDEF on Type 2 tags: detection of the NDEF TLV in the data area, reading,
// caching, writing, formatting and protecting the message.
//
// Memory: byte offset o lies in page o / 4 at position o % 4. Page 3 is the
// capability container; the data area starts at byte 16 (page 4) and holds
// TLV blocks, one of which is the NDEF message (type 03).
#ifndef OSTREL_NFC_TAGS_NDEF_TAG_H_
#define OSTREL_NFC_TAGS_NDEF_TAG_H_

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "ndef/record.h"
#include "nfc/core/tag.h"
#include "nfc/core/target.h"
#include "nfc/tags/capability_container.h"
#include "nfc/tags/tt2_tag.h"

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
  // Type and length bytes: 2, or 4 for the three-byte length (FF and two
  // bytes), which a writer may use for a short message too.
  int ndef_tlv_header = 2;
  bool ndef_write_enabled = false;
};

// The Type 2 implementation. It reads and writes pages through a Type 2 tag
// and its page cache: within one visit of the tag no page is read twice, and
// a write reads only the pages it covers partly and the cache lacks.
class NdefTagImpl : public NdefTag {
 public:
  static constexpr int kMajorVersion = 1;
  static constexpr int kMinorVersion = 0;

  // Over a Type 2 tag when `target` is one (the NTAG object of product
  // discovery, whose page cache and FAST_READ it then shares), else over a
  // Type 2 tag of unknown product made around the target.
  explicit NdefTagImpl(std::shared_ptr<NfcTarget> target);

  // Connects, reads and caches the message, disconnects.
  Status Init();

  Status Connect() override { return tag_->Connect(); }
  void Disconnect() override { tag_->Disconnect(); }
  std::shared_ptr<NfcAdapter> GetAdapter() const override {
    return tag_->GetAdapter();
  }
  std::any GetExtras(const std::string& key) const override {
    return tag_->GetExtras(key);
  }
  const Bytes& GetUID() const override { return tag_->GetUID(); }
  Result<Bytes> Transmit(ByteView bytes) override {
    return tag_->Transmit(bytes);
  }

  Status Format() override;
  ndef::Message GetCachedNdefMessage() const override;
  bool IsReadOnly() const override;
  Status Protect() override;
  Result<ndef::Message> ReadNdefMessage() override;
  // Detects the capability container and the NDEF TLV again (a message
  // written by someone else since is not overwritten blindly), but does not
  // read the old message. One WRITE per page: the first page of the length
  // field sets the length to 0 (with any message bytes it holds), then the
  // message and terminator pages, then that first page again with the
  // length. Until the last WRITE the tag reads as an empty message.
  Status WriteNdefMessage(const ndef::Message& message) override;

  // Exposed for tests: the state of the latest detection.
  NdefTagState State() const;

 private:
  // One WRITE of a planned write: the page, its four bytes, and the text
  // that a failure of it (or of reading its other bytes) is wrapped in.
  struct PageWrite {
    int page;
    std::array<uint8_t, 4> bytes;
    std::string_view stage;
  };

  // A TLV's header as detection found it: the offset of its type byte, the
  // length its length field gives, and the size of the two fields.
  struct TlvHeader {
    int offset;
    int length;
    int header;
  };
  // Where the scan of one window of the data area leads: to the NDEF TLV, or
  // on from byte `next`.
  struct WindowScan {
    std::optional<TlvHeader> ndef;
    int next;
  };

  // Reads the capability container and the NDEF TLV's header.
  Result<NdefTagState> Detect();
  // The capability container, of a mapping version this code knows and
  // granting read access.
  Result<CapabilityContainer> ReadCapabilityContainer();
  // Scans the data area up to byte `end` for the NDEF TLV; a terminator TLV
  // or an unknown TLV ends the scan.
  Result<TlvHeader> FindNdefTlv(int end);
  // Skips the NULL TLVs of the window from byte `window` on and reads the
  // header of the first other TLV in it.
  Result<WindowScan> ScanWindow(int window);
  // The header of the TLV of `type` at byte `at`, or none when its length
  // field does not end before `window_end`.
  Result<std::optional<TlvHeader>> ReadTlvHeader(int at, int type,
                                                 int window_end);
  // The byte at `at`, read through the page cache.
  Result<int> ReadByte(int at);
  // Detects and reads the message; caches both.
  Result<ndef::Message> ReadAndCache();
  Result<Bytes> ReadMemoryBytes(int offset, int count);
  // The WRITEs that put `data` at byte `offset`, whole pages, the other
  // bytes of the first and last page as the tag holds them. `stage` names
  // the error text of each page.
  template <typename Stage>
  Result<std::vector<PageWrite>> PlanWrite(int offset, ByteView data,
                                           const Stage& stage);
  // Sends the WRITEs in order; stops at the first that fails.
  Status WritePages(const std::vector<PageWrite>& writes);
  // Writes `data` at `offset`, every page failing with `stage`.
  Status WriteMemoryBytes(int offset, ByteView data, std::string_view stage);

  const std::shared_ptr<Type2Tag> tag_;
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
