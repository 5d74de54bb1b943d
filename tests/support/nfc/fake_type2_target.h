// A Type 2 tag in memory for unit tests that need exact control over what
// the tag answers. READ (30) and WRITE (A2) work on a memory image; an NXP
// tag also answers GET_VERSION (60), FAST_READ (3A), READ_SIG (3C) and
// PWD_AUTH (1B). Fixed answers can be set for chosen commands and pages made
// to refuse writes; every command is logged, and a transmit can start failing
// after a number of commands (the tag taken away).
#ifndef OSTREL_TESTS_SUPPORT_NFC_FAKE_TYPE2_TARGET_H_
#define OSTREL_TESTS_SUPPORT_NFC_FAKE_TYPE2_TARGET_H_

#include <algorithm>
#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "nfc/core/target.h"

namespace ostrel::nfc::testing {

// A 20-byte storage-card ATR whose card name (bytes 13-14) is `card_name`.
inline Bytes StorageCardAtr(uint16_t card_name) {
  Bytes atr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
               0x03, 0x06, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x68};
  atr[13] = static_cast<uint8_t>(card_name >> 8);
  atr[14] = static_cast<uint8_t>(card_name & 0xFF);
  return atr;
}

inline const Bytes kNtag213Version = {0x00, 0x04, 0x04, 0x02,
                                      0x01, 0x00, 0x0F, 0x03};

class FakeType2Target : public NfcTarget {
 public:
  // An NXP tag of `pages` pages of zeros; pages 0-2 begin with `uid`. `atr`
  // is the target's kAtrExtra, when given.
  FakeType2Target(int pages, Bytes uid, std::optional<Bytes> atr)
      : memory_(static_cast<size_t>(pages) * 4, 0), uid_(std::move(uid)) {
    if (atr) extras_[kAtrExtra] = *atr;
    for (size_t i = 0; i < uid_.size() && i < 12; ++i) memory_[i] = uid_[i];
  }

