/*
 * Runs the ACS and generic PC/SC drivers against a fake PC/SC service that hands out queued
 * answers and logs what it receives, so tests can compare exact bytes and count open handles. An
 * adapter comes from a scan, gets a target, is initialized in one transmit mode, transmits, and is
 * then closed or released. Target and direct mode read the card's UID first and compare it with
 * the adapter's target; control mode talks to the reader alone. In target mode the reader type
 * decides how a tag command is wrapped. Queued answers are used up in order, so they must be
 * queued in the order in which the driver sends its commands.
 */
#include "nfc/pcsc/pcsc_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "nfc/core/adapter.h"
#include "nfc/core/target.h"
#include "tests/nfc/pcsc_fake_api.h"

namespace ostrel::nfc {
namespace {

using ::testing::ElementsAre;
using testing::FakePcscApi;

// SetUp adds the readers in this order and the scans keep it, so some tests pick adapters by
// index: [1] is the ACR1252, and [3] of the generic driver is the virtual reader.
constexpr char kAcr122[] = "ACS ACR122U PICC Interface 00 00";
constexpr char kAcr1252[] = "ACS ACR1252 1S CL Reader PICC 00 00";
constexpr char kAcr1255[] = "ACS ACR1255U-J1 PICC 00 00";
constexpr char kOther[] = "Virtual PCD 00 00";

Bytes Hex(std::string_view text) { return ParseHex(text).value(); }

const Bytes kUid = Hex("04 A1 B2 C3 D4 E5 F6");
const Bytes kAtr =
    Hex("3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 03 00 00 00 00 68");
// These commands share one layout: FF C2 00, a byte for the kind of command (00 session, 02
// protocol switch, and 01 for the exchanges further down), a length, then data objects of tag,
// length and value. 81 00 is thus tag 81 with no value, and 8F 02 00 03 is tag 8F with two bytes.
const Bytes kStartSession = Hex("FF C2 00 00 02 81 00");
const Bytes kRfOn = Hex("FF C2 00 00 02 84 00");
const Bytes kSwitchTypeA = Hex("FF C2 00 02 04 8F 02 00 03");
const Bytes kEndSession = Hex("FF C2 00 00 02 82 00");
// Sent when a card connection is opened, to make sure that the card on the reader is still the
// adapter's target.
const Bytes kGetUid = Hex("FF CA 00 00 00");

// Covers card transmits only, in the order sent. Control commands are kept in a log of their own,
// so they do not show up here.
std::vector<Bytes> SentTo(const FakePcscApi& api, const std::string& reader) {
  std::vector<Bytes> sent;
  for (const auto& t : api.transmits()) {
    if (t.reader == reader) sent.push_back(t.bytes);
  }
  return sent;
}

class PcscDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* reader : {kAcr122, kAcr1252, kAcr1255, kOther}) {
      api_->AddReader(reader);
    }
  }

  // The adapter of `reader` after a scan, with the card's target set as the
  // watch loop would have set it.
  std::shared_ptr<NfcAdapter> AdapterWithCard(PcscDriver& driver,
                                              const std::string& reader) {
    api_->InsertCard(reader, {kUid, kAtr});
    auto adapters = driver.ScanAdapters();
    // An ASSERT macro returns without a value and so cannot be used in a function that returns a
    // pointer; hence the EXPECT here and ADD_FAILURE below.
    EXPECT_TRUE(adapters);
    for (const auto& adapter : *adapters) {
      if (adapter->Name() == reader) {
        // The UID must be that of the inserted card: Initialize compares the two and refuses a
        // mismatch.
        adapter->SetTarget(std::make_shared<Target>(kUid, adapter));
        return adapter;
      }
    }
    ADD_FAILURE() << "no adapter " << reader;
    return nullptr;
  }

  // Every handle the driver took has been given back.
  void ExpectNothingOpen() {
    EXPECT_EQ(api_->open_contexts(), 0u);
    EXPECT_EQ(api_->open_cards(), 0u);
  }

  // Must stay declared before the drivers, since their initializers use it. Both drivers share
  // this one service and see the same readers.
  std::shared_ptr<FakePcscApi> api_ = std::make_shared<FakePcscApi>();
  std::shared_ptr<PcscDriver> acs_ = NewAcsPcscDriver(api_);
  std::shared_ptr<PcscDriver> generic_ = NewGenericPcscDriver(api_);
};

