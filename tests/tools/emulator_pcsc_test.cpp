// The emulator seen through a real pcscd and the virtual readers, with plain
// PC/SC calls.
#include <PCSC/reader.h>
#include <PCSC/winscard.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "emulator/tag_signing.h"
#include "nfc/signature/originality_check.h"
#include "tests/support/harness/harness.h"
#include "tests/support/platform/command.h"

namespace ostrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsSupersetOf;

const Bytes kOk = {0x90, 0x00};

// The process id keeps test processes running at the same time from sharing a file.
std::string TempPath(const char* name) {
  return "/tmp/ostrel-emulator-test-" + std::to_string(getpid()) + "-" + name;
}

// Records a failure and returns null instead of ending the test, since a fatal assertion cannot be
// used in a function that returns a value. Callers therefore assert on the pointer before using
// it.
std::unique_ptr<Emulator> LaunchOrDie(EmulatorOptions options) {
  auto emulator = Emulator::Launch(std::move(options));
  EXPECT_TRUE(emulator) << emulator.error().message();
  return emulator ? std::move(*emulator) : nullptr;
}

TEST(EmulatorPcscTest, ListsTheFourVirtualReaders) {
  SCARDCONTEXT context;
  ASSERT_EQ(
      SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context),
      SCARD_S_SUCCESS);
  char names[4096];
  // Goes in as the room in `names` and comes back as the length written.
  DWORD length = sizeof(names);
  ASSERT_EQ(SCardListReaders(context, nullptr, names, &length),
            SCARD_S_SUCCESS);
  std::vector<std::string> readers;
  // The names come as one block, each ended by a NUL and the list by an empty name: "A\0B\0\0"
  // gives A and B.
  for (const char* name = names; *name != '\0'; name += strlen(name) + 1) {
    readers.emplace_back(name);
  }
  SCardReleaseContext(context);
  // A superset, so other readers on the machine do not fail the test.
  EXPECT_THAT(readers,
              IsSupersetOf(
                  {std::string(kAcr122uName), std::string(kAcr1252uName),
                   std::string(kAcr1255uName), std::string(kOtherReaderName)}));
}

TEST(EmulatorPcscTest, Acr122uAnswersUidAndFramedGetVersion) {
  auto emulator = LaunchOrDie({.uid = "04A1B2C3D4E5F6"});
  ASSERT_TRUE(emulator);
  ASSERT_TRUE(WaitForCard(kAcr122uName, true));
  auto card = PcscCard::Connect(kAcr122uName);
  ASSERT_TRUE(card) << card.error().message();

  auto atr = (*card)->Atr();
  ASSERT_TRUE(atr);
  // In a storage-card ATR of 20 bytes, bytes 13 and 14 hold the card name, here 00 03.
  ASSERT_EQ(atr->size(), 20u);
  EXPECT_THAT(Bytes(atr->begin() + 13, atr->begin() + 15),
              ElementsAre(0x00, 0x03));

  // FF CA 00 00 00 is the PC/SC command for the UID; the answer is its 7 bytes and the status 90
  // 00.
  auto uid = (*card)->Transmit(Bytes{0xFF, 0xCA, 0x00, 0x00, 0x00});
  ASSERT_TRUE(uid) << uid.error().message();
  EXPECT_EQ(*uid,
            (Bytes{0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x90, 0x00}));

  auto version = (*card)->Transmit(Acr122Frame(Bytes{0x60}));
  ASSERT_TRUE(version) << version.error().message();
  // Three bytes of reader framing (D5 43 and a zero status), the 8 bytes of the tag's GET_VERSION
  // answer, then 90 00: 13 bytes in all.
  EXPECT_EQ(*version, (Bytes{0xD5, 0x43, 0x00, 0x00, 0x04, 0x04, 0x02, 0x01,
                             0x00, 0x0F, 0x03, 0x90, 0x00}));
}

