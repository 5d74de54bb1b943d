// ostrel-nfc dump: identifies the card that lies on a reader now and prints
// its memory, one line per page.
#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "cmd/nfc/card.h"
#include "cmd/nfc/commands.h"
#include "nfc/core/tag.h"
#include "nfc/tags/nxp_tag.h"
#include "nfc/tags/product_tag.h"

namespace ostrel::cmd::nfc {
namespace {

namespace core = ostrel::nfc;

struct DumpOptions {
  std::string reader;  // empty: the first ACS reader with a card
};

// Returns the exit status. Output is printed step by step, so a later failure still leaves the UID
// visible.
int RunDump(const DumpOptions& options, const Output& io) {
  auto card = FindCard(options.reader);
  if (!card) return PrintError(io, card.error());
  // Identification and the dump share one connection.
  Connection connection(*card->target);
  if (!connection.status()) return PrintError(io, connection.status().error());
  DiscoveredTag discovered = DiscoverProduct(*card);
  const core::TagImpl& tag = *discovered.tag;
  io.out << "UID: " << HexSpacedUpper(card->target->GetUID()) << '\n';
  if (auto product = core::GetProduct(tag)) {
    io.out << "Product: " << core::String(product->Product()) << '\n'
           << "Vendor: " << core::String(product->Vendor()) << '\n';
  }
  io.out.flush();
  // Checked only after the UID and any product lines are out, so an unsupported card is still
  // identified before the failure status.
  if (!discovered.status) return PrintError(io, discovered.status.error());

  // Either kind of tag is held as a Type2Tag, so one Dump call serves both; it stays null when
  // neither getter finds its technology.
  std::shared_ptr<core::Type2Tag> type2;
  if (auto ntag = core::GetNtag21x(tag)) type2 = ntag;
  if (auto ntag = core::GetNtag203(tag)) type2 = ntag;
  if (!type2) {
    return PrintError(io, Error("The card carries no memory to dump"));
  }
  const core::TagDump dump = type2->Dump();
  for (const auto& page : dump) {
    io.out << page.page << ' ' << page.data << ' ' << page.info << '\n';
  }
  io.out.flush();
  // A dump with even one entry counts as success; only an empty one gives exit status 1.
  if (dump.empty()) {
    return PrintError(io, Error("No page of the card could be read"));
  }
  return 0;
}

}  // namespace

void AddDumpCommand(CLI::App& app, const Output& io, int& exit_code) {
  // Parsing fills this object and the callback reads it, both after this function has returned;
  // the callback's shared copy keeps it alive until then.
  auto options = std::make_shared<DumpOptions>();
  CLI::App* command = app.add_subcommand(
      "dump", "Identify the card on a reader and print its memory");
  command->add_option("--reader", options->reader, kReaderHelp);
  command->callback(
      [options, &io, &exit_code] { exit_code = RunDump(*options, io); });
}

}  // namespace ostrel::cmd::nfc