TEST_F(PcscDriverTest, AcsScanMatchesReaderNamePatterns) {
  // Contains "ACR1252" but is the SAM slot and not the contactless one, so it must be left out.
  // The next name has words around "ACR122" and must still match.
  api_->AddReader("Some ACR1252 1S CL Reader SAM 00 00");
  api_->AddReader("Vendor ACR122 other words");
  auto adapters = acs_->ScanAdapters();
  ASSERT_TRUE(adapters) << adapters.error().message();
  std::vector<std::pair<std::string, PcscAdapterType>> found;
  for (const auto& adapter : *adapters) {
    auto data = GetPcscDriverData(*adapter);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->mode, TransmitMode::kNone);
    EXPECT_EQ(adapter->Driver(), "AcsPcscDriver");
    found.emplace_back(adapter->Name(), data->adapter_type);
  }
  EXPECT_THAT(found, ElementsAre(std::pair(kAcr122, PcscAdapterType::kAcr122),
                                 std::pair(kAcr1252, PcscAdapterType::kAcr1252),
                                 std::pair(kAcr1255, PcscAdapterType::kAcr1255),
                                 std::pair("Vendor ACR122 other words",
                                           PcscAdapterType::kAcr122)));
  // The list kept by the driver holds the very same adapter objects as the scan returned, not
  // equal copies: shared pointers compare by address.
  EXPECT_EQ(acs_->GetAdapters(), *adapters);
  ExpectNothingOpen();
}

TEST_F(PcscDriverTest, GenericScanAcceptsEveryReader) {
  auto adapters = generic_->ScanAdapters();
  ASSERT_TRUE(adapters);
  ASSERT_EQ(adapters->size(), 4u);
  EXPECT_EQ((*adapters)[3]->Name(), kOther);
  for (const auto& adapter : *adapters) {
    EXPECT_EQ(GetPcscDriverData(*adapter)->adapter_type,
              PcscAdapterType::kGeneric);
  }
}

TEST_F(PcscDriverTest, RescanKeepsAdaptersAndTheirConnections) {
  auto adapter = AdapterWithCard(*acs_, kAcr1252);
  ASSERT_TRUE(adapter->Initialize(TransmitMode::kTargetMode));
  api_->RemoveReader(kAcr122);
  api_->AddReader("ACS ACR122U PICC Interface 01 00");
  auto adapters = acs_->ScanAdapters().value();
  // Of the three ACS readers one went and one came. The two that stayed keep their objects and the
  // new one is put at the end.
  ASSERT_EQ(adapters.size(), 3u);
  EXPECT_EQ(adapters[0], adapter);  // kept, first, in the former order
  EXPECT_EQ(adapters[2]->Name(), "ACS ACR122U PICC Interface 01 00");
  // The connection made before the rescan is still in use, so a scan in the middle of a card's
  // visit does not cut it off.
  EXPECT_EQ(GetPcscDriverData(*adapters[0])->mode, TransmitMode::kTargetMode);
  adapter->Close();
  ExpectNothingOpen();
}

TEST_F(PcscDriverTest, ScanErrorKeepsTheList) {
  auto before = acs_->ScanAdapters().value();
  api_->SetServiceError("Service not available.");
  auto failed = acs_->ScanAdapters();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Service not available.");
  // The error is reported to the caller, but the adapters of the last good scan stay known.
  EXPECT_EQ(acs_->GetAdapters(), before);
}

