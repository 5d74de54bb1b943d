/*
 * Finds, reads, writes and locks the NDEF message in a Type 2 tag's memory. Reads, writes, Format
 * and Protect each start with Detect, which decodes the capability container and walks the TLVs to
 * the NDEF one, so they work from what the tag says now. Byte offsets become 4-byte pages in
 * ReadMemoryBytes and PlanWrite. The mutex guards only the cached state and message and is not
 * held during tag traffic. Init connects and disconnects by itself; the other operations make no
 * connection of their own.
 */
#include "nfc/tags/ndef_tag.h"

#include <algorithm>
#include <string>

#include "nfc/core/debug.h"
#include "nfc/tags/product_tag.h"

namespace ostrel::nfc {
namespace {

constexpr int kDataStart = 16;  // byte offset of page 4
constexpr int kPageSize = 4;
constexpr int kLastPage = 0xFF;  // page numbers are 8-bit
// Detection scans the data area in windows of this many bytes.
constexpr int kScanWindow = 16;

// Lock control, memory control and proprietary TLVs are stepped over by their length. Null is a
// single byte with no length field, and the terminator ends the search.
enum Tlv : uint8_t {
  kNullTlv = 0x00,
  kLockControlTlv = 0x01,
  kMemoryControlTlv = 0x02,
  kNdefTlv = 0x03,
  kProprietaryTlv = 0xFD,
  kTerminatorTlv = 0xFE,
};

// Messages this long and longer use the three-byte length field.
constexpr size_t kLongLength = 255;
constexpr uint8_t kLongLengthMark = 0xFF;

// The dynamic lock page WRITE of the products with these data area sizes.
struct DynamicLock {
  int memory_capacity;
  uint8_t page;
  std::array<uint8_t, 4> bytes;
};
// Protect picks the entry by the data area size from the capability container: a size byte of 0x12
// gives 144, 0x3E gives 496 and 0x6D gives 872. The match must be exact, as the lock page differs
// between products.
constexpr DynamicLock kDynamicLocks[] = {
    {144, 0x28, {0xFF, 0x0F, 0x00, 0xBD}},  // NTAG213 (NTAG203 alike)
    {496, 0x82, {0xFF, 0x00, 0x00, 0xBD}},  // NTAG215
    {872, 0xE2, {0xFF, 0x3F, 0x00, 0xBD}},  // NTAG216
};

// What a failure of each step of a write says first.
constexpr std::string_view kLengthZeroStage =
    "Could not set TLV length to 0. Memory bytes write error. ";
constexpr std::string_view kMessageStage =
    "Could not write NDEF message. Memory bytes write error. ";
constexpr std::string_view kTerminatorStage =
    "Could not write terminator TLV. Memory bytes write error. ";
constexpr std::string_view kLengthStage =
    "Could not write message length. Memory bytes write error. ";
constexpr std::string_view kAccessByteStage =
    "Could not write access byte of CC. Memory bytes write error. ";
constexpr std::string_view kStaticLockStage =
    "Could not write static lock byte. Memory bytes write error. ";

Error Prefixed(std::string_view prefix, const Error& error) {
  return Error(std::string(prefix) + error.message());
}

// A target that already is a Type 2 tag is used as it is, so its page cache is shared. Any other
// is wrapped as a tag of unknown product and vendor.
std::shared_ptr<Type2Tag> Type2Of(std::shared_ptr<NfcTarget> target) {
  if (auto type2 = std::dynamic_pointer_cast<Type2Tag>(target)) return type2;
  return std::make_shared<Type2TagImpl>(std::make_shared<ProductTagImpl>(
      std::move(target), ProductType::kUnknownProduct,
      VendorType::kUnknownVendor));
}

}  // namespace

NdefTagImpl::NdefTagImpl(std::shared_ptr<NfcTarget> target)
    : tag_(Type2Of(std::move(target))) {}

Status NdefTagImpl::Init() {
  if (Status connected = tag_->Connect(); !connected) return connected;
  auto message = ReadAndCache();
  // Disconnects before looking at the result, so a failed read does not leave the tag connected.
  tag_->Disconnect();
  if (!message) return Fail(message.error());
  return Ok();
}

ndef::Message NdefTagImpl::GetCachedNdefMessage() const {
  std::lock_guard lock(mutex_);
  return message_;
}

bool NdefTagImpl::IsReadOnly() const {
  std::lock_guard lock(mutex_);
  return !state_.ndef_write_enabled;
}

NdefTagState NdefTagImpl::State() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// Reads whole pages and cuts out the bytes asked for. Offset 18 with count 5 covers bytes 18 to
// 22, so pages 4 and 5 are read and the result starts at shift 2 of their 8 bytes.
Result<Bytes> NdefTagImpl::ReadMemoryBytes(int offset, int count) {
  if (count <= 0) return Bytes{};
  const int first = offset / kPageSize;
  const int last = (offset + count - 1) / kPageSize;
  // Checked before the casts below, which would otherwise wrap page 256 round to page 0.
  if (last > kLastPage) {
    return Fail(
        "Target transmit error. Page {} is beyond the tag's address range",
        last);
  }
  auto pages =
      tag_->ReadPages(static_cast<uint8_t>(first), static_cast<uint8_t>(last));
  if (!pages) return Fail(pages.error().Wrap("Target transmit error. {}"));
  const auto shift = static_cast<long>(offset % kPageSize);
  return Bytes(pages->begin() + shift, pages->begin() + shift + count);
}

// Works out every page write in advance without writing anything, so a failed read or a page out
// of range leaves the tag untouched. Five bytes at offset 17 end before 22 and touch pages 4 and
// 5; both are covered partly, so bytes 16, 22 and 23 are read from the tag and written back. The
// stage callback names the step that a failure on that page is reported as.
template <typename Stage>
Result<std::vector<NdefTagImpl::PageWrite>> NdefTagImpl::PlanWrite(
    int offset, ByteView data, const Stage& stage) {
  std::vector<PageWrite> writes;
  if (data.empty()) return writes;
  const int end = offset + static_cast<int>(data.size());
  const int first = offset / kPageSize;
  const int last = (end - 1) / kPageSize;
  for (int page = first; page <= last; ++page) {
    PageWrite write{page, {}, stage(page)};
    if (page > kLastPage) {
      return Fail(Prefixed(
          write.stage,
          Error(fmt::format("Target transmit error. Page {} is beyond the "
                            "tag's address range",
                            page))));
    }
    const int page_start = page * kPageSize;
    // Only a page that the data covers partly needs its other bytes.
    if (page_start < offset || page_start + kPageSize > end) {
      auto current = ReadMemoryBytes(page_start, kPageSize);
      if (!current) {
        return Fail(Prefixed(
            write.stage, current.error().Wrap("Memory bytes read error. {}")));
      }
      std::copy(current->begin(), current->end(), write.bytes.begin());
    }
    for (int i = 0; i < kPageSize; ++i) {
      const int at = page_start + i;
      if (at >= offset && at < end) {
        write.bytes[static_cast<size_t>(i)] =
            data[static_cast<size_t>(at - offset)];
      }
    }
    writes.push_back(write);
  }
  return writes;
}

// Writes in the order of the list, which WriteNdefMessage depends on, and stops at the first
// failure. Pages written before it stay written.
Status NdefTagImpl::WritePages(const std::vector<PageWrite>& writes) {
  for (const PageWrite& write : writes) {
    DebugPrint("Write page {}: {}\n", write.page, HexSpaced(write.bytes));
    auto written = tag_->Write(static_cast<uint8_t>(write.page), write.bytes);
    if (!written) {
      return Fail(Prefixed(write.stage,
                           written.error().Wrap("Target transmit error. {}")));
    }
  }
  return Ok();
}

Status NdefTagImpl::WriteMemoryBytes(int offset, ByteView data,
                                     std::string_view stage) {
  auto writes = PlanWrite(offset, data, [stage](int) { return stage; });
  if (!writes) return Fail(writes.error());
  return WritePages(*writes);
}

Result<int> NdefTagImpl::ReadByte(int at) {
  auto byte = ReadMemoryBytes(at, 1);
  if (!byte) return Fail(byte.error().Wrap("Memory bytes read error. {}"));
  return (*byte)[0];
}

Result<CapabilityContainer> NdefTagImpl::ReadCapabilityContainer() {
  // Bytes 12 to 15 are page 3.
  auto cc_bytes = ReadMemoryBytes(12, 4);
  if (!cc_bytes) {
    return Fail(
        Prefixed("Could not read capability container. ", cc_bytes.error()));
  }
  CapabilityContainer cc;
  if (Status decoded = cc.Unmarshal(*cc_bytes); !decoded) {
    return Fail(
        decoded.error().Wrap("Capability container unmarshal error. {}"));
  }
  // Only a higher major version is refused; a newer minor version is still read.
  if (cc.major_mapping_version > kMajorVersion) {
    return Fail("Found unsupported mapping version");
  }
  if (!cc.readable) return Fail("NDEF is marked as not readable");
  return cc;
}

// Gives no header, which is not an error, when the length field crosses window_end. With a window
// ending at 32, a TLV at 31 has its length at 32, so the caller starts the next window at 31.
Result<std::optional<NdefTagImpl::TlvHeader>> NdefTagImpl::ReadTlvHeader(
    int at, int type, int window_end) {
  if (at + 1 >= window_end) return std::optional<TlvHeader>();
  auto length = ReadByte(at + 1);
  if (!length) return Fail(length.error());
  TlvHeader tlv{at, *length, 2};
  // Only these two types may use the long form. For a lock or memory control TLV, FF is simply a
  // length of 255.
  const bool long_form_allowed = type == kNdefTlv || type == kProprietaryTlv;
  if (long_form_allowed && *length == kLongLengthMark) {
    if (at + 3 >= window_end) return std::optional<TlvHeader>();
    auto high = ReadByte(at + 2);
    if (!high) return Fail(high.error());
    auto low = ReadByte(at + 3);
    if (!low) return Fail(low.error());
    tlv.length = *high << 8 | *low;
    tlv.header = 4;
  }
  return tlv;
}

// Looks at the first TLV that is not null and returns either the NDEF header or the offset to go
// on from.
Result<NdefTagImpl::WindowScan> NdefTagImpl::ScanWindow(int window) {
  const int window_end = window + kScanWindow;
  for (int at = window; at < window_end; ++at) {
    auto type = ReadByte(at);
    if (!type) return Fail(type.error());
    if (*type == kNullTlv) continue;
    if (*type == kTerminatorTlv) return Fail("No NDEF TLV found");
    if (*type != kLockControlTlv && *type != kMemoryControlTlv &&
        *type != kNdefTlv && *type != kProprietaryTlv) {
      return Fail("Unknown tlv {} at offset {}", *type, window);
    }
    auto tlv = ReadTlvHeader(at, *type, window_end);
    // This always moves forward: a TLV at the window's first byte has room for the longest header,
    // 4 of 16 bytes, so at is greater than window here.
    if (!tlv) return Fail(tlv.error());
    // The length field lies beyond these bytes: go on from the TLV.
    if (!*tlv) return WindowScan{std::nullopt, at};
    if (*type == kNdefTlv) return WindowScan{**tlv, at};
    // Steps over header and value. A lock control TLV at 16 with length 3 leads to 16 + 2 + 3 =
    // 21.
    return WindowScan{std::nullopt, at + (*tlv)->header + (*tlv)->length};
  }
  return WindowScan{std::nullopt, window_end};
}

Result<NdefTagImpl::TlvHeader> NdefTagImpl::FindNdefTlv(int end) {
  // The scan walks kScanWindow bytes at a time, as if each were one read;
  // the bytes come from the page cache, so only pages never seen are read.
  int offset = kDataStart;
  while (offset < end) {
    auto scan = ScanWindow(offset);
    if (!scan) return Fail(scan.error());
    if (scan->ndef) return *scan->ndef;
    // A corrupt length may lead past the end; the loop then stops and the search fails as if there
    // were no NDEF TLV.
    offset = scan->next;
  }
  return Fail("No NDEF TLV found");
}

Result<NdefTagState> NdefTagImpl::Detect() {
  auto cc = ReadCapabilityContainer();
  if (!cc) return Fail(cc.error());
  // The end is exclusive: 144 bytes of data area end at offset 160.
  auto tlv = FindNdefTlv(kDataStart + cc->memory_size);
  if (!tlv) return Fail(tlv.error());
  NdefTagState state;
  state.memory_capacity = cc->memory_size;
  state.ndef_tlv_offset = tlv->offset;
  state.ndef_tlv_length = tlv->length;
  state.ndef_tlv_header = tlv->header;
  state.ndef_write_enabled = cc->writeable;
  return state;
}

Result<ndef::Message> NdefTagImpl::ReadAndCache() {
  auto state = Detect();
  if (!state) return Fail(state.error().Wrap("NDEF detection error. {}"));
  ndef::Message message;
  // A length of 0 is a formatted tag without content. It gives an empty message, and the decoder
  // is not called.
  if (state->ndef_tlv_length == 0) {
    message = ndef::NewEmptyMessage();
  } else {
    DebugPrint("NDEF tlv offset {} \n", state->ndef_tlv_offset);
    DebugPrint("NDEF tlv length {} \n", state->ndef_tlv_length);
    // The message follows the header as detection found it, whichever
    // length form the writer chose.
    const int start = state->ndef_tlv_offset + state->ndef_tlv_header;
    // A length that runs past the data area is corrupt; reading it would
    // only walk off the end of the tag.
    if (start + state->ndef_tlv_length > kDataStart + state->memory_capacity) {
      return Fail(
          "Memory bytes read error. NDEF message of {} bytes at offset {} "
          "runs past the data area of {} bytes",
          state->ndef_tlv_length, start, state->memory_capacity);
    }
    auto bytes = ReadMemoryBytes(start, state->ndef_tlv_length);
    if (!bytes) return Fail(bytes.error().Wrap("Memory bytes read error. {}"));
    DebugPrint("Get ndef bytes: {}\n", HexSpaced(*bytes));
    auto decoded = ndef::DecodeMessage(*bytes);
    if (!decoded) {
      return Fail(
          decoded.error().Wrap("Unmarshal NDEF message bytes error. {}"));
    }
    message = std::move(*decoded);
  }
  // State and message change together and only after everything succeeded, so a failed read keeps
  // the earlier pair.
  std::lock_guard lock(mutex_);
  state_ = *state;
  message_ = message;
  return message;
}

Result<ndef::Message> NdefTagImpl::ReadNdefMessage() { return ReadAndCache(); }

Status NdefTagImpl::WriteNdefMessage(const ndef::Message& message) {
  auto detected = Detect();
  if (!detected) {
    return Fail(detected.error()
                    .Wrap("NDEF detection error. {}")
                    .Wrap("NDEF message read error. {}"));
  }
  NdefTagState state = *detected;
  {
    std::lock_guard lock(mutex_);
    state_ = state;
  }
  if (!state.ndef_write_enabled) return Fail("Tag is read only");
  auto encoded = ndef::EncodeMessage(message);
  if (!encoded) {
    return Fail(
        encoded.error().Wrap("NDEF message marshal to bytes error. {}"));
  }
  const size_t length = encoded->size();
  // The one-byte form ends at 254, because 255 in that byte is the mark of the long form.
  const bool long_form = length >= kLongLength;
  // The message must fit between the TLV's header and the end of the data
  // area.
  const long limit = static_cast<long>(state.memory_capacity) -
                     state.ndef_tlv_offset + 14 - (long_form ? 2 : 0);
  // The 14 is the data start of 16 less the short header of 2. A TLV at 16 in 144 bytes leaves
  // 142; in 496 bytes the long form leaves 496 - 16 + 14 - 2 = 492. A negative limit is tested
  // first, since the cast would turn it into a huge one.
  if (limit < 0 || length > static_cast<size_t>(limit)) {
    return Fail("Message is too large. Max size is {}", limit);
  }

  // From the length field on: length 0, the two bytes of a long length
  // (harmless while the first byte says 0), the message, the terminator.
  const int length_offset = state.ndef_tlv_offset + 1;
  // For five message bytes and a TLV at 16, the body is 00, the message and FE at offsets 17 to
  // 23. Page 4 is written as 03 00 and two message bytes, page 5 as the other three and FE, and
  // last page 4 again with 05 for the 00.
  Bytes body = {0x00};
  if (long_form) {
    body.push_back(static_cast<uint8_t>(length >> 8));
    body.push_back(static_cast<uint8_t>(length & 0xFF));
  }
  const int message_start = length_offset + static_cast<int>(body.size());
  const int message_end = message_start + static_cast<int>(length);
  body.insert(body.end(), encoded->begin(), encoded->end());
  // A message that ends the data area needs no terminator.
  if (message_end < kDataStart + state.memory_capacity) {
    body.push_back(kTerminatorTlv);
  }
  const int first_page = length_offset / kPageSize;
  auto writes = PlanWrite(length_offset, body, [&](int page) {
    // A page that also carries message bytes fails as the length-0 write.
    if (page == first_page) return kLengthZeroStage;
    if (page * kPageSize < message_end) return kMessageStage;
    return kTerminatorStage;
  });
  // Nothing has been written up to this point, so a failure in planning leaves the old message
  // whole.
  if (!writes) return Fail(writes.error());
  // Last, the length itself, in the page that was written first.
  const uint8_t length_byte =
      long_form ? kLongLengthMark : static_cast<uint8_t>(length);
  // A copy of the first planned page with one byte changed, so no page has to be read again. The
  // plan has at least one page because the body starts with the length byte.
  PageWrite length_write = writes->front();
  length_write.bytes[static_cast<size_t>(length_offset % kPageSize)] =
      length_byte;
  length_write.stage = kLengthStage;
  DebugPrint("Send bytes to write: {}\n", HexSpaced(*encoded));
  DebugPrint("Write from page: {} to page {} bytes {}\n", first_page,
             writes->back().page, HexSpaced(body));
  // The length goes last so that a write broken off after the first page leaves a length of 0, an
  // empty message, instead of a length over half-written data. When the length is 0 anyway, the
  // first write has already set it.
  if (length_byte != 0x00) writes->push_back(length_write);
  DebugPrint("Write length field: {}\n",
             long_form ? HexSpaced(Bytes{kLongLengthMark, body[1], body[2]})
                       : HexSpaced(Bytes{length_byte}));
  if (Status written = WritePages(*writes); !written) return written;

  // The cache takes the new message only once the length is on the tag.
  std::lock_guard lock(mutex_);
  state_.ndef_tlv_length = static_cast<int>(length);
  state_.ndef_tlv_header = long_form ? 4 : 2;
  message_ = message;
  return Ok();
}

Status NdefTagImpl::Format() {
  auto state = Detect();
  if (!state) return Fail(state.error());
  {
    std::lock_guard lock(mutex_);
    state_ = *state;
  }
  // Only the length and the byte after it are written, so the old message's other bytes stay in
  // memory, outside any TLV.
  if (!state->ndef_write_enabled) return Fail("Tag is read only");
  // An empty NDEF TLV followed by a terminator.
  return WriteMemoryBytes(state->ndef_tlv_offset + 1,
                          Bytes{0x00, kTerminatorTlv}, kLengthZeroStage);
}

Status NdefTagImpl::Protect() {
  auto state = Detect();
  if (!state) return Fail(state.error());
  {
    std::lock_guard lock(mutex_);
    state_ = *state;
  }
  if (!state->ndef_write_enabled) return Fail("Tag is read only");
  // Read access granted, write access denied.
  if (Status s = WriteMemoryBytes(15, Bytes{0x0F}, kAccessByteStage); !s) {
    return s;
  }
  // Bytes 10 and 11 are the second half of page 2. PlanWrite reads the page and sends its first
  // two bytes back as they were.
  if (Status s = WriteMemoryBytes(10, Bytes{0xFF, 0xFF}, kStaticLockStage);
      !s) {
    return s;
  }
  for (const DynamicLock& lock : kDynamicLocks) {
    if (lock.memory_capacity != state->memory_capacity) continue;
    // A refused lock leaves the tag writeable: that is a failure.
    if (auto written = tag_->Write(lock.page, lock.bytes); !written) {
      return Fail(written.error().Wrap(
          "Could not write to dynamic lock bytes. Target transmit error. {}"));
    }
  }
  return Ok();
}

Result<std::shared_ptr<NdefTagImpl>> NewNdefTag(
    std::shared_ptr<NfcTarget> target) {
  auto tag = std::make_shared<NdefTagImpl>(std::move(target));
  // A tag object is handed out only after its message has been read once, so the cached getters
  // have something to return.
  if (Status init = tag->Init(); !init) return Fail(init.error());
  return tag;
}

std::shared_ptr<NdefTag> GetNdef(const Tag& tag) {
  std::any tech = tag.GetTech(kNdefTech);
  // any_cast needs the exact stored type, so the tag must be attached as a shared_ptr to NdefTag;
  // a pointer to NdefTagImpl would not match and give null.
  if (auto* ndef_tag = std::any_cast<std::shared_ptr<NdefTag>>(&tech)) {
    return *ndef_tag;
  }
  return nullptr;
}

}  // namespace ostrel::nfc
