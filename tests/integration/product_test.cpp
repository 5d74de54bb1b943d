// Product identification, Type 2 / NTAG commands and dumps against emulated
// tags behind a real pcscd and the ACS PC/SC driver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "nfc/core/adapter.h"
#include "nfc/core/target.h"
#include "nfc/pcsc/pcsc_driver.h"
#include "nfc/tags/nxp_tag.h"
#include "nfc/tags/product_discoverer.h"
#include "nfc/tags/product_tag.h"
#include "tests/support/harness/harness.h"
#include "tests/support/platform/command.h"

namespace ostrel::nfc {
namespace {

using test::Emulator;
using test::EmulatorOptions;
using test::LaunchOnEmptyReader;
using test::VirtualReader;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A card laid on a virtual reader, seen through the ACS driver: the adapter
// of the reader and a target with the card's UID and ATR, set in the adapter
// as the driver's own target scan would.
struct LaidCard {
  // Members are destroyed in reverse order, so the target, adapter and driver go first and the
  // emulator last. Keep it as the first member.
  std::unique_ptr<Emulator> emulator;
  std::shared_ptr<PcscDriver> driver;
  std::shared_ptr<NfcAdapter> adapter;
  std::shared_ptr<NfcTarget> target;
};

// `atr_override`: the ATR to store as the target's extra instead of the one
// the reader reports.
Result<LaidCard> LayCard(EmulatorOptions options,
                         std::optional<Bytes> atr_override = std::nullopt) {
  // Each step below can fail. An early return hands back the error and destroys the half-filled
  // card, together with an emulator already stored in it.
  LaidCard card;
  // The options are moved away here, so the reader's name is asked of the emulator afterwards and
  // not of the options.
  auto emulator = LaunchOnEmptyReader(std::move(options));
  if (!emulator) return Fail(emulator.error());
  card.emulator = std::move(*emulator);
  const std::string reader = card.emulator->reader_name();

  card.driver = NewAcsPcscDriver();
  auto adapters = card.driver->ScanAdapters();
  if (!adapters) return Fail(adapters.error());
  // ScanAdapters lists adapters by reader. The name picks the one the emulated card lies on, since
  // other virtual readers may be listed beside it.
  for (const auto& adapter : *adapters) {
    if (adapter->Name() == reader) card.adapter = adapter;
  }
  if (!card.adapter) return Fail("Reader {} has no adapter", reader);

  Bytes uid, atr;
  {
    // The test's own PC/SC connection lives only in this scope. It closes before the target is
    // built, so the UID and ATR are copied into the variables outside.
    auto pcsc = test::PcscCard::Connect(reader);
    if (!pcsc) return Fail(pcsc.error());
    // The PC/SC Get Data pseudo-APDU for the UID. The reader answers it itself, and the final 00
    // asks for the full length.
    const Bytes get_uid = {0xFF, 0xCA, 0x00, 0x00, 0x00};
    auto answer = (*pcsc)->Transmit(get_uid);
    if (!answer) return Fail(answer.error());
    // The last two bytes of the answer are the status word. This check keeps end() - 2 in range:
    // nine bytes give a seven-byte UID.
    if (answer->size() < 2) return Fail("Short Get UID answer");
    uid.assign(answer->begin(), answer->end() - 2);
    auto reported = (*pcsc)->Atr();
    if (!reported) return Fail(reported.error());
    atr = *reported;
  }
  // The override changes only the ATR stored in the target. The reader still reports its own ATR,
  // and the UID is the one just read.
  card.target = std::make_shared<Target>(
      uid, card.adapter, Extras{{kAtrExtra, atr_override.value_or(atr)}});
  card.adapter->SetTarget(card.target);
  return card;
}

// The outcome of one discovery. Status and tag are kept side by side because a failed discovery
// still leaves a tag the tests examine.
struct Discovered {
  Status status;
  TagTechs techs;
  std::unique_ptr<TagImpl> tag;
};

// Runs the product discoverer alone, without a manager. TechDiscover fills the techs through its
// second argument and reports support through its status.
Discovered Discover(const LaidCard& card) {
  Discovered d;
  d.status = ProductDiscoverer().TechDiscover(card.target, d.techs);
  // Built whatever the status says: for an unsupported product the techs still hold "Product",
  // from which GetProduct reads the name and vendor.
  d.tag = std::make_unique<TagImpl>(card.target, d.techs);
  return d;
}

// One row of the identification table. With `supported` false the discovery must fail, yet the
// product name and techs must still match.
struct IdentifyCase {
  const char* tag;
  VirtualReader reader;
  const char* product;
  // Compared as a whole with GetTechList, so the order counts as well as the names.
  std::vector<std::string> techs;
  bool supported;
};

// GoogleTest finds this by argument-dependent lookup and prints the parameter with it, so it must
// stay in the namespace of IdentifyCase. Without it a failure would show the raw bytes of the
// struct.
void PrintTo(const IdentifyCase& c, std::ostream* os) {
  *os << c.tag << " on " << test::Info(c.reader).framing;
}

class IdentifyTest : public ::testing::TestWithParam<IdentifyCase> {};

// Techs, product and vendor are checked before the status, so supported and unsupported rows share
// those checks.
TEST_P(IdentifyTest, IdentifiesTheEmulatedProduct) {
  const IdentifyCase& c = GetParam();
  auto card = LayCard({.reader = c.reader, .tag = c.tag});
  ASSERT_TRUE(card) << card.error().message();
  Discovered d = Discover(*card);
  EXPECT_EQ(d.tag->GetTechList(), c.techs);
  auto product = GetProduct(*d.tag);
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(String(product->Product()), c.product);
  EXPECT_EQ(String(product->Vendor()), "NXP Semiconductors");
  if (c.supported) {
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on a status that holds a value.
    EXPECT_TRUE(d.status.has_value()) << d.status.error().message();
  } else {
    // Stops here on success, because error() below is valid only on a failed status.
    ASSERT_FALSE(d.status.has_value());
    // Only the first eight ATR bytes are matched. Later ones include the card name and the check
    // byte, which depend on the card.
    EXPECT_THAT(d.status.error().message(),
                HasSubstr("Tech Product not discovered. Target not "
                          "supported. Target ATR: 3B 8F 80 01 80 4F 0C A0 "));
    EXPECT_THAT(d.status.error().message(),
                HasSubstr(". Target UID: 04 5A 2B 3C 4D 5E 80"));
  }
}

// The NTAG210 to NTAG216 rows share this list, while the NTAG203 has a tech of its own.
const std::vector<std::string> kNtag21x = {"Product", "Ntag21x"};

// All products run on the ACR1252U. NTAG213 is repeated on the other two readers and NTAG203 on
// the ACR122U, which makes twelve cases.
INSTANTIATE_TEST_SUITE_P(
    Products, IdentifyTest,
    ::testing::Values(IdentifyCase{"ntag203",
                                   VirtualReader::kAcr1252u,
                                   "NTAG203",
                                   {"Product", "Ntag203"},
                                   true},
                      IdentifyCase{"ntag210", VirtualReader::kAcr1252u,
                                   "NTAG210", kNtag21x, true},
                      IdentifyCase{"ntag212", VirtualReader::kAcr1252u,
                                   "NTAG212", kNtag21x, true},
                      IdentifyCase{"ntag213", VirtualReader::kAcr1252u,
                                   "NTAG213", kNtag21x, true},
                      IdentifyCase{"ntag213", VirtualReader::kAcr122u,
                                   "NTAG213", kNtag21x, true},
                      IdentifyCase{"ntag213", VirtualReader::kAcr1255u,
                                   "NTAG213", kNtag21x, true},
                      IdentifyCase{"ntag215", VirtualReader::kAcr1252u,
                                   "NTAG215", kNtag21x, true},
                      IdentifyCase{"ntag216", VirtualReader::kAcr1252u,
                                   "NTAG216", kNtag21x, true},
                      IdentifyCase{"ntag203",
                                   VirtualReader::kAcr122u,
                                   "NTAG203",
                                   {"Product", "Ntag203"},
                                   true},
                      IdentifyCase{"ultralight",
                                   VirtualReader::kAcr1252u,
                                   "Mifare Ultralight",
                                   {"Product"},
                                   false},
                      IdentifyCase{"ultralight-c",
                                   VirtualReader::kAcr1252u,
                                   "Mifare Ultralight C",
                                   {"Product"},
                                   false},
                      IdentifyCase{"ultralight-ev1",
                                   VirtualReader::kAcr1252u,
                                   "Mifare Ultralight EV1 48 Byte",
                                   {"Product"},
                                   false}),
    [](const auto& info) {
      // Test names may not contain a dash, so "ultralight-ev1" becomes "ultralight_ev1". The
      // reader's framing is appended because names must be unique and "ntag213" occurs three
      // times.
      std::string name = info.param.tag;
      std::replace(name.begin(), name.end(), '-', '_');
      return name + "_" + test::Info(info.param.reader).framing;
    });

// The first UID byte is the manufacturer code: 05 is Infineon, where the other cards here have 04
// for NXP. The emulated memory stays that of an NTAG213.
TEST(ProductIntegrationTest, CardOfAnotherVendorIsUnknownButUsable) {
  auto card = LayCard({.reader = VirtualReader::kAcr1252u,
                       .tag = "ntag213",
                       .uid = "05112233445566"});
  ASSERT_TRUE(card) << card.error().message();
  Discovered d = Discover(*card);
  ASSERT_TRUE(d.status.has_value()) << d.status.error().message();
  // The product is unknown, but the tag still gets the Ntag21x tech, and discovery counts as a
  // success.
  EXPECT_EQ(d.tag->GetTechList(), kNtag21x);
  EXPECT_EQ(String(GetProduct(*d.tag)->Product()), "Unknown");
  EXPECT_EQ(String(GetProduct(*d.tag)->Vendor()), "Infineon Technologies AG");
  // The NTAG213's pages serve a card of unknown product.
  auto ntag = GetNtag21x(*d.tag);
  ASSERT_TRUE(ntag->Connect());
  EXPECT_EQ(ntag->Dump().size(), 45u);
  ntag->Disconnect();
}

TEST(ProductIntegrationTest, AtrOfAnotherLengthIsUnsupported) {
  // The card is an NTAG213, but identification trusts only a 20-byte ATR.
  const Bytes atr = {0x3B, 0x8A, 0x80, 0x01, 0x00, 0x31, 0xC1, 0x73,
                     0xC8, 0x40, 0x00, 0x00, 0x90, 0x00, 0x90};
  // The override has 15 bytes. No tag or UID is named, so the emulator's defaults apply, and the
  // UID in the message below is the default one.
  auto card = LayCard({.reader = VirtualReader::kAcr1252u}, atr);
  ASSERT_TRUE(card) << card.error().message();
  Discovered d = Discover(*card);
  ASSERT_FALSE(d.status.has_value());
  // The whole message can be compared here, since the test itself supplied the complete ATR.
  EXPECT_EQ(d.status.error().message(),
            "Tech Product not discovered. Target not supported. Target ATR: "
            "3B 8A 80 01 00 31 C1 73 C8 40 00 00 90 00 90. Target UID: 04 5A "
            "2B 3C 4D 5E 80");
  EXPECT_EQ(d.tag->GetTechList(), std::vector<std::string>{"Product"});
  EXPECT_EQ(String(GetProduct(*d.tag)->Product()), "Unknown");
}

TEST(ProductIntegrationTest, UnknownCardNameIsUnsupported) {
  // Unlike the previous test, the ATR comes from the reader. The emulator is told which card name
  // to present, and discovery has to reject it.
  auto card = LayCard({.reader = VirtualReader::kAcr122u,
                       .extra_args = {"--card-name", "0026"}});
  ASSERT_TRUE(card) << card.error().message();
  Discovered d = Discover(*card);
  EXPECT_FALSE(d.status.has_value());
  EXPECT_EQ(d.tag->GetTechList(), std::vector<std::string>{"Product"});
}

// Connects the card's target for the commands of a test and disconnects it
// at the end.
class Connected {
 public:
  // A constructor cannot return the result of Connect, so it is kept for the test to check through
  // status() before sending commands.
  explicit Connected(NfcTarget& target) : target_(target) {
    status_ = target_.Connect();
  }
  // Runs also when an ASSERT leaves the test early, so the next connection does not meet one still
  // open. Disconnect is called even if Connect failed.
  ~Connected() { target_.Disconnect(); }
  const Status& status() const { return status_; }