  // A plain Type 2 tag of `pages` pages, UID 04 11 22 33 44 55 66: the UID
  // pages, the given CC and then `data` from page 4, zeros after it. It
  // answers READ and WRITE alone, and a READ past the end rolls over to
  // page 0.
  static std::shared_ptr<FakeType2Target> WithData(int pages, Bytes cc,
                                                   Bytes data) {
    auto tag = std::make_shared<FakeType2Target>(
        pages, Bytes{0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, std::nullopt);
    const Bytes head = {0x04, 0x11, 0x22, 0xBB, 0x33, 0x44,
                        0x55, 0x66, 0x77, 0x48, 0x00, 0x00};
    std::copy(head.begin(), head.end(), tag->memory_.begin());
    std::copy(cc.begin(), cc.end(), tag->memory_.begin() + 12);
    std::copy(data.begin(), data.end(), tag->memory_.begin() + 16);
    tag->nxp_commands = false;
    tag->reads_roll_over = true;
    return tag;
  }

  // An NTAG213 in factory state: 45 pages, CC E1 10 12 00, configuration
  // pages 04 00 00 FF / 00 05 00 00 / FF FF FF FF / 00 00 00 00.
  static std::shared_ptr<FakeType2Target> Ntag213(Bytes uid = {0x04, 0x11, 0x22,
                                                               0x33, 0x44, 0x55,
                                                               0x66}) {
    auto tag = std::make_shared<FakeType2Target>(45, std::move(uid),
                                                 StorageCardAtr(0x0003));
    tag->version = kNtag213Version;
    tag->SetPage(3, {0xE1, 0x10, 0x12, 0x00});
    tag->SetPage(4, {0x03, 0x00, 0xFE, 0x00});
    tag->SetPage(40, {0x00, 0x00, 0x00, 0xBD});
    tag->SetPage(41, {0x04, 0x00, 0x00, 0xFF});
    tag->SetPage(42, {0x00, 0x05, 0x00, 0x00});
    tag->SetPage(43, {0xFF, 0xFF, 0xFF, 0xFF});
    return tag;
  }

  void SetPage(int page, Bytes data) {
    std::copy(data.begin(), data.end(), memory_.begin() + page * 4);
  }
  Bytes Page(int page) const {
    return Bytes(memory_.begin() + page * 4, memory_.begin() + page * 4 + 4);
  }
  int pages() const { return static_cast<int>(memory_.size() / 4); }
  const Bytes& memory() const { return memory_; }
  Bytes Slice(size_t offset, size_t count) const {
    return Bytes(memory_.begin() + static_cast<long>(offset),
                 memory_.begin() + static_cast<long>(offset + count));
  }

  Status Connect() override {
    ++connects;
    if (connect_error) return Fail("{}", *connect_error);
    asleep_ = false;
    return Ok();
  }
  void Disconnect() override { ++disconnects; }
  std::shared_ptr<NfcAdapter> GetAdapter() const override { return nullptr; }
  std::any GetExtras(const std::string& key) const override {
    auto it = extras_.find(key);
    return it == extras_.end() ? std::any() : it->second;
  }
  const Bytes& GetUID() const override { return uid_; }

  Result<Bytes> Transmit(ByteView bytes) override {
    Bytes command(bytes.begin(), bytes.end());
    log.push_back(command);
    if (fail_after >= 0 && static_cast<int>(log.size()) > fail_after) {
      return Fail("Card was removed");
    }
    if (asleep_) return Fail("Tag communication timeout");
    Result<Bytes> answer;
    if (auto it = answers.find(command); it != answers.end()) {
      answer = it->second;
    } else {
      answer = Answer(command);
    }
    // A NAK sends a real tag to sleep until it is selected again.
    if (sleep_after_nak && answer && answer->size() == 1 &&
        (*answer)[0] != 0x0A) {
      asleep_ = true;
    }
    return answer;
  }

  // The commands of the log that begin with `code`.
  std::vector<Bytes> Sent(uint8_t code) const {
    std::vector<Bytes> sent;
    for (const auto& command : log) {
      if (!command.empty() && command[0] == code) sent.push_back(command);
    }
    return sent;
  }
  // The WRITE commands of the log, as (page, 4 bytes).
  std::vector<Bytes> Writes() const { return Sent(0xA2); }

  int connects = 0;
  int disconnects = 0;
  std::optional<std::string> connect_error;
  int fail_after = -1;
  bool sleep_after_nak = false;
  std::vector<Bytes> log;
  // Fixed answers by exact command; they win over the memory image.
  std::map<Bytes, Result<Bytes>> answers;
  // Pages whose WRITE is NAKed.
  std::set<size_t> locked;
  // Whether GET_VERSION, FAST_READ, READ_SIG and PWD_AUTH are answered;
  // a plain Type 2 tag NAKs them.
  bool nxp_commands = true;
  // Whether a READ of a page past the end rolls over to page 0 rather than
  // being NAKed.
  bool reads_roll_over = false;
  Bytes version;  // empty: GET_VERSION is NAKed
  Bytes signature = Bytes(32, 0x5A);
  Bytes pack = {0x80, 0x80};

 private:
  static Bytes Nak() { return {0x00}; }

  Bytes Answer(const Bytes& command) {
    const int n = pages();
    if (command.size() == 2 && command[0] == 0x30) {
      if (command[1] >= n && !reads_roll_over) return Nak();
      Bytes answer;
      for (size_t i = 0; i < 16; ++i) {
        answer.push_back(memory_[(command[1] * 4u + i) % memory_.size()]);
      }
      return answer;
    }
    if (command.size() == 6 && command[0] == 0xA2) {
      if (command[1] >= n || locked.contains(command[1])) return Nak();
      std::copy(command.begin() + 2, command.end(),
                memory_.begin() + command[1] * 4);
      return {0x0A};
    }
    if (!nxp_commands) return Nak();
    if (command == Bytes{0x60}) return version.empty() ? Nak() : version;
    if (command.size() == 3 && command[0] == 0x3A) {
      if (command[2] >= n || command[1] > command[2]) return Nak();
      return Bytes(memory_.begin() + command[1] * 4,
                   memory_.begin() + (command[2] + 1) * 4);
    }
    if (command == Bytes{0x3C, 0x00}) return signature;
    if (command.size() == 5 && command[0] == 0x1B) return pack;
    return Nak();
  }

  bool asleep_ = false;
  Bytes memory_;
  Bytes uid_;
  std::map<std::string, std::any> extras_;
};

// The name the NXP product tests know it by.
using FakeNtagTarget = FakeType2Target;

}  // namespace ostrel::nfc::testing

#endif  // OSTREL_TESTS_SUPPORT_NFC_FAKE_TYPE2_TARGET_H_
