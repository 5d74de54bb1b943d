/*
 * Runs one emulated card as a TCP client of vpcd, with a connection thread that dials, serves and
 * redials while the tag is present. Other threads only change state under mu_ and then signal: the
 * condition variable reaches the thread while it waits between connections, the pipe while it is
 * blocked in poll. Each message goes through the reader model under the same mutex, whereas socket
 * and log I/O happen outside it. Start comes before any use of the pipe, and Stop joins the thread
 * before its resources are released.
 */
#include "emulator/vpcd_card.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace ostrel::emulator {
namespace {

constexpr uint8_t kPowerOff = 0;
constexpr uint8_t kPowerOn = 1;
constexpr uint8_t kReset = 2;
constexpr uint8_t kGetAtr = 4;

constexpr auto kFirstRetry = std::chrono::milliseconds(100);
constexpr auto kLongestRetry = std::chrono::milliseconds(1000);

// Returns a descriptor that the caller must close, or -1 after any failure.
int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) !=
      0) {
    close(fd);
    return -1;
  }
  // Turns off Nagle's algorithm, which could hold a small answer back until earlier data is
  // acknowledged.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

// TCP may deliver a message in pieces, so this loops until size bytes have arrived. A closed peer
// (0) and an error both give false; size 0 succeeds without reading.
bool ReadFull(int fd, uint8_t* out, size_t size) {
  while (size > 0) {
    ssize_t n = recv(fd, out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // vpcd sends a message as two writes, length and body. A delayed ACK of
    // the first would hold the second back for up to 40 ms; the kernel turns
    // quick ACKs off again by itself, so this is renewed after every recv.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof(one));
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Length and body go out from one buffer, so the body never waits behind a separately sent length.
// A 258-byte message starts with 01 02; the length field holds at most 65535.
bool SendMessage(int fd, ByteView message) {
  Bytes frame = {static_cast<uint8_t>(message.size() >> 8),
                 static_cast<uint8_t>(message.size())};
  frame.insert(frame.end(), message.begin(), message.end());
  const uint8_t* data = frame.data();
  size_t size = frame.size();
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the process.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The name of a control message that changes the card's power, for the log.
const char* ControlName(ByteView message) {
  if (message.size() != 1) return nullptr;
  switch (message[0]) {
    case kPowerOff:
      return "power off";
    case kPowerOn:
      return "power on";
    case kReset:
      return "reset";
    default:
      return nullptr;
  }
}

}  // namespace

// An empty result means that nothing is sent back, which is also how unknown control bytes and
// zero-length messages end.
Bytes AnswerVpcdMessage(ReaderModel& reader, ByteView message) {
  if (message.size() == 1) {
    switch (message[0]) {
      case kPowerOff:
        reader.PowerOff();
        return {};
      case kPowerOn:
      case kReset:
        reader.PowerOn();
        return {};
      case kGetAtr:
        return reader.Atr();
      default:
        return {};
    }
  }
  if (message.empty()) return {};
  return reader.Transmit(message);
}

// reader_ keeps a pointer to tag_, so tag_ must stay declared before it and must keep its address;
// ReplaceTag therefore assigns into the same object.
VpcdCard::VpcdCard(Options options, TagModel tag, ReaderKind reader_kind)
    : options_(options), tag_(std::move(tag)), reader_(reader_kind, &tag_) {
  reader_.set_refuse_feedback(options_.refuse_feedback);
}

// The thread uses the pipe and the log, so it is joined before they are closed.
VpcdCard::~VpcdCard() {
  Stop();
  if (wake_[0] >= 0) close(wake_[0]);
  if (wake_[1] >= 0) close(wake_[1]);
  if (log_ != nullptr) std::fclose(log_);
}

void VpcdCard::set_card_name(uint16_t card_name) {
  std::lock_guard lock(mu_);
  reader_.set_card_name(card_name);
}

Status VpcdCard::Start(bool present) {
  if (!options_.log_path.empty()) {
    log_ = std::fopen(options_.log_path.c_str(), "ae");
    if (log_ == nullptr) {
      return Fail("Could not open {}: {}", options_.log_path,
                  std::strerror(errno));
    }
  }
  // Non-blocking ends let Serve drain the pipe until it is empty and keep Wake from stalling on a
  // full one.
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    return Fail("Could not make a pipe: {}", std::strerror(errno));
  }
  present_ = present;
  thread_ = std::thread([this] { Run(); });
  return Ok();
}

// A failed write to a full pipe does no harm, because the bytes already there will wake poll.
void VpcdCard::Wake() {
  if (wake_[1] < 0) return;
  uint8_t byte = 1;
  [[maybe_unused]] ssize_t ignored = write(wake_[1], &byte, 1);
}

void VpcdCard::Present() {
  std::lock_guard lock(mu_);
  present_ = true;
  remove_after_ = -1;
  cv_.notify_all();
}

void VpcdCard::Remove() {
  // The wait below must release mu_, since the connection thread needs it to clear connected_.
  std::unique_lock lock(mu_);
  present_ = false;
  remove_after_ = -1;
  cv_.notify_all();
  Wake();
  // The connection thread closes the socket when it sees the wake-up.
  cv_.wait_for(lock, std::chrono::seconds(5), [this] { return !connected_; });
}

void VpcdCard::RemoveAfter(int commands) {
  // Remove locks mu_ itself, so it is called before the lock here is taken.
  if (commands <= 0) {
    Remove();
    return;
  }
  std::lock_guard lock(mu_);
  remove_after_ = commands;
}

Status VpcdCard::ReplaceTag(TagModel tag) {
  std::lock_guard lock(mu_);
  // Both flags count: when a RemoveAfter count runs out, present_ drops while the connection is
  // still open.
  if (present_ || connected_) return Fail("the tag is in the field");
  tag_ = std::move(tag);
  return Ok();
}

Status VpcdCard::Save(const std::string& path) {
  Bytes memory;
  {
    // Only the copy is made under the lock, so slow disk writes don't hold up APDUs.
    std::lock_guard lock(mu_);
    memory = tag_.memory();
  }
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(memory.data()),
              static_cast<std::streamsize>(memory.size()));
    out.close();
    // Checked after close, which flushes the buffer and can be the first point where a full disk
    // shows.
    if (!out) {
      std::remove(temporary.c_str());
      return Fail("could not write {}", temporary);
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    // Taken before std::remove, which may overwrite errno.
    std::string reason = std::strerror(errno);
    std::remove(temporary.c_str());
    return Fail("could not rename {} to {}: {}", temporary, path, reason);
  }
  return Ok();
}

void VpcdCard::Stop() {
  {
    std::lock_guard lock(mu_);
    quit_ = true;
    cv_.notify_all();
  }
  Wake();
  if (thread_.joinable()) thread_.join();
}

bool VpcdCard::WantConnection() {
  std::lock_guard lock(mu_);
  return present_ && !quit_;
}

void VpcdCard::Run() {
  auto retry = kFirstRetry;
  while (true) {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return quit_ || present_; });
      if (quit_) return;
    }
    int fd = ConnectLoopback(options_.port);
    if (fd >= 0) {
      if (options_.verbose) {
        std::fprintf(stderr, "emulator: connected to vpcd port %d\n",
                     options_.port);
      }
      {
        std::lock_guard lock(mu_);
        connected_ = true;
        // A reader's field wakes a tag as it comes in, whether or not the
        // smart-card service has seen it leave and asks for power.
        reader_.PowerOn();
      }
      Serve(fd);
      // Closed before connected_ is cleared, because Remove takes that flag as the sign that the
      // socket is gone.
      close(fd);
      {
        std::lock_guard lock(mu_);
        connected_ = false;
        reader_.PowerOff();
        cv_.notify_all();
      }
      if (options_.verbose) {
        std::fprintf(stderr, "emulator: left vpcd port %d\n", options_.port);
      }
      retry = kFirstRetry;
    }
    // Not up yet, or it went away while the tag stays in the field: try
    // again later, waking early for quit and remove.
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, retry, [this] { return quit_ || !present_; });
    // Failed attempts wait 100, 200, 400, 800 and then 1000 ms; a successful connection starts
    // again at 100.
    if (fd < 0) retry = std::min(retry * 2, kLongestRetry);
  }
}