TEST_F(PcscDriverTest, Acr122TargetModeFramesInCommunicateThru) {
  auto adapter = AdapterWithCard(*acs_, kAcr122);
  api_->ClearLog();
  ASSERT_TRUE(adapter->Initialize(TransmitMode::kTargetMode));
  // Nothing was queued, so the fake answered with the card's own UID. An ACR122 needs no session
  // commands after that.
  EXPECT_THAT(SentTo(*api_, kAcr122), ElementsAre(kGetUid));
  EXPECT_EQ(api_->connections().back().share_mode, kPcscShareShared);
  EXPECT_EQ(api_->connections().back().protocols, kPcscProtocolAny);

  // The command 30 00 goes out as FF 00 00 00 04 D4 42 30 00, where 04 counts D4 42 and the two
  // command bytes. From the answer the driver strips D5 43, the status byte 00 and the closing 90
  // 00, which leaves 04 A1 B2 C3.
  api_->QueueAnswer(kAcr122, Hex("D5 43 00 04 A1 B2 C3 90 00"));
  EXPECT_EQ(adapter->Transmit(Hex("30 00")).value(), Hex("04 A1 B2 C3"));
  EXPECT_EQ(SentTo(*api_, kAcr122).back(), Hex("FF 00 00 00 04 D4 42 30 00"));

  // Status 00 with no data after it is a success with an empty answer, not an error.
  api_->QueueAnswer(kAcr122, Hex("D5 43 00 90 00"));
  EXPECT_EQ(adapter->Transmit(Hex("A2 04 01 02 03 04")).value(), Bytes());
  // The byte after D5 43 is the status of the exchange: 01 is reported as a timeout, and 27 below
  // as a general communication error.
  api_->QueueAnswer(kAcr122, Hex("D5 43 01 90 00"));
  EXPECT_EQ(adapter->Transmit(Hex("60")).error().message(),
            "Tag communication timeout");
  api_->QueueAnswer(kAcr122, Hex("D5 43 27 90 00"));
  EXPECT_EQ(adapter->Transmit(Hex("60")).error().message(),
            "Tag communication error");
  // Too short to hold the header, a status byte and 90 00, so it must fail and not be read past
  // its end.
  api_->QueueAnswer(kAcr122, Hex("D5 43"));
  EXPECT_FALSE(adapter->Transmit(Hex("60")));
  api_->QueueAnswer(kAcr122, Fail("Transaction failed."));
  EXPECT_EQ(adapter->Transmit(Hex("60")).error().message(),
            "Transaction failed.");

  // No end-of-session command on an ACR122.
  const size_t sent = SentTo(*api_, kAcr122).size();
  adapter->Close();
  EXPECT_EQ(SentTo(*api_, kAcr122).size(), sent);
  EXPECT_EQ(adapter->Transmit(Hex("60")).error().message(),
            "Wrong transmit mode 0");
  ExpectNothingOpen();
}

TEST_F(PcscDriverTest, TransparentReadersRunASession) {
  for (const char* reader : {kAcr1252, kAcr1255}) {
    SCOPED_TRACE(reader);
    auto adapter = AdapterWithCard(*acs_, reader);
    api_->ClearLog();
    ASSERT_TRUE(adapter->Initialize(TransmitMode::kTargetMode));
    // The order matters: the UID check comes first, then the session is started, the field
    // switched on and the protocol set to type A.
    EXPECT_THAT(SentTo(*api_, reader),
                ElementsAre(kGetUid, kStartSession, kRfOn, kSwitchTypeA));

    // C0 03 carries the status, here 00 90 00 for success. The objects 92 and 96 are passed over,
    // and the value of object 97 is the tag's answer, AA BB CC DD. The closing 90 00 belongs to
    // the reader.
    api_->QueueAnswer(
        reader,
        Hex("C0 03 00 90 00 92 01 00 96 02 00 00 97 04 AA BB CC DD 90 00"));
    EXPECT_EQ(adapter->Transmit(Hex("30 00")).value(), Hex("AA BB CC DD"));
    // The length 0B is 11: seven bytes for object 5F 46 (two of tag, one of length, four of value)
    // and four for object 95, which carries the command 30 00.
    EXPECT_EQ(SentTo(*api_, reader).back(),
              Hex("FF C2 00 01 0B 5F 46 04 00 80 00 00 95 02 30 00"));
    // The reader's own 90 00 at the end does not make this a success: the three bytes of the C0
    // object decide, and they are the ones shown in the error.
    api_->QueueAnswer(reader, Hex("C0 03 01 64 01 90 00"));
    EXPECT_EQ(adapter->Transmit(Hex("60")).error().message(),
              "Transceive bytes to tag error code 01 64 01");
    // A status object cut short counts as a failure, with zeros shown for the three missing bytes.
    api_->QueueAnswer(reader, Hex("C0"));
    EXPECT_EQ(adapter->Transmit(Hex("60")).error().message(),
              "Transceive bytes to tag error code 00 00 00");

    // The fixture serves both readers of the loop, so the count is compared with its value before
    // Close.
    const int disconnects = api_->disconnects();
    adapter->Close();
    // The session has to be ended while the card handle is still open, so this is the last command
    // before the disconnect.
    EXPECT_EQ(SentTo(*api_, reader).back(), kEndSession);
    EXPECT_EQ(api_->disconnects(), disconnects + 1);
    EXPECT_EQ(adapter->Transmit(Hex("30 00")).error().message(),
              "Wrong transmit mode 0");
    // Close resets the mode but keeps the reader type found by the scan. The std::string makes the
    // comparison go by text; two char pointers would be compared by address.
    EXPECT_EQ(GetPcscDriverData(*adapter)->adapter_type,
              reader == std::string(kAcr1252) ? PcscAdapterType::kAcr1252
                                              : PcscAdapterType::kAcr1255);
    ExpectNothingOpen();
  }
}

