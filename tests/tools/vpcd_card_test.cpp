// VpcdCard against a stand-in for vpcd's listening socket on loopback.
#include "emulator/vpcd_card.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace ostrel::emulator {
namespace {

using ::testing::ElementsAre;

class FakeVpcd {
 public:
  FakeVpcd() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(listener_, 1);
  }
  ~FakeVpcd() {
    if (client_ >= 0) close(client_);
    close(listener_);
  }
  int port() const { return port_; }

  // Waits for the card to connect.
  bool Accept(int timeout_ms = 5000) {
    pollfd fd{listener_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) != 1) return false;
    client_ = accept(listener_, nullptr, nullptr);
    return client_ >= 0;
  }
  void Send(const Bytes& message) {
    Bytes frame = {static_cast<uint8_t>(message.size() >> 8),
                   static_cast<uint8_t>(message.size())};
    frame.insert(frame.end(), message.begin(), message.end());
    ASSERT_EQ(write(client_, frame.data(), frame.size()),
              static_cast<ssize_t>(frame.size()));
  }
  // One answer; empty when the card closed the connection.
  Bytes Receive() {
    uint8_t header[2];
    if (!ReadFull(header, 2)) return {};
    Bytes message(static_cast<size_t>(header[0] << 8 | header[1]));
    if (!ReadFull(message.data(), message.size())) return {};
    return message;
  }
  bool ClosedByCard() {
    uint8_t byte;
    pollfd fd{client_, POLLIN, 0};
    return poll(&fd, 1, 5000) == 1 && read(client_, &byte, 1) == 0;
  }
  void Drop() {
    close(client_);
    client_ = -1;
  }

 private:
  bool ReadFull(uint8_t* out, size_t size) {
    while (size > 0) {
      pollfd fd{client_, POLLIN, 0};
      if (poll(&fd, 1, 5000) != 1) return false;
      ssize_t n = read(client_, out, size);
      if (n <= 0) return false;
      out += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  int listener_ = -1;
  int client_ = -1;
  int port_ = 0;
};

const Bytes kUid = {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

std::unique_ptr<VpcdCard> MakeCard(int port) {
  VpcdCard::Options options;
  options.port = port;
  return std::make_unique<VpcdCard>(
      options, *TagModel::Factory(TagProduct::kNtag213, kUid),
      ReaderKind::kAcr122u);
}

TEST(VpcdCardTest, SpeaksLengthPrefixedMessages) {
  FakeVpcd vpcd;
  auto card = MakeCard(vpcd.port());
  ASSERT_TRUE(card->Start(true));
  ASSERT_TRUE(vpcd.Accept());
  vpcd.Send({0x04});
  EXPECT_EQ(vpcd.Receive(), StorageCardAtr(0x0003));
  vpcd.Send({0x01});  // power on: no answer
  vpcd.Send({0xFF, 0xCA, 0x00, 0x00, 0x00});
  EXPECT_THAT(vpcd.Receive(), ElementsAre(0x04, 0x11, 0x22, 0x33, 0x44, 0x55,
                                          0x66, 0x90, 0x00));
  vpcd.Send({0xFF, 0x00, 0x00, 0x00, 0x03, 0xD4, 0x42, 0x60});
  EXPECT_EQ(vpcd.Receive().size(), 3u + 8 + 2);
}

TEST(VpcdCardTest, RemoveClosesAndPresentConnectsAgain) {
  FakeVpcd vpcd;
  auto card = MakeCard(vpcd.port());
  ASSERT_TRUE(card->Start(false));
  ASSERT_FALSE(vpcd.Accept(300));  // absent: no connection
  card->Present();
  ASSERT_TRUE(vpcd.Accept());
  card->Remove();
  EXPECT_TRUE(vpcd.ClosedByCard());
  vpcd.Drop();
  card->Present();
  ASSERT_TRUE(vpcd.Accept());
  vpcd.Send({0x04});
  EXPECT_EQ(vpcd.Receive().size(), 20u);
}

// The field wakes a tag that comes in: a tag laid back before the service
// has seen it go (and so with no power-on from vpcd) still answers.
TEST(VpcdCardTest, ATagLaidBackAnswersWithoutAPowerOn) {
  FakeVpcd vpcd;
  auto card = MakeCard(vpcd.port());
  ASSERT_TRUE(card->Start(true));
  ASSERT_TRUE(vpcd.Accept());
  card->Remove();
  EXPECT_TRUE(vpcd.ClosedByCard());
  vpcd.Drop();
  card->Present();
  ASSERT_TRUE(vpcd.Accept());
  vpcd.Send({0xFF, 0x00, 0x00, 0x00, 0x03, 0xD4, 0x42, 0x60});  // GET_VERSION
  Bytes answer = vpcd.Receive();
  ASSERT_EQ(answer.size(), 3u + 8 + 2);
  EXPECT_EQ(answer[2], 0x00);  // the tag answered
}

TEST(VpcdCardTest, RemoveAfterCountsApdusOnly) {
  FakeVpcd vpcd;
  auto card = MakeCard(vpcd.port());
  ASSERT_TRUE(card->Start(true));
  ASSERT_TRUE(vpcd.Accept());
  card->RemoveAfter(2);
  const Bytes get_uid = {0xFF, 0xCA, 0x00, 0x00, 0x00};
  vpcd.Send({0x04});  // the ATR: a control message, not an APDU
  EXPECT_EQ(vpcd.Receive().size(), 20u);
  vpcd.Send(get_uid);
  EXPECT_EQ(vpcd.Receive().size(), 9u);
  vpcd.Send(get_uid);  // the second APDU is still answered...
  EXPECT_EQ(vpcd.Receive().size(), 9u);
  EXPECT_TRUE(vpcd.ClosedByCard());  // ...then the tag leaves
  vpcd.Drop();
  ASSERT_FALSE(vpcd.Accept(300));  // and stays away

  // Present cancels a countdown that has not run out.
  card->Present();
  ASSERT_TRUE(vpcd.Accept());
  card->RemoveAfter(1);
  card->Present();
  vpcd.Send(get_uid);
  EXPECT_EQ(vpcd.Receive().size(), 9u);
  vpcd.Send(get_uid);
  EXPECT_EQ(vpcd.Receive().size(), 9u);
}

// The log holds the APDUs with their answers, what the reader showed or
// sounded, and the changes of the card's power, not the other control
// messages.
TEST(VpcdCardTest, LogRecordsApdusAndPowerChanges) {
  FakeVpcd vpcd;
  const std::string path = testing::TempDir() + "vpcd_card_test.log";
  std::remove(path.c_str());
  VpcdCard::Options options;
  options.port = vpcd.port();
  options.log_path = path;
  VpcdCard card(options, *TagModel::Factory(TagProduct::kNtag213, kUid),
                ReaderKind::kAcr122u);
  ASSERT_TRUE(card.Start(true));
  ASSERT_TRUE(vpcd.Accept());
  vpcd.Send({0x01});  // power on
  vpcd.Send({0x04});  // the ATR
  EXPECT_EQ(vpcd.Receive().size(), 20u);
  vpcd.Send({0xFF, 0xCA, 0x00, 0x00, 0x00});
  EXPECT_EQ(vpcd.Receive().size(), 9u);
  vpcd.Send({0xFF, 0x00, 0x40, 0x5D, 0x04, 0x01, 0x01, 0x02, 0x01});
  EXPECT_EQ(vpcd.Receive(), (Bytes{0x90, 0x01}));
  vpcd.Send({0x02});  // reset
  vpcd.Send({0x00});  // power off
  vpcd.Send({0x04});  // an answer shows that all before it was handled
  EXPECT_EQ(vpcd.Receive().size(), 20u);
  card.Stop();
  std::ifstream in(path);
  std::string log((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(log,
            "= power on\n"
            "> ff ca 00 00 00\n"
            "< 04 11 22 33 44 55 66 90 00\n"
            "> ff 00 40 5d 04 01 01 02 01\n"
            "< 90 01\n"
            "= led red\n"
            "= buzzer 2 x 100 ms\n"
            "= reset\n"
            "= power off\n");
  std::remove(path.c_str());
}

TEST(VpcdCardTest, ReconnectsWhenVpcdDropsTheLink) {
  FakeVpcd vpcd;
  auto card = MakeCard(vpcd.port());
  ASSERT_TRUE(card->Start(true));
  ASSERT_TRUE(vpcd.Accept());
  vpcd.Drop();  // pcscd restarted
  ASSERT_TRUE(vpcd.Accept());
  vpcd.Send({0x04});
  EXPECT_EQ(vpcd.Receive().size(), 20u);
}

TEST(VpcdCardTest, SaveWritesTheWholeMemory) {
  FakeVpcd vpcd;
  auto card = MakeCard(vpcd.port());
  std::string path = testing::TempDir() + "vpcd_card_test.bin";
  ASSERT_TRUE(card->Save(path));
  std::ifstream in(path, std::ios::binary);
  Bytes saved((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(saved.size(), 45u * 4);
  EXPECT_THAT(Bytes(saved.begin() + 0x2B * 4, saved.begin() + 0x2C * 4),
              ElementsAre(0xFF, 0xFF, 0xFF, 0xFF));  // PWD as it is stored
  std::remove(path.c_str());
  EXPECT_FALSE(card->Save("/nonexistent/dir/image.bin"));
}

}  // namespace
}  // namespace ostrel::emulator