TEST(EmulatorPcscTest, Acr1255uTransparentExchange) {
  auto emulator =
      LaunchOrDie({.reader = VirtualReader::kAcr1255u, .tag = "ntag216"});
  ASSERT_TRUE(emulator);
  ASSERT_TRUE(WaitForCard(kAcr1255uName, true));
  auto card = PcscCard::Connect(kAcr1255uName);
  ASSERT_TRUE(card) << card.error().message();
  // The PC/SC transparent session has to be set up in this order before the exchange below: open
  // the session (81), turn the field on (84), then switch the protocol (8F).
  for (Bytes session :
       {Bytes{0xFF, 0xC2, 0x00, 0x00, 0x02, 0x81, 0x00},
        Bytes{0xFF, 0xC2, 0x00, 0x00, 0x02, 0x84, 0x00},
        Bytes{0xFF, 0xC2, 0x00, 0x02, 0x04, 0x8F, 0x02, 0x00, 0x03}}) {
    auto answer = (*card)->Transmit(session);
    ASSERT_TRUE(answer);
    // The data object C0 holds three bytes, 00 90 00, for success; the last 90 00 is the status of
    // the APDU itself.
    EXPECT_THAT(*answer, ElementsAre(0xC0, 0x03, 0x00, 0x90, 0x00, 0x90, 0x00));
  }
  auto read = (*card)->Transmit(TransparentExchangeFrame(Bytes{0x30, 0x03}));
  ASSERT_TRUE(read);
  // 14 bytes precede the tag's data, the last of them (index 13) being its length; then come the
  // 16 bytes of a READ and the 2 status bytes, 32 in all.
  ASSERT_EQ(read->size(), 14u + 16 + 2);
  EXPECT_EQ((*read)[13], 16);
  // A READ of page 3 returns pages 3 to 6, so the first four data bytes are page 3, the capability
  // container.
  EXPECT_THAT(Bytes(read->begin() + 14, read->begin() + 18),
              ElementsAre(0xE1, 0x10, 0x6D, 0x00));
}

TEST(EmulatorPcscTest, RemoveAndPresentAgain) {
  auto emulator = LaunchOrDie({.reader = VirtualReader::kAcr1252u,
                               .tag = "ultralight",
                               .absent = true});
  ASSERT_TRUE(emulator);
  // With false the wait is for an empty reader, which shows that the emulator started without
  // presenting its tag.
  ASSERT_TRUE(WaitForCard(kAcr1252uName, false));
  ASSERT_TRUE(emulator->Present());
  ASSERT_TRUE(WaitForCard(kAcr1252uName, true));
  auto card = PcscCard::Connect(kAcr1252uName);
  ASSERT_TRUE(card) << card.error().message();
  ASSERT_TRUE((*card)->Transmit(Bytes{0xFF, 0xCA, 0x00, 0x00, 0x00}));

  // Taken away in the middle of a session: the next command fails.
  ASSERT_TRUE(emulator->Remove());
  EXPECT_FALSE((*card)->Transmit(Bytes{0xFF, 0xB0, 0x00, 0x04, 0x04}));
  EXPECT_TRUE(WaitForCard(kAcr1252uName, false));
  // Gives up the connection to the removed card before a new one is presented; the test then
  // connects afresh instead of reusing the old handle.
  card->reset();

  ASSERT_TRUE(emulator->Present());
  ASSERT_TRUE(WaitForCard(kAcr1252uName, true));
  auto again = PcscCard::Connect(kAcr1252uName);
  ASSERT_TRUE(again) << again.error().message();
  // FF B0 reads 4 bytes from page 4: an empty NDEF message (03 00) and the terminator FE, as the
  // new tag holds no data.
  auto page = (*again)->Transmit(Bytes{0xFF, 0xB0, 0x00, 0x04, 0x04});
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, (Bytes{0x03, 0x00, 0xFE, 0x00, 0x90, 0x00}));
}

TEST(EmulatorPcscTest, SavedImageStartsTheNextEmulator) {
  std::string image = TempPath("ntag213.bin");
  {
    // The block ends the first emulator before the second starts on the same reader. The card is
    // declared after the emulator, so it is released first.
    auto emulator = LaunchOrDie({.reader = VirtualReader::kOther});
    ASSERT_TRUE(emulator);
    ASSERT_TRUE(WaitForCard(kOtherReaderName, true));
    auto card = PcscCard::Connect(kOtherReaderName);
    ASSERT_TRUE(card);
    // A2 06 writes four bytes to page 6. In the answer, 0A after the framing D5 43 00 is the tag's
    // acknowledgement.
    auto written = (*card)->Transmit(
        Acr122Frame(Bytes{0xA2, 0x06, 0xCA, 0xFE, 0xBA, 0xBE}));
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, (Bytes{0xD5, 0x43, 0x00, 0x0A, 0x90, 0x00}));
    ASSERT_TRUE(emulator->Save(image));
  }
  std::ifstream in(image, std::ios::binary);
  Bytes saved((std::istreambuf_iterator<char>(in)), {});
  // The image is the bare tag memory, 45 pages of 4 bytes = 180 bytes, so page 6 starts at offset
  // 6 * 4 = 24.
  ASSERT_EQ(saved.size(), 45u * 4);
  EXPECT_THAT(Bytes(saved.begin() + 24, saved.begin() + 28),
              ElementsAre(0xCA, 0xFE, 0xBA, 0xBE));

  // Without this wait, the later wait for a card could be met by the first emulator's card, still
  // seen by pcscd.
  ASSERT_TRUE(WaitForCard(kOtherReaderName, false));
  auto emulator =
      LaunchOrDie({.reader = VirtualReader::kOther, .image = image});
  ASSERT_TRUE(emulator);
  ASSERT_TRUE(WaitForCard(kOtherReaderName, true));
  auto card = PcscCard::Connect(kOtherReaderName);
  ASSERT_TRUE(card);
  auto page = (*card)->Transmit(Bytes{0xFF, 0xB0, 0x00, 0x06, 0x04});
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, (Bytes{0xCA, 0xFE, 0xBA, 0xBE, 0x90, 0x00}));
  std::remove(image.c_str());
}

