// The pages of a Type 2 tag that have been read or written, so that no page
// is read from the tag twice during one visit of the tag.
#ifndef OSTREL_NFC_TAGS_PAGE_CACHE_H_
#define OSTREL_NFC_TAGS_PAGE_CACHE_H_

#include <array>
#include <bitset>
#include <cstdint>
#include <mutex>
#include <optional>

#include "base/bytes.h"

namespace ostrel::nfc {

class PageCache {
 public:
  // Page numbers are 8-bit.
  static constexpr int kPages = 256;
  static constexpr size_t kPageSize = 4;

  // Forgets every page.
  void Clear();
  // Stores the whole pages of `bytes` as pages `first`, `first` + 1, ...;
  // pages from `limit` on (the tag has none there) are not stored.
  void Store(int first, ByteView bytes, int limit = kPages);
  void Forget(int page);
  bool Has(int page) const;
  // The bytes of pages `first` to `last`, or nothing when one is missing.
  std::optional<Bytes> Get(int first, int last) const;

 private:
  mutable std::mutex mutex_;  // guards the members below
  std::bitset<kPages> present_;
  std::array<uint8_t, kPages * kPageSize> bytes_{};
};

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_TAGS_PAGE_CACHE_H_
