/*
 * Plays a Type 2 tag in software: page memory sits in one byte vector, and a datasheet decides
 * which commands exist and where the lock, password and counter pages lie. A new model starts
 * inactive, so Activate must run before Transceive gives answers. Transceive checks the frame
 * length and passes the frame to a handler. The handlers read lock bits, AUTH0 and ACCESS straight
 * from memory, so a write to those pages changes the rules for the very next command.
 */
#include "nfc/emulator/tag_model.h"

#include <algorithm>

namespace ostrel::emulator {
namespace {

constexpr uint8_t kCmdGetVersion = 0x60;
constexpr uint8_t kCmdRead = 0x30;
constexpr uint8_t kCmdFastRead = 0x3A;
constexpr uint8_t kCmdWrite = 0xA2;
constexpr uint8_t kCmdCompatibilityWrite = 0xA0;
constexpr uint8_t kCmdReadCounter = 0x39;
constexpr uint8_t kCmdIncrementCounter = 0xA5;
constexpr uint8_t kCmdPwdAuth = 0x1B;
constexpr uint8_t kCmdReadSig = 0x3C;
constexpr uint8_t kCmdCheckTearing = 0x3E;
constexpr uint8_t kCmdVcsl = 0x4B;
constexpr uint8_t kCmdSectorSelect = 0xC2;
constexpr uint8_t kCmdHalt = 0x50;

// ACCESS byte (CFG1 byte 0).
constexpr uint8_t kAccessProt = 0x80;
constexpr uint8_t kAccessCfgLock = 0x40;
constexpr uint8_t kAccessNfcCounterEnabled = 0x10;
constexpr uint8_t kAccessNfcCounterProtected = 0x08;
// Values 1 to 7 are the failures allowed; PwdAuth takes 0 as no limit.
constexpr uint8_t kAccessAuthLimit = 0x07;

constexpr uint32_t kMax24Bit = 0xFFFFFF;

// Low byte first: 0x012345 becomes 45 23 01.
Bytes Le24(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16)};
}

}  // namespace

Result<TagModel> TagModel::Factory(TagProduct product, ByteView uid) {
  const Datasheet& datasheet = DatasheetOf(product);
  // The zero fill matters: it leaves the lock bits open and, on products with a password, PACK as
  // 00 00.
  Bytes memory(static_cast<size_t>(datasheet.pages) * 4, 0x00);
  // Page 2: BCC1, the internal byte, static lock bytes 00 00.
  memory[9] = 0x48;
  // Page 3: the capability container, NFC Forum mapping 1.0, read/write.
  memory[12] = 0xE1;
  memory[13] = 0x10;
  memory[14] = datasheet.cc_size;
  memory[15] = 0x00;
  std::copy(datasheet.factory_data_area.begin(),
            datasheet.factory_data_area.end(), memory.begin() + 16);
  // Captures the vector by reference, so it must not be used once memory has been moved into the
  // tag.
  auto page = [&memory](int p) { return memory.begin() + p * 4; };
  if (datasheet.dyn_lock_page >= 0 && datasheet.dyn_lock_bytes == 3) {
    page(datasheet.dyn_lock_page)[3] = 0xBD;  // RFUI byte as NTAG21x ship
  }
  if (datasheet.HasPassword()) {
    // has_ev1_counters serves as the family test: among the products with a password, only
    // Ultralight EV1 sets it.
    bool ntag = !datasheet.has_ev1_counters;
    // MIRROR (strong modulation on) or MOD, RFUI, MIRROR_PAGE, AUTH0 = FF.
    const uint8_t cfg0[4] = {static_cast<uint8_t>(ntag ? 0x04 : 0x00), 0x00,
                             0x00, 0xFF};
    std::copy(cfg0, cfg0 + 4, page(datasheet.cfg0_page));
    // ACCESS 00, then 05 (RFUI on NTAG21x, VCTID on Ultralight EV1).
    page(datasheet.Cfg1Page())[1] = 0x05;
    std::fill_n(page(datasheet.PwdPage()), 4, 0xFF);
  }
  if (product == TagProduct::kUltralightC) {
    page(0x2A)[0] = 0x30;  // AUTH0 past the memory: authentication off
  }
  // SetUid runs on the built tag so that the check bytes are computed in one place; a UID of the
  // wrong length fails the whole call.
  TagModel tag(datasheet, std::move(memory));
  if (auto status = tag.SetUid(uid); !status) return Fail(status.error());
  return tag;
}