TEST(EmulatorPcscTest, LatencyDelaysEveryAnswer) {
  auto emulator = LaunchOrDie({.latency_ms = 300});
  ASSERT_TRUE(emulator);
  ASSERT_TRUE(WaitForCard(kAcr122uName, true));
  auto card = PcscCard::Connect(kAcr122uName);
  ASSERT_TRUE(card) << card.error().message();
  // The clock starts after connecting, so only one exchange is measured. Just the lower bound is
  // checked, as a busy machine may take longer.
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE((*card)->Transmit(Bytes{0xFF, 0xCA, 0x00, 0x00, 0x00}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(300));
}

TEST(EmulatorPcscTest, WaitForCardTimesOutOnAnEmptyReader) {
  // No emulator is started here, so the reader stays empty and the wait has to run its full 200
  // ms; the opposite wait below is met by the same state.
  Status waited = WaitForCard(kAcr1255uName, true, milliseconds(200));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message(),
            "Reader \"ACS ACR1255U-J1 PICC 00 00\" still empty after 200 ms");
  EXPECT_TRUE(WaitForCard(kAcr1255uName, false, milliseconds(200)));
}

TEST(EmulatorPcscTest, EmulatorRejectsBadOptions) {
  // Calls Launch directly, because LaunchOrDie would record the expected error as a test failure.
  // The UID given here is only two bytes long.
  auto emulator = Emulator::Launch({.uid = "0401"});
  ASSERT_FALSE(emulator);
  auto image = Emulator::Launch({.image = "/nonexistent/image.bin"});
  ASSERT_FALSE(image);
}