 private:
  // Not owned. Declare the Connected after the tag it uses, so that it is destroyed first.
  NfcTarget& target_;
  Status status_;
};

// Joins the three parts of a page with spaces, as in "[03]", "E1 10 12 00" and "(OTP0-OTP3)", so
// that a page compares as one string.
std::vector<std::string> Lines(const TagDump& dump) {
  std::vector<std::string> lines;
  for (const auto& page : dump) {
    lines.push_back(page.page + " " + page.data + " " + page.info);
  }
  return lines;
}

// Card, tag and connection are local to the loop body, so one reader's card is gone before the
// next is laid. A failed ASSERT ends the whole test, not just that reader's round.
TEST(DumpIntegrationTest, Ntag213FactoryDump) {
  for (VirtualReader reader :
       {VirtualReader::kAcr1252u, VirtualReader::kAcr122u,
        VirtualReader::kAcr1255u}) {
    SCOPED_TRACE(test::Info(reader).framing);
    auto card = LayCard({.reader = reader, .tag = "ntag213"});
    ASSERT_TRUE(card) << card.error().message();
    Discovered d = Discover(*card);
    ASSERT_TRUE(d.status.has_value()) << d.status.error().message();
    auto ntag = GetNtag21x(*d.tag);
    ASSERT_NE(ntag, nullptr);
    Connected connected(*ntag);
    ASSERT_TRUE(connected.status()) << connected.status().error().message();
    std::vector<std::string> lines = Lines(ntag->Dump());
    // Pages 00 to 2C are 45 lines. This must be an ASSERT, as the fixed indexes below would
    // otherwise run past the end.
    ASSERT_EQ(lines.size(), 45u);
    // BCC0 is the XOR of the cascade tag 88 and the first three UID bytes: 88 ^ 04 ^ 5A ^ 2B = FD.
    EXPECT_EQ(lines[0], "[00] 04 5A 2B FD (UID0-UID2, BCC0)");
    // The third byte gives the data area in units of eight bytes: 12 hex is 18, so 144 bytes,
    // which are the 36 pages 04 to 27.
    EXPECT_EQ(lines[3], "[03] E1 10 12 00 (OTP0-OTP3)");
    // An empty NDEF message (03 00) and the terminator (FE). None of the four bytes is printable,
    // hence the dots.
    EXPECT_EQ(lines[4], "[04] 03 00 FE 00 |....|");
    EXPECT_EQ(lines[39], "[27] 00 00 00 00 |....|");
    // The five pages after user memory. AUTH0 is FF, past the last page 2C, so password protection
    // is off. PWD and PACK read as zeros on this chip whatever their values.
    EXPECT_THAT(
        std::vector<std::string>(lines.begin() + 40, lines.end()),
        ElementsAre("[28] 00 00 00 BD (LOCK2-LOCK4)",
                    "[29] 04 00 00 FF (MIRROR, RFU, MIRROR_PAGE, AUTH0)",
                    "[2A] 00 05 00 00 (ACCESS)", "[2B] 00 00 00 00 (PWD0-PWD3)",
                    "[2C] 00 00 00 00 (PACK0-PACK1)"));
  }
}

TEST(DumpIntegrationTest, Ntag216AndNtag203Dumps) {
  {
    auto card = LayCard({.reader = VirtualReader::kAcr1252u, .tag = "ntag216"});
    ASSERT_TRUE(card) << card.error().message();
    Discovered d = Discover(*card);
    auto ntag = GetNtag21x(*d.tag);
    ASSERT_NE(ntag, nullptr);
    Connected connected(*ntag);
    ASSERT_TRUE(connected.status()) << connected.status().error().message();
    std::vector<std::string> lines = Lines(ntag->Dump());
    // Pages 00 to E6. The capability container gives 6D hex * 8 = 872 bytes, less than the 888
    // bytes of user memory in pages 04 to E1.
    ASSERT_EQ(lines.size(), 231u);
    EXPECT_EQ(lines[3], "[03] E1 10 6D 00 (OTP0-OTP3)");
    EXPECT_EQ(lines[225], "[E1] 00 00 00 00 |....|");
    EXPECT_EQ(lines[226], "[E2] 00 00 00 BD (LOCK2-LOCK4)");
    EXPECT_EQ(lines[227], "[E3] 04 00 00 FF (MIRROR, RFU, MIRROR_PAGE, AUTH0)");
    EXPECT_EQ(lines[230], "[E6] 00 00 00 00 (PACK0-PACK1)");
  }
  {
    auto card = LayCard({.reader = VirtualReader::kAcr122u, .tag = "ntag203"});
    ASSERT_TRUE(card) << card.error().message();
    Discovered d = Discover(*card);
    auto ntag = GetNtag203(*d.tag);
    ASSERT_NE(ntag, nullptr);
    Connected connected(*ntag);
    ASSERT_TRUE(connected.status()) << connected.status().error().message();
    std::vector<std::string> lines = Lines(ntag->Dump());
    ASSERT_EQ(lines.size(), 42u);
    EXPECT_EQ(lines[3], "[03] E1 10 12 00 (OTP0-OTP3)");
    EXPECT_EQ(lines[40], "[28] 00 00 00 00 (LOCK2-LOCK3)");
    EXPECT_EQ(lines[41], "[29] 00 00 00 00 (CNTR0-CNTR1)");
  }
}

// The blocks build on each other: the emulated tag keeps its memory between them, while each opens
// a new connection and so starts unauthenticated. Their order matters.
TEST(CommandsIntegrationTest, PasswordProtectsWritesUntilAuth0IsLifted) {
  auto card = LayCard({.reader = VirtualReader::kAcr1252u, .tag = "ntag215"});
  ASSERT_TRUE(card) << card.error().message();
  Discovered d = Discover(*card);
  auto ntag = GetNtag21x(*d.tag);
  ASSERT_NE(ntag, nullptr);
  const Bytes password = {0x12, 0x34, 0x56, 0x78};
  const Bytes data = {'o', 's', 't', 'r'};

  {  // Set the password the way the service does, with a PACK of our own.
    Connected connected(*ntag);
    ASSERT_TRUE(connected.status()) << connected.status().error().message();
    ASSERT_TRUE(ntag->WritePWD(password));
    // A page is written whole, but the PACK is only its first two bytes. PwdAuth therefore answers
    // AB CD further down.
    ASSERT_TRUE(ntag->WritePACK(Bytes{0xAB, 0xCD, 0xEF, 0x01}));
    // Comes last, because AUTH0 is the first page that needs the password: 0 covers the entire
    // tag, including the pages of PWD and PACK.
    ASSERT_TRUE(ntag->WriteAuth0(0));
    // Page 131 (83 hex) holds AUTH0 in its fourth byte. Reading it without a password works, as
    // only writes are protected. The leading 04 shows that WriteAuth0 left the other bytes alone.
    auto auth0 = ntag->Read(131);
    ASSERT_TRUE(auth0) << auth0.error().message();
    EXPECT_EQ(Bytes(auth0->begin(), auth0->begin() + 4),
              (Bytes{0x04, 0x00, 0x00, 0x00}));
  }
  {  // Without authentication the tag refuses the write.
    Connected connected(*ntag);
    ASSERT_TRUE(connected.status()) << connected.status().error().message();
    auto refused = ntag->Write(4, data);
    EXPECT_FALSE(refused.has_value());
  }
  {  // A wrong password is refused.
    Connected connected(*ntag);
    ASSERT_TRUE(connected.status()) << connected.status().error().message();
    auto wrong = ntag->PwdAuth(Bytes{0, 0, 0, 0});
    ASSERT_FALSE(wrong.has_value());
  }
  {  // Authenticated, the write goes through; PWD_AUTH answers the PACK.
    Connected connected(*ntag);
    ASSERT_TRUE(connected.status()) << connected.status().error().message();
    // Authentication lasts only for this connection, so both writes below have to happen inside
    // this block.
    auto pack = ntag->PwdAuth(password);
    ASSERT_TRUE(pack) << pack.error().message();
    EXPECT_EQ(*pack, (Bytes{0xAB, 0xCD}));
    auto written = ntag->Write(4, data);
    ASSERT_TRUE(written) << written.error().message();
    // Removing the password: AUTH0 past the last page.
    ASSERT_TRUE(ntag->WriteAuth0(255));
  }
  {  // Unprotected again: writes need no authentication.
    Connected connected(*ntag);
    ASSERT_TRUE(connected.status()) << connected.status().error().message();
    auto written = ntag->Write(5, data);
    ASSERT_TRUE(written) << written.error().message();
    // A read returns four pages. The first eight bytes are page 4, written with the password, and
    // page 5, written without it.
    auto page = ntag->Read(4);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(Bytes(page->begin(), page->begin() + 8),
              (Bytes{'o', 's', 't', 'r', 'o', 's', 't', 'r'}));
    auto auth0 = ntag->Read(131);
    ASSERT_TRUE(auth0);
    EXPECT_EQ((*auth0)[3], 0xFF);
  }
}

TEST(CommandsIntegrationTest, Ntag21xCommands) {
  auto card = LayCard({.reader = VirtualReader::kAcr122u, .tag = "ntag213"});
  ASSERT_TRUE(card) << card.error().message();
  Discovered d = Discover(*card);
  auto ntag = GetNtag21x(*d.tag);
  ASSERT_NE(ntag, nullptr);
  Connected connected(*ntag);
  ASSERT_TRUE(connected.status()) << connected.status().error().message();
  auto version = ntag->Version();
  ASSERT_TRUE(version) << version.error().message();
  // Discovery identifies by ATR, but the tag's own version answer has to lead to the same product.
  EXPECT_EQ(GetProductByVersion(*version), ProductType::kNtag213);
  auto pages = ntag->FastRead(0, 3);
  ASSERT_TRUE(pages) << pages.error().message();
  // Both ends of the range are included: pages 0 to 3 are 4 * 4 = 16 bytes, and page 3 starts at
  // offset 12.
  ASSERT_EQ(pages->size(), 16u);
  EXPECT_EQ(Bytes(pages->begin() + 12, pages->end()),
            (Bytes{0xE1, 0x10, 0x12, 0x00}));
  auto signature = ntag->ReadSig();
  ASSERT_TRUE(signature) << signature.error().message();
  // Only the length of the signature is checked, not its contents.
  EXPECT_EQ(signature->size(), 32u);
}

TEST(CommandsIntegrationTest, SectorSelectOnASingleSectorTag) {
  auto card = LayCard({.reader = VirtualReader::kAcr1252u, .tag = "ntag216"});
  ASSERT_TRUE(card) << card.error().message();
  Discovered d = Discover(*card);
  auto ntag = GetNtag21x(*d.tag);
  ASSERT_NE(ntag, nullptr);
  Connected connected(*ntag);
  ASSERT_TRUE(connected.status()) << connected.status().error().message();
  // Even sector 0, the one the tag has, is refused: the command itself is unsupported, not the
  // number.
  auto selected = ntag->SectorSelect(0);
  ASSERT_FALSE(selected.has_value());
  EXPECT_EQ(selected.error().message(),
            "Sector select is not supported for this tag");
}

// The -1 matches neither exit code the tests expect, so a run left unfilled cannot pass for a
// result.
struct CommandRun {
  int exit_code = -1;
  std::vector<std::string> out;  // standard output, by line
  std::string err;               // standard error
};

// Runs ostrel-nfc with `args` (already quoted for the shell).
CommandRun RunNfc(const std::string& args) {
  const auto run =
      platform::testing::RunCommand(std::string(OSTREL_NFC_PATH) + " " + args);
  return {run.exit_code, run.OutLines(), run.err};
}

TEST(DumpCommandTest, PrintsTheFactoryNtag213OnTheAcr1252u) {
  // The emulator must stay in scope while the command runs, since the command is a separate
  // process that reaches the card through pcscd.
  auto emulator = LaunchOnEmptyReader(
      {.reader = VirtualReader::kAcr1252u, .tag = "ntag213"});
  ASSERT_TRUE(emulator) << emulator.error().message();
  CommandRun run = RunNfc("dump");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Three header lines precede the 45 pages, so page n is at index n + 3: page 27 hex is 39 and
  // stands at 42.
  ASSERT_EQ(run.out.size(), 3u + 45u);
  EXPECT_EQ(run.out[0], "UID: 04 5A 2B 3C 4D 5E 80");
  EXPECT_EQ(run.out[1], "Product: NTAG213");
  EXPECT_EQ(run.out[2], "Vendor: NXP Semiconductors");
  EXPECT_EQ(run.out[3], "[00] 04 5A 2B FD (UID0-UID2, BCC0)");
  EXPECT_EQ(run.out[4], "[01] 3C 4D 5E 80 (UID3-UID6)");
  // BCC1 is the XOR of the last four UID bytes: 3C ^ 4D ^ 5E ^ 80 = AF.
  EXPECT_EQ(run.out[5], "[02] AF 48 00 00 (BCC1, INT, LOCK0-LOCK1)");
  EXPECT_EQ(run.out[6], "[03] E1 10 12 00 (OTP0-OTP3)");
  EXPECT_EQ(run.out[7], "[04] 03 00 FE 00 |....|");
  EXPECT_EQ(run.out[42], "[27] 00 00 00 00 |....|");
  EXPECT_THAT(
      std::vector<std::string>(run.out.end() - 5, run.out.end()),
      ElementsAre("[28] 00 00 00 BD (LOCK2-LOCK4)",
                  "[29] 04 00 00 FF (MIRROR, RFU, MIRROR_PAGE, AUTH0)",
                  "[2A] 00 05 00 00 (ACCESS)", "[2B] 00 00 00 00 (PWD0-PWD3)",
                  "[2C] 00 00 00 00 (PACK0-PACK1)"));
}

TEST(DumpCommandTest, NamedReaderAndUnsupportedCard) {
  auto emulator = LaunchOnEmptyReader(
      {.reader = VirtualReader::kAcr122u, .tag = "ultralight"});
  ASSERT_TRUE(emulator) << emulator.error().message();
  // The single quotes keep the reader's name one argument for the shell.
  CommandRun run =
      RunNfc(std::string("dump --reader '") + test::kAcr122uName + "'");
  EXPECT_EQ(run.exit_code, 1);
  // Exactly three lines: the card is still described before the command fails, but no page is
  // printed.
  EXPECT_THAT(run.out, ElementsAre("UID: 04 5A 2B 3C 4D 5E 80",
                                   "Product: Mifare Ultralight",
                                   "Vendor: NXP Semiconductors"));
  // An empty reader, and a reader that does not exist.
  EXPECT_EQ(RunNfc(std::string("dump --reader '") + test::kAcr1255uName + "'")
                .exit_code,
            1);
  EXPECT_EQ(RunNfc("dump --reader 'No such reader'").exit_code, 1);
}

}  // namespace
}  // namespace ostrel::nfc