// Takes the bytes as they are, UID check bytes included; only the size is tested. An ntag213 image
// needs 45 * 4 = 180 bytes.
Result<TagModel> TagModel::FromImage(TagProduct product, ByteView image) {
  const Datasheet& datasheet = DatasheetOf(product);
  size_t expected = static_cast<size_t>(datasheet.pages) * 4;
  if (image.size() != expected) {
    return Fail("Memory image has {} bytes, but {} has {} pages ({} bytes)",
                image.size(), datasheet.name, datasheet.pages, expected);
  }
  return TagModel(datasheet, Bytes(image.begin(), image.end()));
}

// Skips memory byte 3, which holds BCC0.
Bytes TagModel::Uid() const {
  return {memory_[0], memory_[1], memory_[2], memory_[4],
          memory_[5], memory_[6], memory_[7]};
}

Status TagModel::SetUid(ByteView uid) {
  if (uid.size() != 7) {
    return Fail("UID must have 7 bytes, not {}", uid.size());
  }
  memory_[0] = uid[0];
  memory_[1] = uid[1];
  memory_[2] = uid[2];
  // For the default UID, 88 ^ 04 ^ 5A ^ 2B gives FD, and BCC1 below is 3C ^ 4D ^ 5E ^ 80 = AF.
  memory_[3] = 0x88 ^ uid[0] ^ uid[1] ^ uid[2];  // BCC0, with the cascade tag
  std::copy(uid.begin() + 3, uid.end(), memory_.begin() + 4);
  memory_[8] = uid[3] ^ uid[4] ^ uid[5] ^ uid[6];  // BCC1
  return Ok();
}

Bytes TagModel::Signature() const {
  if (!signature_.empty()) return signature_;
  // A fixed 32-byte pattern that differs from UID to UID.
  Bytes uid = Uid();
  Bytes signature(32);
  for (size_t i = 0; i < signature.size(); ++i) {
    // The index term varies the repeats of the 7-byte UID: uid[0] is mixed with 0x5A at i = 0, but
    // with 0x25 at i = 7.
    signature[i] = static_cast<uint8_t>(uid[i % uid.size()] ^ (0x5A + 29 * i));
  }
  return signature;
}

// Resets session state only. Memory, counters and failed_auths_ live on, so a new activation does
// not lift a reached authentication limit.
void TagModel::Activate() {
  active_ = true;
  authenticated_ = false;
  counted_this_session_ = false;
  pending_compat_write_ = -1;
}

// counted_this_session_ can stay as it is: no command is answered until Activate clears it.
void TagModel::PowerOff() {
  active_ = false;
  authenticated_ = false;
  pending_compat_write_ = -1;
}

// FF means no protection, as it lies above the last page of every listed product (ntag216, the
// largest, ends at 230).
uint8_t TagModel::Auth0() const {
  return datasheet_->HasPassword() ? Byte(datasheet_->cfg0_page, 3) : 0xFF;
}

uint8_t TagModel::Access() const {
  return datasheet_->HasPassword() ? Byte(datasheet_->Cfg1Page(), 0) : 0x00;
}

// With PROT set and no authentication, AUTH0 pulls the limit down: AUTH0 = 0x10 on an ntag213
// leaves pages 0 to 15 readable instead of 0 to 44.
int TagModel::ReadLimit() const {
  int limit = datasheet_->readable_end;
  if (datasheet_->HasPassword() && (Access() & kAccessProt) &&
      !authenticated_) {
    limit = std::min<int>(limit, Auth0());
  }
  return limit;
}