TEST_F(PcscDriverTest, FailedSessionCommandClosesEverything) {
  auto adapter = AdapterWithCard(*acs_, kAcr1255);
  // The three answers go to the UID read, the session start and the command that switches the
  // field on. The third fails, at a point where context, card and session are all open and have to
  // be undone.
  api_->QueueAnswer(kAcr1255, Hex("04 A1 B2 C3 D4 E5 F6 90 00"));
  api_->QueueAnswer(kAcr1255, Hex("C0 03 00 90 00"));
  api_->QueueAnswer(kAcr1255, Hex("C0 03 02 6A 81"));
  auto status = adapter->Initialize(TransmitMode::kTargetMode);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "Transceive bytes to tag error code 02 6a 81");
  EXPECT_EQ(GetPcscDriverData(*adapter)->mode, TransmitMode::kNone);
  ExpectNothingOpen();

  api_->QueueAnswer(kAcr1255, Hex("04 A1 B2 C3 D4 E5 F6 90 00"));
  api_->QueueAnswer(kAcr1255, Fail("Card was reset."));
  EXPECT_EQ(adapter->Initialize(TransmitMode::kTargetMode).error().message(),
            "Card was reset.");
  ExpectNothingOpen();
}

TEST_F(PcscDriverTest, DirectModeSendsBytesUnchangedWithoutSession) {
  auto adapter = AdapterWithCard(*acs_, kAcr1252);
  api_->ClearLog();
  ASSERT_TRUE(adapter->Initialize(TransmitMode::kDirectMode));
  EXPECT_THAT(SentTo(*api_, kAcr1252), ElementsAre(kGetUid));
  // In direct mode the closing 90 00 stays in the answer, whereas target mode strips it.
  api_->QueueAnswer(kAcr1252, Hex("3B 8F 90 00"));
  EXPECT_EQ(adapter->Transmit(Hex("FF CA 01 00 00")).value(),
            Hex("3B 8F 90 00"));
  EXPECT_EQ(SentTo(*api_, kAcr1252).back(), Hex("FF CA 01 00 00"));
  adapter->Close();
  // Direct mode opened no session, so none is ended.
  EXPECT_EQ(SentTo(*api_, kAcr1252).back(), Hex("FF CA 01 00 00"));
  ExpectNothingOpen();
}

