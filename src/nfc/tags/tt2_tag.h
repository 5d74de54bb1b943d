// NFC Forum Type 2 tags: READ, WRITE and SECTOR SELECT, and memory dumps.
//
// These operations neither connect nor disconnect: the caller connects the
// target before and disconnects it afterwards.
//
// The Type 2 tag keeps the pages it has seen: every READ and FAST_READ that
// passes through it fills its page cache, every WRITE updates it. A tag
// object lives for one visit of its tag (discovery, then a job's run, on one
// connection to it), and a tag's memory does not change by itself, so the
// cache lasts as long as the object, across its connections. Commands it
// does not know (SECTOR SELECT, PWD_AUTH, raw commands) drop it, since they
// may change what the pages read as. Commands sent straight to the target,
// around it, are not seen: send those through the tag object.
#ifndef OSTREL_NFC_TAGS_TT2_TAG_H_
#define OSTREL_NFC_TAGS_TT2_TAG_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "base/bytes.h"
#include "base/result.h"
#include "nfc/tags/page_cache.h"
#include "nfc/tags/product_tag.h"
#include "nfc/tags/tag_dump.h"

namespace ostrel::nfc {

// Type 2 command codes.
inline constexpr uint8_t kReadCommand = 0x30;
inline constexpr uint8_t kWriteCommand = 0xA2;
inline constexpr uint8_t kSectorSelectCommand = 0xC2;
// FAST_READ belongs to the NTAG21x, but the page cache understands it.
inline constexpr uint8_t kFastReadCommand = 0x3A;
// The 4-bit acknowledge; any other 4-bit answer is a NAK.
inline constexpr uint8_t kAck = 0x0A;

// Whether a tag's answer is a NAK: a single byte whose low four bits (the
// 4-bit frame the tag sent) are not the ACK. The same rule for every command.
bool IsNak(ByteView answer);

class Type2Tag : public ProductTag {
 public:
  // The tag's memory as text, one line per page that could be read.
  virtual TagDump Dump() = 0;
  // READ (30 p): the 16 bytes of pages p to p+3. When the page cache holds
  // all four, they come from it and nothing is sent.
  virtual Result<Bytes> Read(uint8_t page) = 0;
  // The bytes of pages `first` to `last`. Pages in the page cache are not
  // read again; the others are read with as few commands as the tag allows
  // (FAST_READ of the missing pages on tags that offer it, else READ).
  virtual Result<Bytes> ReadPages(uint8_t first, uint8_t last) = 0;
  // SECTOR SELECT (C2 FF, then s 00 00 00); an empty answer on success.
  virtual Result<Bytes> SectorSelect(uint8_t sector) = 0;
  // WRITE (A2 p d0 d1 d2 d3) of exactly four bytes: the tag's answer.
  virtual Result<Bytes> Write(uint8_t page, ByteView data) = 0;
};

// Adds the forwarding of Type2Tag's own operations.
template <typename Interface, typename Inner = Type2Tag>
class Type2Forwarder : public ProductForwarder<Interface, Inner> {
 public:
  TagDump Dump() override { return this->inner_->Dump(); }
  Result<Bytes> Read(uint8_t page) override { return this->inner_->Read(page); }
  Result<Bytes> ReadPages(uint8_t first, uint8_t last) override {
    return this->inner_->ReadPages(first, last);
  }
  Result<Bytes> SectorSelect(uint8_t sector) override {
    return this->inner_->SectorSelect(sector);
  }
  Result<Bytes> Write(uint8_t page, ByteView data) override {
    return this->inner_->Write(page, data);
  }

 protected:
  using ProductForwarder<Interface, Inner>::ProductForwarder;
};

// What is known of a tag's memory, for its page cache.
struct Type2Memory {
  // The pages the tag has; 0 when not known. A READ near the end answers
  // pages from the start again, which are not taken for the pages after it.
  int pages = 0;
  // Pages 4 to user_end - 1 read back as they were written. The others do
  // not (UID and lock bits, one-time-programmable bits, counters, passwords
  // that read as zeros): a WRITE drops them from the cache. 0 when not known:
  // every page from 4 on.
  int user_end = 0;
  // The tag answers FAST_READ (3A start end).
  bool fast_read = false;
};

// The Type 2 tag over a product tag. Its dump lists pages 0 to 63.
class Type2TagImpl : public ProductForwarder<Type2Tag> {
 public:
  // A FAST_READ asks for at most this many pages: their 240 bytes fit in
  // every reader's answer.
  static constexpr int kMaxFastReadPages = 60;

  explicit Type2TagImpl(std::shared_ptr<ProductTag> product_tag,
                        Type2Memory memory = {})
      : ProductForwarder(std::move(product_tag)), memory_(memory) {}

  // Sends the command unchanged and keeps the page cache in step with it.
  Result<Bytes> Transmit(ByteView bytes) override;

  TagDump Dump() override;
  Result<Bytes> Read(uint8_t page) override;
  Result<Bytes> ReadPages(uint8_t first, uint8_t last) override;
  Result<Bytes> SectorSelect(uint8_t sector) override;
  Result<Bytes> Write(uint8_t page, ByteView data) override;

 private:
  // The first page number the tag does not have.
  int PageLimit() const;
  bool ReadsBackAsWritten(int page) const;
  // Updates the page cache after `command` was answered with `answer`.
  void Observe(ByteView command, const Result<Bytes>& answer);

  const Type2Memory memory_;
  PageCache cache_;
};

// READs pages 0 to count-1 (0 to 63 when count is 0), one READ per page, and
// renders the first four bytes of each answer; pages 0 to 3 carry their
// labels. A page whose READ fails is left out.
TagDump LoadDump(Type2Tag& tag, int count);

// The label of pages 0 to 3 of every Type 2 tag; empty for other pages.
std::string_view HeaderPageLabel(int page);

// Checks a tag's answer to `command` (a short text such as "READ of page 4"):
// an error passes unchanged; a NAK (IsNak) fails; an answer shorter than
// `min_length` fails. Never reads past the answer.
Result<Bytes> CheckTagAnswer(Result<Bytes> answer, std::string_view command,
                             size_t min_length);

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_TAGS_TT2_TAG_H_