// Expects a page inside the memory, which Write checks first. Each source of protection locks on
// its own; page 2 is left to the one-way rules in Write unless AUTH0 covers it.
bool TagModel::WriteLocked(int page) const {
  if (page < 2) return true;
  uint8_t lock0 = Byte(2, 2);
  uint8_t lock1 = Byte(2, 3);
  if (page == 3 && (lock0 & 0x08)) return true;  // L-OTP
  if (page >= 4 && page <= 15) {
    // lock0 = 0x10 sets bit 4 and locks page 4; lock1 = 0x80 lands on bit 15 and locks page 15.
    unsigned static_bits = lock0 | (lock1 << 8);  // bit n locks page n
    if ((static_bits >> page) & 1) return true;
  }
  if (datasheet_->dyn_lock_page >= 0) {
    for (const auto& bit : datasheet_->dyn_lock_bits) {
      // On an ntag213 each bit covers two pages from page 16, so byte 0 bit 3 locks pages 22 and
      // 23.
      if (page >= bit.first_page && page < bit.first_page + bit.page_count &&
          (Byte(datasheet_->dyn_lock_page, bit.byte) >> bit.bit) & 1) {
        return true;
      }
    }
  }
  if (datasheet_->HasPassword()) {
    bool config =
        page == datasheet_->cfg0_page || page == datasheet_->Cfg1Page();
    // Holds even after authentication; the PWD and PACK pages are outside this lock.
    if (config && (Access() & kAccessCfgLock)) return true;
    // Writes from AUTH0 on need authentication whether or not PROT is set; PROT extends the rule
    // to reads.
    if (!authenticated_ && page >= Auth0()) return true;
  }
  return false;
}

Bytes TagModel::ReadPages(int first, int count, int limit) const {
  Bytes out;
  out.reserve(static_cast<size_t>(count) * 4);
  for (int i = 0; i < count; ++i) {
    // With limit 45, four pages from 43 are 43, 44, 0 and 1. The limit must be above zero.
    int page = (first + i) % limit;  // roll-over at the end of what is read
    // PWD and PACK read back as zeros, even after authentication.
    bool secret = datasheet_->HasPassword() && (page == datasheet_->PwdPage() ||
                                                page == datasheet_->PackPage());
    for (int b = 0; b < 4; ++b) {
      out.push_back(secret ? 0x00 : Byte(page, b));
    }
  }
  return out;
}

TagAnswer TagModel::Refuse(uint8_t nak) {
  if (halt_after_nak_) active_ = false;
  return TagAnswer::Nak(nak);
}

TagAnswer TagModel::Ignore() {
  if (halt_after_nak_) active_ = false;
  return TagAnswer::Silent();
}

