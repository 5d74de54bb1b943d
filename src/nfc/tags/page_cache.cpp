/*
 * Keeps page bytes in one flat array, with one bit per page saying whether they count; bytes whose
 * bit is clear are leftovers that Get refuses to return. Each method locks the mutex for its own
 * duration only, so a page seen by Has can be gone by the next Get.
 */
#include "nfc/tags/page_cache.h"

#include <algorithm>

namespace ostrel::nfc {

void PageCache::Clear() {
  std::lock_guard lock(mutex_);
  present_.reset();
}

void PageCache::Store(int first, ByteView bytes, int limit) {
  limit = std::min(limit, kPages);
  std::lock_guard lock(mutex_);
  // A trailing partial page is dropped: 10 bytes from page 4 on store pages 4 and 5.
  for (size_t i = 0; (i + 1) * kPageSize <= bytes.size(); ++i) {
    const int page = first + static_cast<int>(i);
    if (page < 0 || page >= limit) break;
    std::copy_n(bytes.begin() + static_cast<long>(i * kPageSize), kPageSize,
                bytes_.begin() + static_cast<long>(page * kPageSize));
    present_.set(static_cast<size_t>(page));
  }
}

void PageCache::Forget(int page) {
  if (page < 0 || page >= kPages) return;
  std::lock_guard lock(mutex_);
  present_.reset(static_cast<size_t>(page));
}

bool PageCache::Has(int page) const {
  if (page < 0 || page >= kPages) return false;
  std::lock_guard lock(mutex_);
  return present_.test(static_cast<size_t>(page));
}

std::optional<Bytes> PageCache::Get(int first, int last) const {
  if (first < 0 || last >= kPages || last < first) return std::nullopt;
  std::lock_guard lock(mutex_);
  for (int page = first; page <= last; ++page) {
    if (!present_.test(static_cast<size_t>(page))) return std::nullopt;
  }
  return Bytes(bytes_.begin() + static_cast<long>(first * kPageSize),
               bytes_.begin() + static_cast<long>((last + 1) * kPageSize));
}

}  // namespace ostrel::nfc
