/*
 * Reads a tag's pages back and compares them with the bytes a write should have left there.
 * VerifyNdefMessage and VerifyFormat take the NDEF state and the target from the tag, build the
 * TLV bytes they expect and hand both to VerifyWritten. That turns the byte range into whole
 * pages, reads them with ReadPagesFromTag and lets FirstMismatch look for the first byte that
 * differs. Nothing is kept between calls. The write has to come first, since the message and its
 * offset are taken from the NDEF object as it stands at the call.
 */
#include "nfc/tags/write_verify.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "ndef/record.h"
#include "nfc/tags/originality.h"
#include "nfc/tags/product_tag.h"
#include "nfc/tags/tt2_tag.h"

namespace ostrel::nfc {
namespace {

constexpr int kPageSize = 4;
constexpr int kPagesPerRead = 4;
constexpr int kLastPage = 0xFF;  // page numbers are 8-bit
// Byte 16 is the start of page 4, behind the four header pages. Added to the capacity it gives the
// end of the data area.
constexpr int kDataStart = 16;
constexpr uint8_t kNdefTlvType = 0x03;
constexpr uint8_t kTerminatorTlv = 0xFE;
constexpr uint8_t kLongLengthMark = 0xFF;
constexpr size_t kLongLength = 255;

}  // namespace

bool HasFastRead(ProductType product) {
  // FAST_READ came with READ_SIG: the products that sign are the ones that
  // read pages in one go.
  return SignatureFamilyOf(product).has_value();
}

Result<Bytes> ReadPagesFromTag(NfcTarget& target, int first, int last,
                               bool fast_read) {
  // The bounds are checked as ints, before the casts to a command's single page byte, where 256
  // would become 0.
  if (first < 0 || last > kLastPage || last < first) {
    return Fail("Pages {} to {} cannot be read", first, last);
  }
  Bytes pages;
  pages.reserve(static_cast<size_t>(last - first + 1) * kPageSize);
  // `page` is an int so that it can reach 256 and end the loop after page 255.
  for (int page = first; page <= last;) {
    if (fast_read) {
      // Pages 4 to 129 take three commands: 4 to 63, 64 to 123 and 124 to 129.
      const int end =
          std::min(last, page + Type2TagImpl::kMaxFastReadPages - 1);
      const std::array<uint8_t, 3> command = {kFastReadCommand,
                                              static_cast<uint8_t>(page),
                                              static_cast<uint8_t>(end)};
      const size_t length = static_cast<size_t>(end - page + 1) * kPageSize;
      // An answer that passes the check has at least `length` bytes, so the insert below stays
      // inside it and leaves out whatever follows.
      auto answer = CheckTagAnswer(
          target.Transmit(command),
          fmt::format("FAST_READ of pages {} to {}", page, end), length);
      if (!answer) return answer;
      pages.insert(pages.end(), answer->begin(), answer->begin() + length);
      page = end + 1;
    } else {
      // A READ answers four pages; near the end of the memory it starts
      // again at page 0, and only the pages asked for are taken.
      const int count = std::min(kPagesPerRead, last - page + 1);
      const std::array<uint8_t, 2> command = {kReadCommand,
                                              static_cast<uint8_t>(page)};
      // For pages 4 to 9 the second READ, at page 8, needs and takes only 8 bytes of its answer.
      const size_t length = static_cast<size_t>(count) * kPageSize;
      auto answer =
          CheckTagAnswer(target.Transmit(command),
                         fmt::format("READ of page {}", page), length);
      if (!answer) return answer;
      pages.insert(pages.end(), answer->begin(), answer->begin() + length);
      page += count;
    }
  }
  return pages;
}

std::optional<PageMismatch> FirstMismatch(int offset, ByteView expected,
                                          ByteView pages) {
  const int first_page = offset / kPageSize;
  const size_t base = static_cast<size_t>(first_page) * kPageSize;
  for (size_t i = 0; i < expected.size(); ++i) {
    // Index into `pages`, which starts on a page boundary: offset 18 gives a base of 16, so
    // expected byte 0 is at 2 and byte 3 is at 5, in page 5.
    const size_t at = static_cast<size_t>(offset) + i - base;
    if (at < pages.size() && pages[at] == expected[i]) continue;
    // The page as the tag holds it, and as it should be: the tag's bytes
    // with every written byte of that page laid over them.
    const size_t page_at = at / kPageSize * kPageSize;
    PageMismatch mismatch;
    mismatch.page = first_page + static_cast<int>(at / kPageSize);
    for (size_t b = page_at; b < page_at + kPageSize && b < pages.size(); ++b) {
      mismatch.read.push_back(pages[b]);
    }
    mismatch.written = mismatch.read;
    // Bytes that the tag did not return count as 00 here, unless the write covered them.
    mismatch.written.resize(kPageSize, 0x00);
    for (size_t b = page_at; b < page_at + kPageSize; ++b) {
      // With offset 18 and five expected bytes, page 5 takes bytes 2 to 4 and keeps the tag's own
      // last byte, as `e` is 5 there. `e` is signed because the bytes of page 4 before the offset
      // give -2 and -1.
      const long e = static_cast<long>(b + base) - offset;
      if (e >= 0 && static_cast<size_t>(e) < expected.size()) {
        mismatch.written[b - page_at] = expected[static_cast<size_t>(e)];
      }
    }
    return mismatch;
  }
  return std::nullopt;
}

Status VerifyWritten(NfcTarget& target, int offset, ByteView expected,
                     bool fast_read) {
  // Without this return the last page would be worked out from the byte before `offset`.
  if (expected.empty()) return Ok();
  if (offset < 0) return Fail("Verify error. Offset {} is not valid", offset);
  const int first = offset / kPageSize;
  // The page of the last byte: 5 bytes at offset 18 end at byte 22, so pages 4 and 5 are read.
  const int last = (offset + static_cast<int>(expected.size()) - 1) / kPageSize;
  auto pages = ReadPagesFromTag(target, first, last, fast_read);
  if (!pages) return Fail(pages.error().Wrap("Verify read error. {}"));
  if (auto mismatch = FirstMismatch(offset, expected, *pages)) {
    return Fail("Verify error. Page {} reads {}, but {} was written",
                mismatch->page,
                mismatch->read.empty() ? std::string("nothing")
                                       : HexSpacedUpper(mismatch->read),
                HexSpacedUpper(mismatch->written));
  }
  return Ok();
}

Bytes ExpectedNdefTlv(const NdefTagState& state, ByteView encoded) {
  // Sized once, then filled: type, length (one byte, or FF and two), value.
  const bool long_length = encoded.size() >= kLongLength;
  const size_t header = long_length ? 4 : 2;
  Bytes tlv(header + encoded.size());
  tlv[0] = kNdefTlvType;
  if (long_length) {
    // A length of 300 is stored as FF 01 2C. 254 is the longest that fits the one-byte form, since
    // FF there marks the long one.
    tlv[1] = kLongLengthMark;
    tlv[2] = static_cast<uint8_t>(encoded.size() >> 8);
    tlv[3] = static_cast<uint8_t>(encoded.size() & 0xFF);
  } else {
    tlv[1] = static_cast<uint8_t>(encoded.size());
  }
  std::copy(encoded.begin(), encoded.end(), tlv.begin() + header);
  // A message that ends the data area has no terminator after it.
  const long end = state.ndef_tlv_offset + static_cast<long>(tlv.size());
  // With the TLV at 16 and a capacity of 144, a message of 141 bytes ends at 159 and gets the
  // terminator; one of 142 ends at 160 and gets none.
  if (end < kDataStart + state.memory_capacity) tlv.push_back(kTerminatorTlv);
  return tlv;
}

namespace {

// Shares ownership of both objects, so that they live until the verification is over.
struct VerifyTarget {
  std::shared_ptr<NdefTagImpl> ndef;
  std::shared_ptr<NfcTarget> target;
  bool fast_read = false;
};

Result<VerifyTarget> VerifyTargetOf(const Tag& tag) {
  auto ndef = std::dynamic_pointer_cast<NdefTagImpl>(GetNdef(tag));
  std::shared_ptr<NfcTarget> target = tag.GetTarget();
  // The cast gives null for a missing NDEF technology and for one of another class, so one test
  // covers both.
  if (!ndef || !target) {
    return Fail("Verify error. Tag has no Type 2 NDEF memory to read back");
  }
  // A tag without a product is read with plain READs.
  auto product = GetProduct(tag);
  return VerifyTarget{std::move(ndef), std::move(target),
                      product && HasFastRead(product->Product())};
}

}  // namespace

Status VerifyNdefMessage(const Tag& tag) {
  auto verify = VerifyTargetOf(tag);
  if (!verify) return Fail(verify.error());
  auto encoded = ndef::EncodeMessage(verify->ndef->GetCachedNdefMessage());
  // A message that cannot be encoded fails here, before anything is sent to the tag.
  if (!encoded) {
    return Fail(encoded.error().Wrap("Verify error. {}"));
  }
  const NdefTagState state = verify->ndef->State();
  return VerifyWritten(*verify->target, state.ndef_tlv_offset,
                       ExpectedNdefTlv(state, *encoded), verify->fast_read);
}

Status VerifyFormat(const Tag& tag) {
  auto verify = VerifyTargetOf(tag);
  if (!verify) return Fail(verify.error());
  const NdefTagState state = verify->ndef->State();
  // Only these three bytes are compared; what follows them in the last page is read but not
  // judged.
  const Bytes empty = {kNdefTlvType, 0x00, kTerminatorTlv};
  return VerifyWritten(*verify->target, state.ndef_tlv_offset, empty,
                       verify->fast_read);
}

}  // namespace ostrel::nfc
