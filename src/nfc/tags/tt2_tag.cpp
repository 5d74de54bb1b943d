#include "nfc/tags/tt2_tag.h"

#include <fmt/format.h>

#include <array>
#include <string>

namespace ostrel::nfc {
namespace {

constexpr int kDefaultDumpPages = 64;
constexpr size_t kPageSize = 4;

}  // namespace

Result<Bytes> CheckTagAnswer(Result<Bytes> answer, std::string_view command,
                             size_t min_length) {
  if (!answer) return answer;
  if (answer->size() == 1 && (*answer)[0] != kAck) {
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
    if (!answer || answer->size() < kPageSize) continue;
    dump.push_back(MakePageDump(page, ByteView(*answer).first(kPageSize),
                                HeaderPageLabel(page)));
  }
  return dump;
}

TagDump Type2TagImpl::Dump() { return LoadDump(*this, kDefaultDumpPages); }

Result<Bytes> Type2TagImpl::Read(uint8_t page) {
  const std::array<uint8_t, 2> command = {kReadCommand, page};
  // A READ answers four pages; one page is the least a caller can use.
  auto answer = CheckTagAnswer(Transmit(command),
                               fmt::format("READ of page {}", page), kPageSize);
  return answer;
}

Result<Bytes> Type2TagImpl::Write(uint8_t page, ByteView data) {
  if (data.size() != kPageSize) {
    return Fail("WRITE of page {} takes 4 data bytes, got {}", page,
                data.size());
  }
  const std::array<uint8_t, 6> command = {kWriteCommand, page,    data[0],
                                          data[1],       data[2], data[3]};
  return CheckTagAnswer(Transmit(command),
                        fmt::format("WRITE of page {}", page), 0);
}

Result<Bytes> Type2TagImpl::SectorSelect(uint8_t sector) {
  const std::array<uint8_t, 2> first = {kSectorSelectCommand, 0xFF};
  auto answer = Transmit(first);
  if (!answer) return Fail(answer.error());
  if (answer->size() != 1 || (*answer)[0] != kAck) {
    return Fail("Sector select is not supported for this tag");
  }
  const std::array<uint8_t, 4> second = {sector, 0x00, 0x00, 0x00};
  answer = Transmit(second);
  if (!answer) return Fail(answer.error());
  // The tag acknowledges the sector passively: it stays silent.
  if (!answer->empty()) return Fail("Sector does not exist");
  return Bytes{};
}

}  // namespace ostrel::nfc