TagAnswer TagModel::Transceive(ByteView frame) {
  if (!active_) return TagAnswer::Silent();
  // Tested before the command byte, because the 16 data bytes may well begin with a value that is
  // also a command code.
  if (pending_compat_write_ >= 0) {
    // Second part of COMPATIBILITY WRITE: 16 bytes, the first 4 are written.
    int page = pending_compat_write_;
    // Cleared before the length check, so a malformed second part ends the sequence and later
    // frames are read as commands again.
    pending_compat_write_ = -1;
    if (frame.size() != 16) return Ignore();
    return Write(page, frame.first(4));
  }
  if (frame.empty()) return Ignore();
  const auto& datasheet = *datasheet_;
  switch (frame[0]) {
    case kCmdRead:
      // A wrong length gets silence, as an unknown command does; the check also lets Read use
      // frame[1] without a test of its own.
      if (frame.size() != 2) return Ignore();
      return Read(frame);
    case kCmdWrite:
      if (frame.size() != 6) return Ignore();
      return Write(frame[1], frame.subspan(2, 4));
    case kCmdCompatibilityWrite:
      if (frame.size() != 2) return Ignore();
      // Only the range is checked here; locks and AUTH0 are judged in Write, when the data
      // arrives.
      if (frame[1] >= datasheet.pages) return Refuse(kNakInvalidArgument);
      pending_compat_write_ = frame[1];
      return TagAnswer::Acked();
    case kCmdGetVersion:
      if (datasheet.version.empty() || frame.size() != 1) return Ignore();
      return TagAnswer::Data(datasheet.version);
    case kCmdFastRead:
      if (!datasheet.has_fast_read || frame.size() != 3) return Ignore();
      return FastRead(frame);
    case kCmdReadSig:
      if (!datasheet.has_signature || frame.size() != 2) return Ignore();
      if (frame[1] != 0x00) return Refuse(kNakInvalidArgument);
      return TagAnswer::Data(Signature());
    case kCmdPwdAuth:
      if (!datasheet.HasPassword() || frame.size() != 5) return Ignore();
      return PwdAuth(frame);
    case kCmdReadCounter:
      if (!(datasheet.has_nfc_counter || datasheet.has_ev1_counters) ||
          frame.size() != 2) {
        return Ignore();
      }
      return ReadCounter(frame);
    case kCmdIncrementCounter:
      if (!datasheet.has_ev1_counters || frame.size() != 6) return Ignore();
      return IncrementCounter(frame);
    case kCmdCheckTearing:
      if (!datasheet.has_ev1_counters || frame.size() != 2) return Ignore();
      if (frame[1] > 2) return Refuse(kNakInvalidArgument);
      return TagAnswer::Data({0xBD});  // no tearing seen
    case kCmdVcsl:
      if (!datasheet.has_ev1_counters || frame.size() != 21) return Ignore();
      return TagAnswer::Data({Byte(datasheet.Cfg1Page(), 1)});  // VCTID
    case kCmdSectorSelect:
      // Single-sector tags refuse SECTOR SELECT.
      return Refuse(kNakInvalidArgument);
    case kCmdHalt:
      // Does not depend on halt_after_nak_, so even a forgiving tag needs Activate after this.
      active_ = false;
      return TagAnswer::Silent();
    default:
      return Ignore();
  }
}

TagAnswer TagModel::Read(ByteView frame) {
  int page = frame[1];
  int limit = ReadLimit();
  // Also protects the modulo in ReadPages: with a limit of 0 every page is refused here.
  if (page >= limit) return Refuse(kNakInvalidArgument);
  // Comes after the range check, so a refused read is not counted.
  CountNfcRead();
  return TagAnswer::Data(ReadPages(page, 4, limit));
}

TagAnswer TagModel::FastRead(ByteView frame) {
  int first = frame[1];
  int last = frame[2];
  if (first > last || last >= ReadLimit()) {
    return Refuse(kNakInvalidArgument);
  }
  CountNfcRead();
  // No roll-over can happen, since last lies below the read limit. Pages 4 to 7 give 16 bytes.
  return TagAnswer::Data(ReadPages(first, last - first + 1, datasheet_->pages));
}