void VpcdCard::Serve(int fd) {
  while (WantConnection()) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The pipe is emptied, or poll would return at once forever. A byte left from before this
    // connection costs just one extra pass.
    if (fds[1].revents & POLLIN) {
      uint8_t drain[64];
      while (read(wake_[0], drain, sizeof(drain)) > 0) {
      }
      continue;  // the loop condition decides
    }
    // Hang-ups and errors go on to ReadFull, which fails and ends the connection.
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    uint8_t header[2];
    if (!ReadFull(fd, header, 2)) return;
    Bytes message(static_cast<size_t>(header[0] << 8 | header[1]));
    if (!ReadFull(fd, message.data(), message.size())) return;
    const bool apdu = message.size() > 1;
    Bytes answer;
    std::vector<ReaderSignal> signals;
    bool leave = false;  // the last APDU before the tag is taken away
    {
      std::lock_guard lock(mu_);
      // Checked again under the lock, since the tag may have gone after the loop condition was
      // tested; the command then gets no answer.
      if (!present_ || quit_) return;  // removed while the command came in
      answer = AnswerVpcdMessage(reader_, message);
      signals = reader_.TakeSignals();
      // Control messages don't count. After RemoveAfter(2), the first APDU leaves 1 and the second
      // reaches 0, which sets leave.
      if (apdu && remove_after_ > 0 && --remove_after_ == 0) {
        present_ = false;
        remove_after_ = -1;
        leave = true;
      }
    }
    if (options_.verbose && apdu) {
      std::fprintf(stderr, "emulator: > %s\nemulator: < %s\n",
                   HexSpaced(message).c_str(), HexSpaced(answer).c_str());
    }
    if (options_.verbose) {
      for (const ReaderSignal& signal : signals) {
        std::fprintf(stderr, "emulator: = %s\n", signal.Text().c_str());
      }
    }
    if (log_ != nullptr && apdu) {
      std::fprintf(log_, "> %s\n< %s\n", HexSpaced(message).c_str(),
                   HexSpaced(answer).c_str());
      for (const ReaderSignal& signal : signals) {
        std::fprintf(log_, "= %s\n", signal.Text().c_str());
      }
      std::fflush(log_);
    } else if (log_ != nullptr) {
      if (const char* control = ControlName(message)) {
        std::fprintf(log_, "= %s\n", control);
        std::fflush(log_);
      }
    }
    // Sleeps without holding mu_, so other threads can still change the state meanwhile.
    if (apdu && options_.latency.count() > 0) {
      std::this_thread::sleep_for(options_.latency);
    }
    if (!answer.empty() && !SendMessage(fd, answer)) return;
    if (leave) return;  // the card leaves once its answer is on its way
  }
}

}  // namespace ostrel::emulator
