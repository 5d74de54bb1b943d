/*
 * Reads, writes and dumps a Type 2 tag through a page cache. Commands go out through Transmit,
 * which shows each command and its answer to Observe; Observe then stores, forgets or clears
 * pages, so raw commands sent by a caller keep the cache in step as well. Read and ReadPages ask
 * the cache first, and CheckTagAnswer turns NAKs and short answers into errors.
 */
#include "nfc/tags/tt2_tag.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>

namespace ostrel::nfc {
namespace {

constexpr int kDefaultDumpPages = 64;
constexpr size_t kPageSize = 4;
constexpr int kFirstUserPage = 4;

// NTAG21x commands that only report (GET_VERSION, READ_SIG, READ_CNT): they
// leave every page as it reads.
bool OnlyReports(uint8_t command) {
  return command == 0x60 || command == 0x3C || command == 0x39;
}

}  // namespace

bool IsNak(ByteView answer) {
  // The length test comes first so that page data whose first byte has similar low bits is not
  // mistaken for a NAK.
  return answer.size() == 1 && (answer[0] & 0x0F) != kAck;
}

Result<Bytes> CheckTagAnswer(Result<Bytes> answer, std::string_view command,
                             size_t min_length) {
  if (!answer) return answer;
  // Tested before the length, because a one-byte NAK would otherwise be reported as a short
  // answer.
  if (IsNak(*answer)) {
    return Fail("Tag refused {} (NAK {:X}h)", command, (*answer)[0]);
  }
  if (answer->size() < min_length) {
    return Fail("Tag answer to {} too short: {} bytes, {} expected", command,
                answer->size(), min_length);
  }
  return answer;
}

std::string_view HeaderPageLabel(int page) {
  static constexpr std::array<std::string_view, 4> kLabels = {
      "UID0-UID2, BCC0", "UID3-UID6", "BCC1, INT, LOCK0-LOCK1", "OTP0-OTP3"};
  if (page < 0 || page >= static_cast<int>(kLabels.size())) return {};
  return kLabels[static_cast<size_t>(page)];
}

TagDump LoadDump(Type2Tag& tag, int count) {
  if (count <= 0) count = kDefaultDumpPages;
  TagDump dump;
  for (int page = 0; page < count && page <= 0xFF; ++page) {
    auto answer = tag.Read(static_cast<uint8_t>(page));
    // Unreadable pages are skipped, so a line's position in the dump need not be its page number.
    if (!answer || answer->size() < kPageSize) continue;
    dump.push_back(MakePageDump(page, ByteView(*answer).first(kPageSize),
                                HeaderPageLabel(page)));
  }
  return dump;
}

int Type2TagImpl::PageLimit() const {
  // A page count of 0 means that the size is not known; the whole 8-bit range is then allowed.
  return memory_.pages > 0 ? std::min(memory_.pages, PageCache::kPages)
                           : PageCache::kPages;
}

// Pages 2 and 3 hold lock and OTP bits, which a write can only set: writing 0F over F0 reads back
// as FF. Caching the written bytes there would be wrong, so only user pages qualify; with a
// user_end of 40 these are pages 4 to 39.
bool Type2TagImpl::ReadsBackAsWritten(int page) const {
  const int end = memory_.user_end > 0 ? memory_.user_end : PageLimit();
  return page >= kFirstUserPage && page < end;
}

void Type2TagImpl::Observe(ByteView command, const Result<Bytes>& answer) {
  if (command.empty()) return;
  const bool answered = answer && !IsNak(*answer);
  switch (command[0]) {
    case kReadCommand:
      if (command.size() == 2 && answered) {
        // Near the end of memory a READ wraps round to page 0. With 45 pages, a READ of page 43
        // stores pages 43 and 44, and the limit drops the two wrapped pages.
        cache_.Store(
            command[1],
            ByteView(*answer).first(std::min(answer->size(), 4 * kPageSize)),
            PageLimit());
      }
      return;
    case kFastReadCommand:
      // The order test has to precede the length test, whose unsigned arithmetic would wrap for a
      // reversed range. Pages 4 to 12 are 9 pages, so 36 bytes are expected.
      if (command.size() == 3 && answered && command[2] >= command[1] &&
          answer->size() == (command[2] - command[1] + 1u) * kPageSize) {
        cache_.Store(command[1], *answer, PageLimit());
      }
      return;
    case kWriteCommand:
      // In this switch a break leads to the Clear at the end, for commands whose effect on memory
      // cannot be told; a return keeps the other pages.
      if (command.size() != 2 + kPageSize) break;
      // A refused or lost WRITE may or may not have reached the page.
      if (answered && ReadsBackAsWritten(command[1])) {
        cache_.Store(command[1], command.subspan(2), PageLimit());
      } else {
        cache_.Forget(command[1]);
      }
      return;
    default:
      if (OnlyReports(command[0])) return;
      break;
  }
  cache_.Clear();
}

Result<Bytes> Type2TagImpl::Transmit(ByteView bytes) {
  auto answer = ProductForwarder::Transmit(bytes);
  // Failed answers are passed on too, since a lost WRITE has to drop its page.
  Observe(bytes, answer);
  return answer;
}

TagDump Type2TagImpl::Dump() { return LoadDump(*this, kDefaultDumpPages); }

Result<Bytes> Type2TagImpl::Read(uint8_t page) {
  // The last three start pages go to the tag, as their answers wrap and the cache does not imitate
  // that. With 45 pages, page 41 can come from the cache and page 42 cannot.
  if (page + 3 < PageLimit()) {
    if (auto cached = cache_.Get(page, page + 3)) return *cached;
  }
  const std::array<uint8_t, 2> command = {kReadCommand, page};
  // A READ answers four pages; one page is the least a caller can use.
  return CheckTagAnswer(Transmit(command), fmt::format("READ of page {}", page),
                        kPageSize);
}

Result<Bytes> Type2TagImpl::ReadPages(uint8_t first, uint8_t last) {
  if (last < first) {
    return Fail("Pages {} to {}: the last page is before the first", first,
                last);
  }
  // The counter is an int because a uint8_t could never pass a `last` of 255. It advances only
  // over cached pages, so each round either steps forward or fetches a gap.
  for (int page = first; page <= last;) {
    if (cache_.Has(page)) {
      ++page;
      continue;
    }
    // Finds the end of the gap: for pages 4 to 12 with page 8 cached, the gaps are 4 to 7 and 9 to
    // 12, and one READ fills each.
    int missing_end = page;
    while (missing_end < last && !cache_.Has(missing_end + 1)) ++missing_end;
    // A READ brings four pages; FAST_READ saves commands only beyond that.
    if (memory_.fast_read && missing_end - page + 1 > 4) {
      // A gap longer than kMaxFastReadPages is cut here; later rounds fetch the rest.
      const int end = std::min(missing_end, page + kMaxFastReadPages - 1);
      const std::array<uint8_t, 3> command = {kFastReadCommand,
                                              static_cast<uint8_t>(page),
                                              static_cast<uint8_t>(end)};
      auto answer =
          CheckTagAnswer(Transmit(command),
                         fmt::format("FAST_READ of pages {} to {}", page, end),
                         (end - page + 1u) * kPageSize);
      if (!answer) return Fail(answer.error());
    } else {
      auto answer = Read(static_cast<uint8_t>(page));
      if (!answer) return Fail(answer.error());
    }
    // A page the tag does not have is never stored.
    if (!cache_.Has(page)) return Fail("Page {} could not be read", page);
  }
  auto pages = cache_.Get(first, last);
  // Only another user of this tag, dropping the cache meanwhile, gets here.
  if (!pages) return Fail("Pages {} to {} could not be read", first, last);
  return *pages;
}

Result<Bytes> Type2TagImpl::Write(uint8_t page, ByteView data) {
  if (data.size() != kPageSize) {
    return Fail("WRITE of page {} takes 4 data bytes, got {}", page,
                data.size());
  }
  const std::array<uint8_t, 6> command = {kWriteCommand, page,    data[0],
                                          data[1],       data[2], data[3]};
  // A minimum of 0 accepts an empty answer as well as a one-byte ACK.
  return CheckTagAnswer(Transmit(command),
                        fmt::format("WRITE of page {}", page), 0);
}

Result<Bytes> Type2TagImpl::SectorSelect(uint8_t sector) {
  const std::array<uint8_t, 2> first = {kSectorSelectCommand, 0xFF};
  // Observe does not list this command and so clears the cache, which is needed because the same
  // page numbers mean other memory in another sector.
  auto answer = Transmit(first);
  if (!answer) return Fail(answer.error());
  if (answer->size() != 1 || IsNak(*answer)) {
    return Fail("Sector select is not supported for this tag");
  }
  const std::array<uint8_t, 4> second = {sector, 0x00, 0x00, 0x00};
  answer = Transmit(second);
  // An error counts as failure, so the silence that means success has to arrive as an empty
  // answer.
  if (!answer) return Fail(answer.error());
  // The tag acknowledges the sector passively: it stays silent.
  if (!answer->empty()) return Fail("Sector does not exist");
  return Bytes{};
}

}  // namespace ostrel::nfc
