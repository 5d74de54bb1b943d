/*
 * Checks the exact text the Logger prints for target, tag and adapter events. The fixture
 * redirects the log output into a string, and Run sends one event through a handler chain that
 * starts with the Logger's handler. Targets, tags and drivers are mocks or small stubs, so each
 * block's lines are known in advance. Several tests feed control characters through reader names,
 * records and errors to check that such text cannot start a new log line.
 */
#include "nfc/logger.h"

#include <gtest/gtest.h>

#include "ndef/rtd.h"
#include "nfc/core/adapter.h"
#include "nfc/core/debug.h"
#include "nfc/core/manager.h"
#include "nfc/core/target.h"
#include "nfc/default_manager.h"
#include "nfc/mock/mock_discoverer.h"
#include "nfc/mock/mock_driver.h"

namespace ostrel::nfc {
namespace {

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The print function is shared by the whole process and this lambda holds the fixture's
    // address, so TearDown must replace it before the fixture is destroyed.
    SetLogPrintFunc([this](std::string_view text) { out_ += text; });
  }
  void TearDown() override { SetLogPrintFunc(nullptr); }

  // Runs the Logger's handler first in the chain, as Default() arranges it,
  // followed by `later` handlers.
  std::string Run(EventPtr event, NfcManager* manager = nullptr,
                  EventHandlers later = {}) {
    // The handler is registered under the event's own name, so one helper serves every kind of
    // event.
    EventHandlers chain{{kLoggerName, event->Name(), DefaultLogPlugin::Handle}};
    chain.insert(chain.end(), later.begin(), later.end());
    Context context(event, manager, chain);
    context.Next();
    // The output accumulates over calls. A test that runs several events sees all their blocks,
    // unless it clears out_ in between.
    return out_;
  }

  std::string out_;
};

TEST_F(LoggerTest, TargetBlocksShowUidAndAtr) {
  // The ATR travels as an extra of the target; the UID is a member of its own.
  auto target = std::make_shared<Target>(
      Bytes{0x04, 0xa1, 0x0f}, nullptr, Extras{{kAtrExtra, Bytes{0x3b, 0x8f}}});
  EXPECT_EQ(Run(NewTargetDiscoveryEvent(target)),
            "[NFC-log] [Target discovery event]\n"
            "[NFC-log] UID: 04 a1 0f\n"
            "[NFC-log] ATR: 3b 8f\n");
}

TEST_F(LoggerTest, MissingObjectsEndTheBlockAtOnce) {
  ErrorMsgs errors;
  errors.Add(std::make_shared<Error>(ostrel::Error("ignored")));
  // The event carries an error, but a missing target ends the block before errors are printed. The
  // message has no line break, so the next block's header follows on the same line.
  Run(NewEvent(EventType::kTargetRelease, {{kErrorsParam, errors}}));
  Run(NewEvent(EventType::kTagDiscovery, {}));
  EXPECT_EQ(out_,
            "[NFC-log] [Target release event]\n"
            "[NFC-log] Target not found in event!"
            "[NFC-log] [Tag discovery event]\n"
            "[NFC-log] Tag not found in event!");
}

TEST_F(LoggerTest, TagWithoutTechnologiesPrintsOnlyItsUid) {
  auto target = std::make_shared<Target>(Bytes{0x04, 0x02}, nullptr);
  // With no technologies there is nothing to take a product, access mode or record from, so these
  // lines are left out rather than printed empty.
  auto tag = std::make_shared<TagImpl>(target, TagTechs{});
  EXPECT_EQ(Run(NewEvent(EventType::kTagDiscovery,
                         {{kTagParam, std::shared_ptr<Tag>(tag)}})),
            "[NFC-log] [Tag discovery event]\n"
            "[NFC-log] UID: 04 02\n");
}