TEST_F(PcscDriverTest, ControlModeNeedsNoCard) {
  auto adapters = acs_->ScanAdapters().value();
  auto adapter = adapters[1];  // ACR1252, no card
  ASSERT_TRUE(adapter->Initialize(TransmitMode::kControlMode));
  // Direct sharing without a protocol is what lets the connection open on a reader with no card in
  // it.
  EXPECT_EQ(api_->connections().back().share_mode, kPcscShareDirect);
  EXPECT_EQ(api_->connections().back().protocols, kPcscProtocolNone);
  api_->QueueControlAnswer(Hex("E1 00 00 00 00"));
  EXPECT_EQ(adapter->Transmit(Hex("E0 00 00 18 00")).value(),
            Hex("E1 00 00 00 00"));
  EXPECT_THAT(api_->control_codes(), ElementsAre(kPcscEscapeControlCode));
  EXPECT_EQ(api_->controls().back().bytes, Hex("E0 00 00 18 00"));
  api_->QueueControlAnswer(Fail("Transaction failed."));
  EXPECT_EQ(adapter->Transmit(Hex("E0")).error().message(),
            "Transaction failed.");
  adapter->Close();
  // Control mode sends nothing to a card, not even the UID read.
  EXPECT_TRUE(SentTo(*api_, kAcr1252).empty());
  ExpectNothingOpen();
}

TEST_F(PcscDriverTest, InitializeErrors) {
  auto adapter = AdapterWithCard(*acs_, kAcr122);
  // The cases run in order on one adapter and their changes add up, so their order matters. Once
  // the target is cleared no later case can pass the UID check. After kAcr122 is removed other
  // readers remain, which gives "not found"; only with those gone too does the error become "not
  // detected".
  struct Case {
    std::function<void()> arrange;
    TransmitMode mode;
    const char* error;
  } cases[] = {
      {[&] { api_->FailConnect("Sharing violation."); },
       TransmitMode::kTargetMode,
       "Could not make target mode connection. Sharing violation."},
      {[&] { api_->FailConnect("Sharing violation."); },
       TransmitMode::kControlMode,
       "Could not make direct mode connection. Sharing violation."},
      {[&] { api_->QueueAnswer(kAcr122, Fail("Card was removed.")); },
       TransmitMode::kTargetMode,
       "Could not get target UID. Card was removed."},
      {[&] { api_->QueueAnswer(kAcr122, Hex("90")); },
       TransmitMode::kDirectMode,
       "Could not get target UID. Reader answer too short: 90"},
      {[&] { api_->QueueAnswer(kAcr122, Hex("04 11 22 33 90 00")); },
       TransmitMode::kTargetMode,
       "Target UID mismatch. please, discover target first"},
      {[&] { adapter->SetTarget(nullptr); }, TransmitMode::kDirectMode,
       "Target UID mismatch. please, discover target first"},
      {[] {}, static_cast<TransmitMode>(4), "Wrong connection mode parameter"},
      {[] {}, TransmitMode::kNone, "Wrong connection mode parameter"},
      {[&] { api_->RemoveReader(kAcr122); }, TransmitMode::kTargetMode,
       "Specified adapter not found"},
      {[&] {
         for (const char* r : {kAcr1252, kAcr1255, kOther}) {
           api_->RemoveReader(r);
         }
       },
       TransmitMode::kControlMode, "PCSC adapters not detected."},
      {[&] { api_->SetServiceError("Service not available."); },
       TransmitMode::kTargetMode, "Service not available."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    c.arrange();
    auto status = adapter->Initialize(c.mode);
    // Lifts the connect failure that a case may have set, so that it does not carry over into the
    // next one.
    api_->FailConnect(std::nullopt);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), c.error);
    EXPECT_EQ(GetPcscDriverData(*adapter)->mode, TransmitMode::kNone);
    ExpectNothingOpen();
  }
}

TEST_F(PcscDriverTest, SecondInitializeEndsTheFirstConnection) {
  auto adapter = AdapterWithCard(*acs_, kAcr1252);
  ASSERT_TRUE(adapter->Initialize(TransmitMode::kTargetMode));
  ASSERT_TRUE(adapter->Initialize(TransmitMode::kControlMode));
  // One handle of each kind and not two: asking for another mode closes the first connection
  // before opening the second, whereas the same mode would join it.
  EXPECT_EQ(api_->open_contexts(), 1u);
  EXPECT_EQ(api_->open_cards(), 1u);
  adapter->Close();
  ExpectNothingOpen();
}

