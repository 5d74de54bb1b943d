// NFC Forum Type 2 tags: READ, WRITE and SECTOR SELECT, and memory dumps.
//
// These operations neither connect nor disconnect: the caller connects the
// target before and disconnects it afterwards.
#ifndef OSTREL_NFC_TAGS_TT2_TAG_H_
#define OSTREL_NFC_TAGS_TT2_TAG_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "base/bytes.h"
#include "base/result.h"
#include "nfc/tags/product_tag.h"
#include "nfc/tags/tag_dump.h"

namespace ostrel::nfc {

// Type 2 command codes.
inline constexpr uint8_t kReadCommand = 0x30;
inline constexpr uint8_t kWriteCommand = 0xA2;
inline constexpr uint8_t kSectorSelectCommand = 0xC2;
// The 4-bit acknowledge; any other 4-bit answer is a NAK.
inline constexpr uint8_t kAck = 0x0A;

class Type2Tag : public ProductTag {
 public:
  // The tag's memory as text, one line per page that could be read.
  virtual TagDump Dump() = 0;
  // READ (30 p): the 16 bytes of pages p to p+3.
  virtual Result<Bytes> Read(uint8_t page) = 0;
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
  Result<Bytes> SectorSelect(uint8_t sector) override {
    return this->inner_->SectorSelect(sector);
  }
  Result<Bytes> Write(uint8_t page, ByteView data) override {
    return this->inner_->Write(page, data);
  }

 protected:
  using ProductForwarder<Interface, Inner>::ProductForwarder;
};

// The Type 2 tag over a product tag. Its dump lists pages 0 to 63.
class Type2TagImpl : public ProductForwarder<Type2Tag> {
 public:
  explicit Type2TagImpl(std::shared_ptr<ProductTag> product_tag)
      : ProductForwarder(std::move(product_tag)) {}

  TagDump Dump() override;
  Result<Bytes> Read(uint8_t page) override;
  Result<Bytes> SectorSelect(uint8_t sector) override;
  Result<Bytes> Write(uint8_t page, ByteView data) override;
};

// READs pages 0 to count-1 (0 to 63 when count is 0), one READ per page, and
// renders the first four bytes of each answer; pages 0 to 3 carry their
// labels. A page whose READ fails is left out.
TagDump LoadDump(Type2Tag& tag, int count);

// The label of pages 0 to 3 of every Type 2 tag; empty for other pages.
std::string_view HeaderPageLabel(int page);

// Checks a tag's answer to `command` (a short text such as "READ of page 4"):
// an error passes unchanged; a one-byte answer other than ACK is a NAK; an
// answer shorter than `min_length` fails. Never reads past the answer.
Result<Bytes> CheckTagAnswer(Result<Bytes> answer, std::string_view command,
                             size_t min_length);

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_TAGS_TT2_TAG_H_
