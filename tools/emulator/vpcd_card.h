// One emulated card in one vpcd slot: keeps a TCP connection to the vpcd
// port while the tag is in the field and answers vpcd's messages.
//
// vpcd's framing: every message, either way, is a 2-byte big-endian length
// and then the bytes. A 1-byte message from vpcd is a control (0 power off,
// 1 power on, 2 reset, 4 send the ATR, answered with the ATR); a longer one
// is a command APDU, answered with the response APDU. An open connection is
// a card in the slot; closing it takes the card away.
#ifndef OSTREL_TOOLS_EMULATOR_VPCD_CARD_H_
#define OSTREL_TOOLS_EMULATOR_VPCD_CARD_H_

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "emulator/reader_model.h"
#include "nfc/emulator/tag_model.h"

namespace ostrel::emulator {

// Handles one message from vpcd; returns the answer (empty: none).
Bytes AnswerVpcdMessage(ReaderModel& reader, ByteView message);

class VpcdCard {
 public:
  struct Options {
    int port = 35963;
    std::chrono::milliseconds latency{0};
    bool verbose = false;
    // When not empty, every APDU and its answer are appended to this file,
    // "> " and "< " and the bytes in hexadecimal, one line each, and every
    // power off, power on and reset of the card as "= power off", "= power
    // on", "= reset", and what the reader showed or sounded after the APDU
    // that asked for it ("= led green", "= buzzer 1 x 100 ms").
    std::string log_path{};
    // The reader refuses LED and buzzer commands.
    bool refuse_feedback = false;
  };

  VpcdCard(Options options, TagModel tag, ReaderKind reader_kind);
  ~VpcdCard();
  VpcdCard(const VpcdCard&) = delete;
  VpcdCard& operator=(const VpcdCard&) = delete;

  void set_card_name(uint16_t card_name);

  // Starts the connection thread; the tag is in the field when `present`.
  Status Start(bool present);
  // Puts the tag in the field: connects (retrying while vpcd is not up).
  void Present();
  // Takes the tag away: closes the connection before returning.
  void Remove();
  // Takes the tag away once it has answered `commands` more APDUs (at once
  // when 0). Present and Remove cancel it.
  void RemoveAfter(int commands);
  // Writes the tag's memory to `path` (through a temporary file).
  Status Save(const std::string& path);
  // Puts another tag in place of this one, which must be out of the field:
  // a batch of tags through one reader.
  Status ReplaceTag(TagModel tag);
  // Stops the connection thread.
  void Stop();

 private:
  void Run();
  // Serves one connection until it ends or the tag is removed.
  void Serve(int fd);
  void Wake();
  bool WantConnection();

  Options options_;
  std::mutex mu_;
  std::condition_variable cv_;
  TagModel tag_;
  ReaderModel reader_;
  bool present_ = false;
  bool quit_ = false;
  bool connected_ = false;
  int remove_after_ = -1;  // APDUs left before the tag leaves; -1: none
  std::FILE* log_ = nullptr;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace ostrel::emulator

#endif  // OSTREL_TOOLS_EMULATOR_VPCD_CARD_H_