TEST_F(LoggerTest, AdapterBlocksListWhatTheManagerReports) {
  auto driver = std::make_shared<MockDriver>(std::chrono::milliseconds(1));
  auto manager = NewManager({driver}, {});
  // The driver has not been started yet, so its reader list is still empty. The event's own
  // adapter is null in both runs: the lines come from the manager's list.
  EXPECT_EQ(Run(NewAdapterReleaseEvent(nullptr), manager.get()),
            "[NFC-log] [Adapter release event]\n"
            "[NFC-log] Adapters not found\n");
  out_.clear();
  // One mock cycle fills the driver's list with its two readers.
  std::thread runner(
      [&] { (void)driver->Start([&](EventPtr) { driver->Stop(); }); });
  runner.join();
  EXPECT_EQ(Run(NewAdapterDiscoveryEvent(nullptr), manager.get()),
            "[NFC-log] [Adapter discovery event]\n"
            "[NFC-log] Adapter 0: ACR1252U-M1 PICC 1\n"
            "[NFC-log] Adapter 1: ACR122U\n");
}

TEST_F(LoggerTest, TagBlockShowsProductAccessAndRecords) {
  auto target = std::make_shared<Target>(Bytes{0x04, 0xab}, nullptr);
  // The counter is global and selects the mock's sample. Setting it here makes the result
  // independent of tests that ran earlier.
  MockDiscoveryCount() = 1;  // the URL sample
  TagTechs techs;
  ASSERT_TRUE(MockDiscoverer().TechDiscover(target, techs));
  ndef::Message empty;  // no records at all
  // The last argument makes the tag read-only, which gives the "Read Only" line below.
  auto empty_tag = std::make_shared<MockNdefTag>(target, empty, true);
  auto with_records = std::make_shared<TagImpl>(target, techs);
  // This tag has only the NDEF technology, so its block lacks the product and vendor lines that
  // the mock discoverer's technologies provide.
  auto without_records = std::make_shared<TagImpl>(
      target,
      TagTechs{NewTagTech(kNdefTech, std::shared_ptr<NdefTag>(empty_tag))});
  Run(NewEvent(EventType::kTagDiscovery,
               {{kTagParam, std::shared_ptr<Tag>(with_records)}}));
  Run(NewEvent(EventType::kTagDiscovery,
               {{kTagParam, std::shared_ptr<Tag>(without_records)}}));
  EXPECT_EQ(out_,
            "[NFC-log] [Tag discovery event]\n"
            "[NFC-log] UID: 04 ab\n"
            "[NFC-log] Product: NTAG216\n"
            "[NFC-log] Vendor: NXP Semiconductors\n"
            "[NFC-log] Access: Read and Write\n"
            "[NFC-log] Record 0: <url> https://example.com\n"
            "[NFC-log] [Tag discovery event]\n"
            "[NFC-log] UID: 04 ab\n"
            "[NFC-log] Access: Read Only\n");
}

// A driver with one reader of a name of its choosing and nothing else.
class OneReaderDriver : public ReaderDriver {
 public:
  explicit OneReaderDriver(std::string name)
      : adapter_(std::make_shared<NfcAdapterImpl>(std::move(name), *this)) {}
  void Close(NfcAdapter&) override {}
  // The reader is listed without a call to Start, so the test needs no thread.
  AdapterList GetAdapters() const override { return {adapter_}; }
  Status Initialize(NfcAdapter&, TransmitMode) override { return Ok(); }
  std::string Name() const override { return "OneReader"; }
  Status Start(EventCallback) override { return Ok(); }
  void Stop() override {}
  Result<Bytes> Transmit(NfcAdapter&, ByteView) override { return Bytes{}; }

 private:
  std::shared_ptr<NfcAdapter> adapter_;
};

TEST_F(LoggerTest, ReaderNamesStayOnTheirLine) {
  auto driver = std::make_shared<OneReaderDriver>(
      "ACR122U\r\n[NFC-log] Adapter 9: \x1b]0;x");
  auto manager = NewManager({driver}, {});
  // Carriage return, line feed and escape are printed as visible text and nothing is removed. The
  // copied "[NFC-log]" prefix may stay, because it no longer begins a line.
  EXPECT_EQ(Run(NewAdapterDiscoveryEvent(nullptr), manager.get()),
            "[NFC-log] [Adapter discovery event]\n"
            "[NFC-log] Adapter 0: ACR122U\\r\\n[NFC-log] Adapter 9: "
            "\\x1b]0;x\n");
}

