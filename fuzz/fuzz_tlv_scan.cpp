// NDEF detection over a Type 2 tag whose memory is the fuzz input: READ
// (30 p) answers four pages of it, WRITE (A2 p ...) changes it. The TLV scan
// and the message read must never read past what the tag answered. When a
// message is found on a writeable tag, a new message that fits is written and
// must read back as written, from the page cache and from the tag.
#include <algorithm>
#include <any>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "ndef/record.h"
#include "nfc/core/target.h"
#include "nfc/tags/ndef_tag.h"

namespace {

using ostrel::Bytes;
using ostrel::ByteView;
using ostrel::Result;
using ostrel::Status;

// Pages 0 to 255, the whole address range of a READ; the input fills them
// from page 0 on and zeros follow. READ wraps around at the end, as tags do.
class MemoryTarget : public ostrel::nfc::NfcTarget {
 public:
  explicit MemoryTarget(ByteView image) : memory_(256 * 4, 0) {
    std::copy_n(image.begin(), std::min(image.size(), memory_.size()),
                memory_.begin());
  }

  Status Connect() override { return ostrel::Ok(); }
  void Disconnect() override {}
  std::shared_ptr<ostrel::nfc::NfcAdapter> GetAdapter() const override {
    return nullptr;
  }
  std::any GetExtras(const std::string&) const override { return {}; }
  const Bytes& GetUID() const override { return uid_; }

  Result<Bytes> Transmit(ByteView command) override {
    if (command.size() == 2 && command[0] == 0x30) {
      Bytes answer(16);
      for (size_t i = 0; i < answer.size(); ++i) {
        answer[i] = memory_[(command[1] * 4u + i) % memory_.size()];
      }
      return answer;
    }
    if (command.size() == 6 && command[0] == 0xA2) {
      std::copy(command.begin() + 2, command.end(),
                memory_.begin() + command[1] * 4);
      return Bytes{0x0A};
    }
    return Bytes{0x00};  // NAK
  }

 private:
  Bytes memory_;
  Bytes uid_ = {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto target = std::make_shared<MemoryTarget>(ByteView(data, size));
  auto tag = std::make_shared<ostrel::nfc::NdefTagImpl>(target);
  if (!tag->Init()) return 0;
  (void)tag->GetCachedNdefMessage();
  if (tag->IsReadOnly()) return 0;

  // A message whose size the input's last byte chooses, on both sides of the
  // 255-byte boundary of the TLV length field.
  const size_t payload_size = size > 0 ? data[size - 1] * 2u : 0;
  ostrel::ndef::Message message;
  message.records.push_back(ostrel::ndef::NewRecord(
      ostrel::ndef::kTnfMedia, "a/b", "", Bytes(payload_size, 0x5A)));
  if (!tag->WriteNdefMessage(message)) return 0;
  // Read back from the pages this connection has seen, then from the tag
  // itself in a new connection: both must give the message.
  auto cached = tag->ReadNdefMessage();
  if (!cached || *cached != message) __builtin_trap();
  tag->Disconnect();
  if (!tag->Connect()) return 0;
  auto read = tag->ReadNdefMessage();
  if (!read || *read != message) __builtin_trap();
  return 0;
}