TEST_F(PcscDriverTest, GenericDriverCannotTalkOverTheAir) {
  auto adapters = generic_->ScanAdapters().value();
  auto adapter = adapters[3];
  api_->InsertCard(kOther, {kUid, kAtr});
  adapter->SetTarget(std::make_shared<Target>(kUid, adapter));
  ASSERT_TRUE(adapter->Initialize(TransmitMode::kTargetMode));
  // Initialize accepts target mode even here. The refusal comes with the first transmit, because
  // the generic driver has no way to wrap a tag command.
  EXPECT_EQ(adapter->Transmit(Hex("30 00")).error().message(),
            "Not supported mode by driver");
  adapter->Close();
  ASSERT_TRUE(adapter->Initialize(TransmitMode::kDirectMode));
  api_->QueueAnswer(kOther, Hex("90 00"));
  EXPECT_EQ(adapter->Transmit(Hex("00 A4 04 00")).value(), Hex("90 00"));
  adapter->Close();
  ExpectNothingOpen();
}

TEST_F(PcscDriverTest, TransmitWithoutDriverData) {
  NfcAdapterImpl foreign("ACS ACR122U PICC Interface 00 00", *acs_);
  EXPECT_EQ(acs_->Transmit(foreign, Hex("30 00")).error().message(),
            "Could not transceive bytes - driver data not set in adapter");
  // Driver data of another type must be treated like none at all, so the driver has to check the
  // type before using it.
  foreign.SetDriverData(std::string("not a connection"));
  EXPECT_EQ(acs_->Transmit(foreign, Hex("30 00")).error().message(),
            "Could not transceive bytes - driver data not set in adapter");
  acs_->Close(foreign);  // nothing to close
}

TEST_F(PcscDriverTest, TargetModeWithoutConnection) {
  NfcAdapterImpl adapter(kAcr122, *acs_);
  // Claims target mode while both optional handles are empty, so Transmit must look at the handles
  // and not at the mode alone.
  adapter.SetDriverData(std::make_shared<const PcscDriverData>(
      PcscDriverData{std::nullopt, std::nullopt, TransmitMode::kTargetMode,
                     PcscAdapterType::kAcr122}));
  EXPECT_EQ(adapter.Transmit(Hex("30 00")).error().message(),
            "Could not transceive bytes - target not set");
}