TEST(EmulatorPcscTest, ReadSigAnswersTheUidSignedWithTheTestKey) {
  // Must be the same UID as the hex text given to the emulator, since the signature is verified
  // over these bytes.
  const Bytes uid = {0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
  auto emulator = LaunchOrDie({.tag = "ntag215", .uid = "04A1B2C3D4E5F6"});
  ASSERT_TRUE(emulator);
  ASSERT_TRUE(WaitForCard(kAcr122uName, true));
  auto card = PcscCard::Connect(kAcr122uName);
  ASSERT_TRUE(card) << card.error().message();
  auto answer = (*card)->Transmit(Acr122Frame(Bytes{0x3C, 0x00}));
  ASSERT_TRUE(answer) << answer.error().message();
  // 3 bytes of framing, a 32-byte signature (two 16-byte numbers on secp128r1) and 2 status bytes:
  // 37. The framing and status are cut off before verifying.
  ASSERT_EQ(answer->size(), 3u + 32 + 2);
  const Bytes signature(answer->begin() + 3, answer->end() - 2);
  const Bytes public_key = *ParseHex(emulator::kTestSigningPublicKey);
  EXPECT_TRUE(nfc::VerifySecp128r1(public_key, uid, signature).value());
  // The card goes before the emulator that serves it, and the reader must then be seen empty, so
  // that the next wait for a card finds the new tag and not this one.
  card->reset();
  emulator.reset();

  // A counterfeit answers what it was given.
  ASSERT_TRUE(WaitForCard(kAcr122uName, false));
  // The 64 hex digits "5" make 32 bytes of 0x55, which the tag must return unchanged though they
  // are no signature of its UID.
  emulator = LaunchOrDie(
      {.tag = "ntag213", .extra_args = {"--signature", std::string(64, '5')}});
  ASSERT_TRUE(emulator);
  ASSERT_TRUE(WaitForCard(kAcr122uName, true));
  card = PcscCard::Connect(kAcr122uName);
  ASSERT_TRUE(card) << card.error().message();
  answer = (*card)->Transmit(Acr122Frame(Bytes{0x3C, 0x00}));
  ASSERT_TRUE(answer);
  EXPECT_EQ(Bytes(answer->begin() + 3, answer->end() - 2), Bytes(32, 0x55));
}

// vpcd carries no control commands: the escape commands of the ACR1252U
// and ACR1255U-J1 reach the emulator only as APDUs, which it answers and
// logs.
TEST(EmulatorPcscTest, LedAndBuzzerCommandsReachTheEmulatorAsApdus) {
  const std::string log = TempPath("feedback.log");
  // Clears a log left under the same name, so that the searches below see only this run's lines.
  std::remove(log.c_str());
  auto emulator = LaunchOrDie(
      {.reader = VirtualReader::kAcr1252u, .extra_args = {"--log", log}});
  ASSERT_TRUE(emulator);
  ASSERT_TRUE(WaitForCard(kAcr1252uName, true));

  SCARDCONTEXT context;
  ASSERT_EQ(
      SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context),
      SCARD_S_SUCCESS);
  SCARDHANDLE handle;
  DWORD protocol;
  ASSERT_EQ(
      SCardConnect(context, kAcr1252uName, SCARD_SHARE_SHARED,
                   SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &handle, &protocol),
      SCARD_S_SUCCESS);
  const Bytes led = {0xE0, 0x00, 0x00, 0x29, 0x01, 0x02};
  uint8_t answer[64];
  DWORD length = sizeof(answer);
  // The direct control call has to fail; the same bytes sent as an APDU further down are answered.
  EXPECT_NE(SCardControl(handle, SCARD_CTL_CODE(3500), led.data(),
                         static_cast<DWORD>(led.size()), answer, sizeof(answer),
                         &length),
            SCARD_S_SUCCESS);
  // Leaves the card powered and unreset, and frees the raw handle before the test connects again
  // through PcscCard.
  SCardDisconnect(handle, SCARD_LEAVE_CARD);
  SCardReleaseContext(context);

  auto card = PcscCard::Connect(kAcr1252uName);
  ASSERT_TRUE(card) << card.error().message();
  auto led_answer = (*card)->Transmit(led);
  ASSERT_TRUE(led_answer) << led_answer.error().message();
  EXPECT_EQ(*led_answer, (Bytes{0xE1, 0x00, 0x00, 0x00, 0x01, 0x02}));
  // The last byte is the duration in units of 10 ms: 0A is 10, which the log shows as 100 ms.
  auto beep = (*card)->Transmit(Bytes{0xE0, 0x00, 0x00, 0x28, 0x01, 0x0A});
  ASSERT_TRUE(beep);
  card->reset();
  // The emulator is still running here, so this relies on its log lines having reached the file by
  // the time the answers arrive.
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // In the log, ">" marks a command, "<" its answer and "=" the effect. The three lines are sought
  // as one piece, which also checks their order and that nothing comes between them.
  EXPECT_NE(
      text.find("> e0 00 00 29 01 02\n< e1 00 00 00 01 02\n= led green\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("= buzzer 1 x 100 ms\n"), std::string::npos) << text;
  std::remove(log.c_str());
}

// ostrel-emulator with `args` until it ends, with no standard input: its
// exit status and what it printed.
std::pair<int, std::string> RunEmulator(const std::string& args) {
  const auto run = platform::testing::RunCommand(
      EmulatorPath() + " " + args,
      {.errors = platform::testing::ErrorOutput::kInOutput, .input = ""});
  return {run.exit_code, run.out};
}

TEST(EmulatorPcscTest, ExitStatusAndHelp) {
  auto [help_exit, help] = RunEmulator("--help");
  EXPECT_EQ(help_exit, 0);
  EXPECT_THAT(help, ::testing::HasSubstr("=acr122u"));
  EXPECT_THAT(help, ::testing::HasSubstr("=ntag213"));
  EXPECT_THAT(help, ::testing::HasSubstr("remove-after N"));
  // A wrong command line exits 2, a failure 1.
  for (const char* usage : {"--tag bogus", "--uid 0401", "--frob"}) {
    // Names the arguments in a failure message, since the assertion is the same for all three.
    SCOPED_TRACE(usage);
    EXPECT_EQ(RunEmulator(usage).first, 2);
  }
  auto [image_exit, image] = RunEmulator("--image /nonexistent/image.bin");
  EXPECT_EQ(image_exit, 1);
  // The reason can be found here because RunEmulator mixes standard error into the output it
  // returns.
  EXPECT_THAT(image, ::testing::HasSubstr("No such file or directory"));
}

}  // namespace
}  // namespace ostrel::test