TEST_F(LoggerTest, TagAndErrorTextStaysOnItsLine) {
  // A text record that tries to end its line and forge one of the
  // Logger's own, with a terminal escape and a C1 control in it.
  const std::string forged =
      "hi\n[NFC-log] Adapter 0: \x1b[31mforged\xc2\x9b\x7f";
  auto target = std::make_shared<Target>(Bytes{0x04, 0xab}, nullptr);
  ndef::Message message;
  message.records.push_back(ndef::NewTextRecord(forged, "en"));
  auto ndef_tag = std::make_shared<MockNdefTag>(target, message, false);
  auto tag = std::make_shared<TagImpl>(
      target,
      TagTechs{NewTagTech(kNdefTech, std::shared_ptr<NdefTag>(ndef_tag))});
  ErrorMsgs discovery;
  // This error has a line break inside its text and another at its end. The expected output
  // escapes the inner one and keeps the final one, which closes the line.
  discovery.Add(std::make_shared<Error>(
      ostrel::Error("NDEF read error. bad type \"a\nb\x1b\"\n")));
  Run(NewEvent(
      EventType::kTagDiscovery,
      {{kTagParam, std::shared_ptr<Tag>(tag)}, {kErrorsParam, discovery}}));
  EXPECT_EQ(out_,
            "[NFC-log] [Tag discovery event]\n"
            "[NFC-log] UID: 04 ab\n"
            "[NFC-log] Access: Read and Write\n"
            "[NFC-log] Record 0: <text> hi\\n[NFC-log] Adapter 0: "
            "\\x1b[31mforged\\u009b\\x7f\n"
            "[NFC-log] Event errors:\n"
            "[NFC-log] Error #01: NDEF read error. bad type "
            "\"a\\nb\\x1b\"\n");
}

class NamedPlugin : public NfcPlugin {
 public:
  std::string Name() const override { return "Pavix"; }
  void Register(NfcManager&) override {}
  nlohmann::json Settings() const override { return "dummy"; }
};

TEST_F(LoggerTest, PrintsPluginErrorsThenEventErrors) {
  ErrorMsgs discovery;
  auto failed = std::make_shared<Error>(ostrel::Error("no answer"));
  discovery.Add(failed);
  auto tag = std::make_shared<TagImpl>(
      std::make_shared<Target>(Bytes{0x04}, nullptr), TagTechs{});
  NamedPlugin plugin;
  // This handler comes after the Logger's in the chain, yet its error is in the Logger's output.
  // The Logger must therefore let the later handlers run before it prints plugin errors.
  EventHandler raiser{
      "Pavix", EventType::kTagDiscovery, [&](Context& c) {
        // Error returns the recorded object, so the metadata added here reaches the entry already
        // in the context's list.
        c.Error(ostrel::Error("store full"))->SetPluginMeta(plugin);
      }};
  // Plugin errors come from the context and event errors from the event's parameter, so each list
  // starts again at #01. The metadata closes the first entry with a line break; the last error has
  // none, and the output ends without one.
  EXPECT_EQ(Run(NewEvent(EventType::kTagDiscovery,
                         {{kTagParam, std::shared_ptr<Tag>(tag)},
                          {kErrorsParam, discovery}}),
                nullptr, {raiser}),
            "[NFC-log] [Tag discovery event]\n"
            "[NFC-log] UID: 04\n"
            "[NFC-log] Plugin errors:\n"
            "[NFC-log] Error #01: store full     Meta: "
            "{\"plugin\":\"Pavix\",\"settings\":\"dummy\"}\n"
            "[NFC-log] Event errors:\n"
            "[NFC-log] Error #01: no answer");
}

}  // namespace
}  // namespace ostrel::nfc
