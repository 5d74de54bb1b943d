#include "nfc/tags/ndef_tag.h"

#include <algorithm>

#include "nfc/core/debug.h"

namespace ostrel::nfc {
namespace {

constexpr int kDataStart = 16;  // byte offset of page 4
constexpr uint8_t kRead = 0x30;
constexpr uint8_t kWrite = 0xA2;
constexpr uint8_t kAck = 0x0A;

enum Tlv : uint8_t {
  kNullTlv = 0x00,
  kLockControlTlv = 0x01,
  kMemoryControlTlv = 0x02,
  kNdefTlv = 0x03,
  kProprietaryTlv = 0xFD,
  kTerminatorTlv = 0xFE,
};

// Messages this long and longer use the three-byte length field.
constexpr int kLongLength = 255;

int LengthFieldSize(int length) { return length >= kLongLength ? 3 : 1; }

}  // namespace

NdefTagImpl::NdefTagImpl(std::shared_ptr<NfcTarget> target)
    : target_(std::move(target)) {}

Status NdefTagImpl::Init() {
  if (Status connected = target_->Connect(); !connected) return connected;
  auto message = ReadAndCache();
  target_->Disconnect();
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

Result<Bytes> NdefTagImpl::ReadPages(int page) {
  if (page < 0 || page > 0xFF) {
    return Fail("Page {} is beyond the tag's address range", page);
  }
  auto answer = target_->Transmit(Bytes{kRead, static_cast<uint8_t>(page)});
  if (!answer) return Fail(answer.error());
  if (answer->size() < 16) {
    return Fail("READ of page {} answered {} bytes instead of 16", page,
                answer->size());
  }
  answer->resize(16);
  return answer;
}

Status NdefTagImpl::WritePage(int page, ByteView four_bytes) {
  if (page < 0 || page > 0xFF) {
    return Fail("Page {} is beyond the tag's address range", page);
  }
  Bytes command{kWrite, static_cast<uint8_t>(page)};
  command.insert(command.end(), four_bytes.begin(), four_bytes.end());
  auto answer = target_->Transmit(command);
  if (!answer) return Fail(answer.error());
  // A tag acknowledges with the 4-bit ACK; anything else in a one-byte
  // answer is a NAK (a locked or missing page).
  if (answer->size() == 1 && ((*answer)[0] & 0x0F) != kAck) {
    return Fail("WRITE of page {} refused with NAK {:02x}", page, (*answer)[0]);
  }
  return Ok();
}

Result<Bytes> NdefTagImpl::ReadMemoryBytes(int offset, int count) {
  const int shift = offset % 4;
  const int reads = (shift + count + 15) / 16;
  Bytes gathered;
  gathered.reserve(static_cast<size_t>(reads) * 16);
  for (int i = 0; i < reads; ++i) {
    auto pages = ReadPages(offset / 4 + i * 4);
    if (!pages) return Fail(pages.error().Wrap("Target transmit error. {}"));
    gathered.insert(gathered.end(), pages->begin(), pages->end());
  }
  return Bytes(gathered.begin() + shift, gathered.begin() + shift + count);
}

Status NdefTagImpl::WriteMemoryBytes(int offset, ByteView data) {
  const int end = offset + static_cast<int>(data.size());
  Bytes start_bytes;
  Bytes end_bytes;
  if (offset % 4 != 0) {
    auto read = ReadMemoryBytes(offset - offset % 4, offset % 4);
    if (!read) return Fail(read.error().Wrap("Memory bytes read error. {}"));
    start_bytes = std::move(*read);
  }
  if (end % 4 != 0) {
    auto read = ReadMemoryBytes(end, 4 - end % 4);
    if (!read) return Fail(read.error().Wrap("Memory bytes read error. {}"));
    end_bytes = std::move(*read);
  }
  Bytes all = start_bytes;
  all.insert(all.end(), data.begin(), data.end());
  all.insert(all.end(), end_bytes.begin(), end_bytes.end());
  const int first_page = offset / 4;
  const int last_page = first_page + static_cast<int>(all.size()) / 4 - 1;
  DebugPrint("Write operation start bytes {}\n", HexSpaced(start_bytes));
  DebugPrint("Write operation data: {}\n", HexSpaced(data));
  DebugPrint("Write operation endBytes: {}\n", HexSpaced(end_bytes));
  DebugPrint("Write from page: {} to page {} bytes {}\n", first_page, last_page,
             HexSpaced(all));
  for (size_t i = 0; i < all.size(); i += 4) {
    Status written = WritePage(first_page + static_cast<int>(i / 4),
                               ByteView(all).subspan(i, 4));
    if (!written) {
      return Fail(written.error().Wrap("Target transmit error. {}"));
    }
  }
  return Ok();
}

Result<NdefTagState> NdefTagImpl::Detect() {
  auto cc_page = ReadPages(3);
  if (!cc_page) {
    return Fail(cc_page.error().Wrap(
        "Could not read capability container. Target transmit error. {}"));
  }
  CapabilityContainer cc;
  if (Status decoded = cc.Unmarshal(ByteView(*cc_page).first(4)); !decoded) {
    return Fail(
        decoded.error().Wrap("Capability container unmarshal error. {}"));
  }
  if (cc.major_mapping_version > kMajorVersion) {
    return Fail("Found unsupported mapping version");
  }
  if (!cc.readable) return Fail("NDEF is marked as not readable");

  const int end = kDataStart + cc.memory_size;
  int offset = kDataStart;
  while (offset < end) {
    auto bytes = ReadMemoryBytes(offset, 16);
    if (!bytes) return Fail(bytes.error().Wrap("Memory bytes read error. {}"));
    const Bytes& b = *bytes;
    int next = offset + 16;  // where the scan goes on after these bytes
    for (int i = 0; i < 16; ++i) {
      const uint8_t type = b[static_cast<size_t>(i)];
      if (type == kNullTlv) continue;
      if (type == kTerminatorTlv) return Fail("No NDEF TLV found");
      if (type != kLockControlTlv && type != kMemoryControlTlv &&
          type != kNdefTlv && type != kProprietaryTlv) {
        return Fail("Unknown tlv {} at offset {}", type, offset);
      }
      // The length field lies beyond these bytes: read again from the TLV.
      if (i + 1 >= 16) {
        next = offset + i;
        break;
      }
      int length = b[static_cast<size_t>(i) + 1];
      int header = 2;
      const bool long_form_allowed =
          type == kNdefTlv || type == kProprietaryTlv;
      if (long_form_allowed && length == 0xFF) {
        if (i + 3 >= 16) {
          next = offset + i;
          break;
        }
        length =
            b[static_cast<size_t>(i) + 2] << 8 | b[static_cast<size_t>(i) + 3];
        header = 4;
      }
      if (type == kNdefTlv) {
        NdefTagState state;
        state.memory_capacity = cc.memory_size;
        state.ndef_tlv_offset = offset + i;
        state.ndef_tlv_length = length;
        state.ndef_write_enabled = cc.writeable;
        return state;
      }
      next = offset + i + header + length;
      break;
    }
    offset = next;
  }
  return Fail("No NDEF TLV found");
}

Result<ndef::Message> NdefTagImpl::ReadAndCache() {
  auto state = Detect();
  if (!state) return Fail(state.error().Wrap("NDEF detection error. {}"));
  ndef::Message message;
  if (state->ndef_tlv_length == 0) {
    message = ndef::NewEmptyMessage();
  } else {
    DebugPrint("NDEF tlv offset {} \n", state->ndef_tlv_offset);
    DebugPrint("NDEF tlv length {} \n", state->ndef_tlv_length);
    const int start =
        state->ndef_tlv_offset + 1 + LengthFieldSize(state->ndef_tlv_length);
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
  std::lock_guard lock(mutex_);
  state_ = *state;
  message_ = message;
  return message;
}

Result<ndef::Message> NdefTagImpl::ReadNdefMessage() { return ReadAndCache(); }

Status NdefTagImpl::WriteNdefMessage(const ndef::Message& message) {
  if (auto read = ReadAndCache(); !read) {
    return Fail(read.error().Wrap("NDEF message read error. {}"));
  }
  const NdefTagState state = State();
  if (!state.ndef_write_enabled) return Fail("Tag is read only");
  auto encoded = ndef::EncodeMessage(message);
  if (!encoded) {
    return Fail(
        encoded.error().Wrap("NDEF message marshal to bytes error. {}"));
  }
  const int length = static_cast<int>(encoded->size());
  const int field = LengthFieldSize(length);
  const int limit =
      state.memory_capacity - state.ndef_tlv_offset + 14 - (field - 1);
  if (length > limit)
    return Fail("Message is too large. Max size is {}", limit);

  const int length_offset = state.ndef_tlv_offset + 1;
  if (Status s = WriteMemoryBytes(length_offset, Bytes{0x00}); !s) {
    return Fail(s.error().Wrap(
        "Could not set TLV length to 0. Memory bytes write error. {}"));
  }
  DebugPrint("Send bytes to write: {}\n", HexSpaced(*encoded));
  const int message_offset = length_offset + field;
  if (Status s = WriteMemoryBytes(message_offset, *encoded); !s) {
    return Fail(s.error().Wrap(
        "Could not write NDEF message. Memory bytes write error. {}"));
  }
  const int message_end = message_offset + length;
  if (message_end < state.memory_capacity + kDataStart) {
    if (Status s = WriteMemoryBytes(message_end, Bytes{kTerminatorTlv}); !s) {
      return Fail(s.error().Wrap(
          "Could not write terminator TLV. Memory bytes write error. {}"));
    }
  }
  Bytes length_field = field == 1
                           ? Bytes{static_cast<uint8_t>(length)}
                           : Bytes{0xFF, static_cast<uint8_t>(length >> 8),
                                   static_cast<uint8_t>(length & 0xFF)};
  DebugPrint("Write length field: {}\n", HexSpaced(length_field));
  if (Status s = WriteMemoryBytes(length_offset, length_field); !s) {
    return Fail(s.error().Wrap(
        "Could not write message length. Memory bytes write error. {}"));
  }
  std::lock_guard lock(mutex_);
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
  if (!state->ndef_write_enabled) return Fail("Tag is read only");
  if (Status s = WriteMemoryBytes(state->ndef_tlv_offset + 1,
                                  Bytes{0x00, kTerminatorTlv});
      !s) {
    return Fail(s.error().Wrap(
        "Could not set TLV length to 0. Memory bytes write error. {}"));
  }
  return Ok();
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
  if (Status s = WriteMemoryBytes(15, Bytes{0x0F}); !s) {
    return Fail(s.error().Wrap(
        "Could not write access byte of CC. Memory bytes write error. {}"));
  }
  if (Status s = WriteMemoryBytes(10, Bytes{0xFF, 0xFF}); !s) {
    return Fail(s.error().Wrap(
        "Could not write static lock byte. Memory bytes write error. {}"));
  }
  // The dynamic lock page of the products with these data area sizes.
  Bytes dynamic_lock;
  switch (state->memory_capacity) {
    case 144:  // NTAG213, NTAG203
      dynamic_lock = {kWrite, 0x28, 0xFF, 0x0F, 0x00, 0xBD};
      break;
    case 496:  // NTAG215
      dynamic_lock = {kWrite, 0x82, 0xFF, 0x00, 0x00, 0xBD};
      break;
    case 872:  // NTAG216
      dynamic_lock = {kWrite, 0xE2, 0xFF, 0x3F, 0x00, 0xBD};
      break;
    default:
      return Ok();
  }
  if (auto answer = target_->Transmit(dynamic_lock); !answer) {
    return Fail(answer.error().Wrap(
        "Could not write to dynamic lock bytes. Target transmit error. {}"));
  }
  return Ok();
}

Result<std::shared_ptr<NdefTagImpl>> NewNdefTag(
    std::shared_ptr<NfcTarget> target) {
  auto tag = std::make_shared<NdefTagImpl>(std::move(target));
  if (Status init = tag->Init(); !init) return Fail(init.error());
  return tag;
}

std::shared_ptr<NdefTag> GetNdef(const Tag& tag) {
  std::any tech = tag.GetTech(kNdefTech);
  if (auto* ndef_tag = std::any_cast<std::shared_ptr<NdefTag>>(&tech)) {
    return *ndef_tag;
  }
  return nullptr;
}

}  // namespace ostrel::nfc