TagAnswer TagModel::Write(int page, ByteView data) {
  const auto& datasheet = *datasheet_;
  if (page >= datasheet.pages || WriteLocked(page)) {
    return Refuse(kNakInvalidArgument);
  }
  // Placed after the lock check, so a worn page that is also locked still gets a NAK.
  if (page == weak_page_) return TagAnswer::Acked();
  uint8_t* bytes = &memory_[static_cast<size_t>(page) * 4];
  if (page == 2) {
    // Only the static lock bytes change, and only from 0 to 1. Block-lock
    // bits freeze groups of lock bits.
    uint8_t frozen0 = 0;
    uint8_t frozen1 = 0;
    // The block-lock bits are taken as they were before this write, so one write can set BL-OTP
    // and L-OTP together.
    if (bytes[2] & 0x01) frozen0 |= 0x08;  // BL-OTP
    if (bytes[2] & 0x02) {                 // BL 9-4
      frozen0 |= 0xF0;
      frozen1 |= 0x03;
    }
    if (bytes[2] & 0x04) frozen1 |= 0xFC;  // BL 15-10
    // With bytes[2] = 0x02 and data[2] = 0x18, the mask 0F lets only 0x08 through and the result
    // is 0x0A.
    bytes[2] |= data[2] & static_cast<uint8_t>(~frozen0);
    bytes[3] |= data[3] & static_cast<uint8_t>(~frozen1);
  } else if (page == 3) {
    for (int i = 0; i < 4; ++i) bytes[i] |= data[i];  // one-time programmable
  } else if (page == datasheet.dyn_lock_page) {
    // With three lock bytes on NTAG21x, the RFUI byte after them keeps its value whatever the
    // frame holds.
    for (int i = 0; i < datasheet.dyn_lock_bytes; ++i) bytes[i] |= data[i];
  } else if (page == datasheet.counter_page) {
    // 16-bit one-way counter, low byte first: the first write sets it, every
    // later one adds 1 to 15.
    uint32_t current = bytes[0] | (bytes[1] << 8);
    uint32_t value = data[0] | (data[1] << 8);
    uint32_t next = current == 0 ? value : current + value;
    // From 0, a write of 500 sets 500; then 15 gives 515, while 16 is refused. Zero and a sum past
    // FFFF are refused too, with the counter unchanged.
    if (value == 0 || (current != 0 && value > 15) || next > 0xFFFF) {
      return Refuse(kNakInvalidArgument);
    }
    bytes[0] = static_cast<uint8_t>(next);
    bytes[1] = static_cast<uint8_t>(next >> 8);
  } else {
    std::copy(data.begin(), data.begin() + 4, bytes);
  }
  return TagAnswer::Acked();
}

TagAnswer TagModel::PwdAuth(ByteView frame) {
  int limit = Access() & kAccessAuthLimit;
  // Comes before the comparison, so at the limit even the right password is refused. With a limit
  // of 3, three wrong tries in a row use it up and the fourth attempt gets kNakAuthLimit.
  if (limit != 0 && failed_auths_ >= limit) return Refuse(kNakAuthLimit);
  const uint8_t* pwd = &memory_[static_cast<size_t>(datasheet_->PwdPage()) * 4];
  if (std::equal(frame.begin() + 1, frame.end(), pwd)) {
    authenticated_ = true;
    failed_auths_ = 0;
    return TagAnswer::Data(
        {Byte(datasheet_->PackPage(), 0), Byte(datasheet_->PackPage(), 1)});
  }
  // Failures made while no limit is set do not count against one set later.
  if (limit != 0) ++failed_auths_;
  return Refuse(kNakInvalidArgument);
}

TagAnswer TagModel::ReadCounter(ByteView frame) {
  int index = frame[1];
  if (datasheet_->has_ev1_counters) {
    if (index > 2) return Refuse(kNakInvalidArgument);
    return TagAnswer::Data(Le24(ev1_counters_[index]));
  }
  uint8_t access = Access();
  // The NFC counter answers at index 2 only, and only while it is enabled.
  if (index != 2 || !(access & kAccessNfcCounterEnabled) ||
      ((access & kAccessNfcCounterProtected) && !authenticated_)) {
    return Refuse(kNakInvalidArgument);
  }
  return TagAnswer::Data(Le24(nfc_counter_));
}

TagAnswer TagModel::IncrementCounter(ByteView frame) {
  int index = frame[1];
  uint32_t add = frame[2] | (frame[3] << 8) | (frame[4] << 16);
  // The index test must come first to keep the array access in range. Both operands are at most
  // FFFFFF, so the 32-bit sum cannot wrap.
  if (index > 2 || ev1_counters_[index] + add > kMax24Bit) {
    return Refuse(kNakInvalidArgument);
  }
  ev1_counters_[index] += add;
  return TagAnswer::Acked();
}

// Adds one for the first successful READ or FAST_READ after an Activate. While the counter is
// disabled the session is not marked, so enabling it midway lets the next read count.
void TagModel::CountNfcRead() {
  if (!datasheet_->has_nfc_counter || counted_this_session_) return;
  if (!(Access() & kAccessNfcCounterEnabled)) return;
  counted_this_session_ = true;
  // Stays at FFFFFF instead of wrapping to 0.
  if (nfc_counter_ < kMax24Bit) ++nfc_counter_;
}

}  // namespace ostrel::emulator
