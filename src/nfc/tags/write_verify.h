// Verification after a write: the written pages are read back from the tag
// itself and compared byte for byte with what was meant to be written.
//
// The Type 2 tag object keeps a page cache that a WRITE fills with the bytes
// written, so reading back through it would only compare the cache with
// itself. Verification reads through the tag's target, around every cache:
// FAST_READ where the product has it, READ otherwise. Like the other tag
// operations, it neither connects nor disconnects.
#ifndef OSTREL_NFC_TAGS_WRITE_VERIFY_H_
#define OSTREL_NFC_TAGS_WRITE_VERIFY_H_

#include <optional>

#include "base/bytes.h"
#include "base/result.h"
#include "nfc/core/tag.h"
#include "nfc/core/target.h"
#include "nfc/tags/ndef_tag.h"
#include "nfc/tags/product_types.h"

namespace ostrel::nfc {

// Whether the product answers FAST_READ (3A start end): NTAG21x and
// Ultralight EV1.
bool HasFastRead(ProductType product);

// Pages `first` to `last` as the tag holds them now, read straight from
// `target`: FAST_READ of at most 60 pages at a time when `fast_read`, else
// one READ per four pages.
Result<Bytes> ReadPagesFromTag(NfcTarget& target, int first, int last,
                               bool fast_read);

// The first page whose bytes differ from those written: the tag's four
// bytes, and the four bytes the page should hold (the written bytes laid
// over the tag's own where the write covered only part of the page).
struct PageMismatch {
  int page = 0;
  Bytes read;
  Bytes written;
};

// Compares `expected`, meant to lie at byte `offset`, with `pages`, the tag's
// bytes from page offset / 4 on. Bytes of `pages` beyond its end count as
// differing.
std::optional<PageMismatch> FirstMismatch(int offset, ByteView expected,
                                          ByteView pages);

// Reads back the pages that hold bytes `offset` to `offset` +
// `expected.size()` - 1 and compares them. Fails with the first differing
// page, or with the read's error.
Status VerifyWritten(NfcTarget& target, int offset, ByteView expected,
                     bool fast_read);

// The bytes of the NDEF TLV at `state.ndef_tlv_offset` once `encoded` is
// written there: the type byte, the length (FF and two bytes from 255 bytes
// on), the message, and the terminator when the data area has room for it.
Bytes ExpectedNdefTlv(const NdefTagState& state, ByteView encoded);

// Verifies the message that the tag's "Ndef" technology wrote last (its
// cached message) against the tag. Fails when the tag has no Type 2 NDEF
// technology.
Status VerifyNdefMessage(const Tag& tag);

// Verifies a format: the empty NDEF TLV and its terminator.
Status VerifyFormat(const Tag& tag);

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_TAGS_WRITE_VERIFY_H_
