// A Type 2 tag in memory, for tests that need exact control over what the tag
// answers: READ (30) and WRITE (A2), a log of every command, pages that
// refuse writes, and a transmit that starts failing after a given number of
// commands (the tag taken away).
#ifndef OSTREL_TESTS_NFC_FAKE_TYPE2_TARGET_H_
#define OSTREL_TESTS_NFC_FAKE_TYPE2_TARGET_H_

#include <set>

#include "base/bytes.h"
#include "nfc/core/target.h"

namespace ostrel::nfc::testing {

class FakeType2Target : public NfcTarget {
 public:
  // `memory` is the whole tag, page 0 first; its size is a multiple of 4.
  explicit FakeType2Target(Bytes memory) : memory_(std::move(memory)) {}

  // A tag of `pages` pages: UID pages, the given CC and then `data` from
  // page 4, zeros after it.
  static std::shared_ptr<FakeType2Target> WithData(int pages, Bytes cc,
                                                   Bytes data) {
    Bytes memory(static_cast<size_t>(pages) * 4, 0);
    Bytes head = {0x04, 0x11, 0x22, 0xBB, 0x33, 0x44,
                  0x55, 0x66, 0x77, 0x48, 0x00, 0x00};
    std::copy(head.begin(), head.end(), memory.begin());
    std::copy(cc.begin(), cc.end(), memory.begin() + 12);
    std::copy(data.begin(), data.end(), memory.begin() + 16);
    return std::make_shared<FakeType2Target>(std::move(memory));
  }

  Status Connect() override {
    ++connects;
    return Ok();
  }
  void Disconnect() override { ++disconnects; }
  std::shared_ptr<NfcAdapter> GetAdapter() const override { return nullptr; }
  std::any GetExtras(const std::string&) const override { return {}; }
  const Bytes& GetUID() const override { return uid_; }

  Result<Bytes> Transmit(ByteView command) override {
    log.emplace_back(command.begin(), command.end());
    if (fail_after >= 0 && static_cast<int>(log.size()) > fail_after) {
      return Fail("Card was removed");
    }
    if (command.size() == 2 && command[0] == 0x30) {
      Bytes answer;
      for (size_t i = 0; i < 16; ++i) {
        answer.push_back(memory_[(command[1] * 4u + i) % memory_.size()]);
      }
      return answer;
    }
    if (command.size() == 6 && command[0] == 0xA2) {
      size_t page = command[1];
      if (page * 4 + 4 > memory_.size() || locked.contains(page)) {
        return Bytes{0x00};  // NAK
      }
      std::copy(command.begin() + 2, command.end(),
                memory_.begin() + static_cast<long>(page * 4));
      return Bytes{0x0A};
    }
    return Bytes{0x00};
  }

  // The WRITE commands of the log, as (page, 4 bytes).
  std::vector<Bytes> Writes() const {
    std::vector<Bytes> writes;
    for (const auto& command : log) {
      if (!command.empty() && command[0] == 0xA2) writes.push_back(command);
    }
    return writes;
  }

  // The commands of the log that begin with `code`.
  std::vector<Bytes> Sent(uint8_t code) const {
    std::vector<Bytes> sent;
    for (const auto& command : log) {
      if (!command.empty() && command[0] == code) sent.push_back(command);
    }
    return sent;
  }

  const Bytes& memory() const { return memory_; }
  Bytes Slice(size_t offset, size_t count) const {
    return Bytes(memory_.begin() + static_cast<long>(offset),
                 memory_.begin() + static_cast<long>(offset + count));
  }

  std::vector<Bytes> log;
  std::set<size_t> locked;
  int fail_after = -1;
  int connects = 0;
  int disconnects = 0;

 private:
  Bytes memory_;
  Bytes uid_ = {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
};

}  // namespace ostrel::nfc::testing

#endif  // OSTREL_TESTS_NFC_FAKE_TYPE2_TARGET_H_