TEST_F(PcscDriverTest, UnknownAdapterTypeCannotTalkOverTheAir) {
  // An ACS driver's adapter whose type is none of the ACS readers.
  auto adapter = std::make_shared<NfcAdapterImpl>(kOther, *acs_);
  // The type is set by hand, since an ACS scan would have skipped this reader. Initialize keeps
  // it, and Transmit fails when it picks the wrapping by type; the 0 in the message is kGeneric.
  adapter->SetDriverData(std::make_shared<const PcscDriverData>(
      PcscDriverData{std::nullopt, std::nullopt, TransmitMode::kNone,
                     PcscAdapterType::kGeneric}));
  api_->InsertCard(kOther, {kUid, kAtr});
  adapter->SetTarget(std::make_shared<Target>(kUid, adapter));
  ASSERT_TRUE(adapter->Initialize(TransmitMode::kTargetMode));
  auto answer = adapter->Transmit(Hex("30 00"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "Not supported adapter type 0");
  adapter->Close();
  ExpectNothingOpen();
}

// The connection of the scan that found a card serves the card's visit: its
// users join it without sending anything, and it closes with the last.
TEST_F(PcscDriverTest, ScanKeepsItsConnectionForTheVisit) {
  api_->InsertCard(kAcr1252, {kUid, kAtr});
  auto adapters = acs_->ScanAdapters().value();
  auto adapter = adapters[1];
  ASSERT_TRUE(acs_->ScanTarget(adapter, true));
  ASSERT_NE(adapter->GetTarget(), nullptr);
  // The scan leaves its card connection open although nobody has called Initialize yet.
  EXPECT_EQ(api_->open_cards(), 1u);

  ASSERT_TRUE(adapter->Initialize(TransmitMode::kTargetMode));
  ASSERT_TRUE(adapter->Initialize(TransmitMode::kTargetMode));
  // The log covers the scan and both Initialize calls: the UID was read once and a single session
  // was started, all on one connection.
  EXPECT_THAT(SentTo(*api_, kAcr1252),
              ElementsAre(kGetUid, kStartSession, kRfOn, kSwitchTypeA));
  EXPECT_EQ(api_->connections().size(), 1u);
  // Each Initialize that joins counts as one user; the scan itself does not count.
  EXPECT_EQ(GetPcscDriverData(*adapter)->users, 2);

  // The first Release only takes one user off. The connection stays open and the transmit that
  // follows still works; the second Release ends the session and disconnects.
  adapter->Release();
  EXPECT_EQ(api_->disconnects(), 0);
  api_->QueueAnswer(kAcr1252, Hex("C0 03 00 90 00 92 01 00 96 02 00 00 97 04 "
                                  "AA BB CC DD 90 00"));
  EXPECT_EQ(adapter->Transmit(Hex("30 04")).value(), Hex("AA BB CC DD"));
  adapter->Release();
  EXPECT_EQ(SentTo(*api_, kAcr1252).back(), kEndSession);
  // Nothing was sent that changes the card: it is left as it is.
  EXPECT_THAT(api_->disconnections(),
              ElementsAre(FakePcscApi::Disconnection{kAcr1252, kPcscShareShared,
                                                     kPcscLeaveCard, true}));
  ExpectNothingOpen();

  // A kept connection waits for its own card only: another scan replaces
  // it, a target set since is connected and checked anew, and the driver
  // closes what nobody took.
  ASSERT_TRUE(acs_->ScanTarget(adapter, true));
  ASSERT_TRUE(acs_->ScanTarget(adapter, true));
  EXPECT_EQ(api_->open_cards(), 1u);
  // The UID is the same but the Target object is new. The connection kept by the scan is therefore
  // not taken over, and the UID is read once more.
  adapter->SetTarget(std::make_shared<Target>(kUid, adapter));
  api_->ClearLog();
  ASSERT_TRUE(adapter->Initialize(TransmitMode::kDirectMode));
  EXPECT_THAT(SentTo(*api_, kAcr1252), ElementsAre(kGetUid));
  adapter->Close();
  ASSERT_TRUE(acs_->ScanTarget(adapter, true));
  // The adapter is still held here, so it is the end of the driver that closes the connection left
  // over from the scan.
  acs_.reset();
  ExpectNothingOpen();
}

// The card is left to the reader as it is, unless a command may have left
// it in another state and it is still there: then it is reset.
TEST_F(PcscDriverTest, CardIsResetOnlyWhenItsStateMustBeCleared) {
  const Bytes ack = Hex("D5 43 00 0A 90 00");
  // `answer` may be an error in place of bytes. `card_leaves` takes the card away after the
  // command and before the release.
  struct Case {
    const char* what;
    Bytes command;
    Result<Bytes> answer;
    bool card_leaves;
    // READ, WRITE and GET_VERSION, when answered, let the card stay as it is. PWD_AUTH, a command
    // the driver does not know, a refusal and a missing answer call for a reset. If the transmit
    // itself fails, the card counts as gone even though the fake still holds it, and it is left
    // alone.
    std::uint32_t disposition;
  } cases[] = {
      {"READ", Hex("30 04"), Hex("D5 43 00 01 02 03 04 90 00"), false,
       kPcscLeaveCard},
      {"WRITE", Hex("A2 04 01 02 03 04"), ack, false, kPcscLeaveCard},
      {"GET_VERSION", Hex("60"), Hex("D5 43 00 00 04 04 02 01 00 0F 03 90 00"),
       false, kPcscLeaveCard},
      {"PWD_AUTH", Hex("1B 11 22 33 44"), Hex("D5 43 00 80 80 90 00"), false,
       kPcscResetCard},
      {"a raw command", Hex("C2 FF"), ack, false, kPcscResetCard},
      {"a refused READ", Hex("30 F0"), Hex("D5 43 00 00 90 00"), false,
       kPcscResetCard},
      {"a READ the tag does not answer", Hex("30 04"), Hex("D5 43 01 90 00"),
       false, kPcscResetCard},
      {"PWD_AUTH to a card that has gone", Hex("1B 11 22 33 44"),
       Fail("Transaction failed."), false, kPcscLeaveCard},
      {"PWD_AUTH, then the card leaves", Hex("1B 11 22 33 44"),
       Hex("D5 43 00 80 80 90 00"), true, kPcscLeaveCard},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the card back and sets a new target, so a card removed in an earlier case does not
    // matter.
    auto adapter = AdapterWithCard(*acs_, kAcr122);
    ASSERT_TRUE(adapter->Initialize(TransmitMode::kTargetMode));
    // Clears the earlier disconnections as well, so the single entry checked below is the one made
    // by this Release.
    api_->ClearLog();
    api_->QueueAnswer(kAcr122, c.answer);
    (void)adapter->Transmit(c.command);
    if (c.card_leaves) api_->RemoveCard(kAcr122);
    adapter->Release();
    ASSERT_EQ(api_->disconnections().size(), 1u);
    EXPECT_EQ(api_->disconnections()[0].disposition, c.disposition);
    ExpectNothingOpen();
  }

  // A card to be reset is not handed to another user: the release that
  // follows the command closes the connection for everyone.
  auto adapter = AdapterWithCard(*acs_, kAcr122);
  ASSERT_TRUE(adapter->Initialize(TransmitMode::kTargetMode));
  ASSERT_TRUE(adapter->Initialize(TransmitMode::kTargetMode));
  api_->ClearLog();
  api_->QueueAnswer(kAcr122, Hex("D5 43 00 80 80 90 00"));
  ASSERT_TRUE(adapter->Transmit(Hex("1B 11 22 33 44")));
  // One Release for two users, yet the connection closes. The second user finds out at its next
  // transmit, which fails with mode 0.
  adapter->Release();
  EXPECT_THAT(api_->disconnections(),
              ElementsAre(FakePcscApi::Disconnection{kAcr122, kPcscShareShared,
                                                     kPcscResetCard, true}));
  EXPECT_EQ(adapter->Transmit(Hex("30 04")).error().message(),
            "Wrong transmit mode 0");

  // A command to the reader may reach its card: a card that lies there is
  // reset, an empty reader is not.
  for (bool card : {true, false}) {
    // The pass with the card has to come first, since the other one takes the card away for good.
    SCOPED_TRACE(card ? "control, card" : "control, no card");
    if (!card) api_->RemoveCard(kAcr122);
    ASSERT_TRUE(adapter->Initialize(TransmitMode::kControlMode));
    api_->ClearLog();
    ASSERT_TRUE(adapter->Transmit(Hex("FF 00 48 00 00")));
    adapter->Close();
    ASSERT_EQ(api_->disconnections().size(), 1u);
    EXPECT_EQ(api_->disconnections()[0].disposition,
              card ? kPcscResetCard : kPcscLeaveCard);
  }
  ExpectNothingOpen();
}

// Four threads share one adapter and cut into each other's connections. Any single call may fail
// for that reason, so the results are ignored and only the handles left open at the end are
// checked.
TEST_F(PcscDriverTest, ConcurrentConnectionsOnOneAdapterLoseNoHandle) {
  auto adapter = AdapterWithCard(*acs_, kAcr1252);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        (void)adapter->Initialize(TransmitMode::kTargetMode);
        (void)adapter->Transmit(Hex("30 00"));
        // Closing on odd passes only makes some Initialize calls meet an open connection and
        // others a closed one.
        if (i % 2) adapter->Close();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 200 Initialize calls stand against 100 Close calls in the threads and this one, so they do not
  // pair up one to one, and still no handle may remain.
  adapter->Close();
  ExpectNothingOpen();
}

}  // namespace
}  // namespace ostrel::nfc
