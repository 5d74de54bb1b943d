// ostrel-nfc dump: identifies the card that lies on a reader now and prints
// its memory, one line per page.
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "cmd/nfc/commands.h"
#include "nfc/adapter.h"
#include "nfc/nxp_tag.h"
#include "nfc/pcsc_api.h"
#include "nfc/pcsc_driver.h"
#include "nfc/product_discoverer.h"
#include "nfc/product_tag.h"
#include "nfc/tag.h"
#include "nfc/target.h"

namespace ostrel::cmd::nfc {
namespace {

namespace core = ostrel::nfc;

struct DumpOptions {
  std::string reader;  // empty: the first ACS reader with a card
};

// Reads the UID and ATR of the card in the reader right now, without waiting
// for a discovery event, and sets a target for it in the adapter.
Result<std::shared_ptr<core::NfcTarget>> ScanCard(
    core::PcscApi& api, const std::shared_ptr<core::NfcAdapter>& adapter) {
  auto context = api.EstablishContext();
  if (!context) return Fail(context.error());
  auto card = api.Connect(*context, adapter->Name(), core::kPcscShareShared,
                          core::kPcscProtocolAny);
  if (!card) {
    api.Release(*context);
    return Fail(card.error().Wrap("Could not make target mode connection. {}"));
  }
  Result<std::shared_ptr<core::NfcTarget>> result =
      Fail("Could not get target UID");
  const Bytes get_uid = {0xFF, 0xCA, 0x00, 0x00, 0x00};
  auto answer = api.Transmit(*card, get_uid);
  if (!answer) {
    result = Fail(answer.error().Wrap("Could not get target UID. Error: {}"));
  } else if (answer->size() < 2 || (*answer)[answer->size() - 2] != 0x90 ||
             answer->back() != 0x00) {
    result = Fail("Could not get target UID. Reader answered {}",
                  HexSpacedUpper(*answer));
  } else if (auto atr = api.Status(*card); !atr) {
    result = Fail(atr.error().Wrap("Could not get target ATR. Error: {}"));
  } else {
    Bytes uid(answer->begin(), answer->end() - 2);
    auto target = std::make_shared<core::Target>(
        std::move(uid), adapter, core::Extras{{core::kAtrExtra, *atr}});
    adapter->SetTarget(target);
    result = std::shared_ptr<core::NfcTarget>(target);
  }
  api.Disconnect(*card, core::kPcscResetCard);
  api.Release(*context);
  return result;
}

// The target of the named reader, or of the first reader with a card.
Result<std::shared_ptr<core::NfcTarget>> FindCard(
    core::PcscApi& api, const core::AdapterList& adapters,
    const std::string& reader) {
  if (adapters.empty()) return Fail("No ACS reader found");
  if (!reader.empty()) {
    for (const auto& adapter : adapters) {
      if (adapter->Name() == reader) return ScanCard(api, adapter);
    }
    return Fail("Reader {} not found", reader);
  }
  for (const auto& adapter : adapters) {
    if (auto target = ScanCard(api, adapter)) return target;
  }
  return Fail("No card on any ACS reader");
}

int RunDump(const DumpOptions& options, const Output& io) {
  auto api = core::NewPcscLiteApi();
  auto driver = core::NewAcsPcscDriver(api);
  auto adapters = driver->ScanAdapters();
  if (!adapters) {
    io.err << adapters.error().message() << '\n';
    return 1;
  }
  auto target = FindCard(*api, *adapters, options.reader);
  if (!target) {
    io.err << target.error().message() << '\n';
    return 1;
  }

  core::TagTechs techs;
  ostrel::Status discovered =
      core::ProductDiscoverer().TechDiscover(*target, techs);
  core::TagImpl tag(*target, techs);
  io.out << "UID: " << HexSpacedUpper((*target)->GetUID()) << '\n';
  if (auto product = core::GetProduct(tag)) {
    io.out << "Product: " << core::String(product->Product()) << '\n'
           << "Vendor: " << core::String(product->Vendor()) << '\n';
  }
  io.out.flush();
  if (!discovered) {
    io.err << discovered.error().message() << '\n';
    return 1;
  }

  std::shared_ptr<core::Type2Tag> type2;
  if (auto ntag = core::GetNtag21x(tag)) type2 = ntag;
  if (auto ntag = core::GetNtag203(tag)) type2 = ntag;
  if (!type2) {
    io.err << "The card carries no memory to dump\n";
    return 1;
  }
  if (auto connected = type2->Connect(); !connected) {
    io.err << connected.error().message() << '\n';
    return 1;
  }
  const core::TagDump dump = type2->Dump();
  type2->Disconnect();
  for (const auto& page : dump) {
    io.out << page.page << ' ' << page.data << ' ' << page.info << '\n';
  }
  io.out.flush();
  if (dump.empty()) {
    io.err << "No page of the card could be read\n";
    return 1;
  }
  return 0;
}

}  // namespace

void AddDumpCommand(CLI::App& app, const Output& io, int& exit_code) {
  auto options = std::make_shared<DumpOptions>();
  CLI::App* command = app.add_subcommand(
      "dump", "Identify the card on a reader and print its memory");
  command->add_option("--reader", options->reader,
                      "The reader (default: the first ACS reader with a card)");
  command->callback(
      [options, &io, &exit_code] { exit_code = RunDump(*options, io); });
}

}  // namespace ostrel::cmd::nfc
