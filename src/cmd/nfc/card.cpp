#include "cmd/nfc/card.h"

#include <fmt/format.h>

#include <vector>

#include "nfc/tags/product_discoverer.h"
#include "platform/pcsc_system.h"

namespace ostrel::cmd::nfc {
namespace {

namespace core = ostrel::nfc;

std::string ReaderList(const core::AdapterList& adapters) {
  std::string list;
  for (const auto& adapter : adapters) list += "\n  " + adapter->Name();
  return list;
}

// The adapters of the reader called `name`, or else of the readers whose
// names begin with it.
Result<core::AdapterList> MatchReaders(const core::AdapterList& adapters,
                                       const std::string& name) {
  core::AdapterList matches;
  for (const auto& adapter : adapters) {
    if (adapter->Name() == name) return core::AdapterList{adapter};
    if (adapter->Name().starts_with(name)) matches.push_back(adapter);
  }
  if (matches.empty()) {
    return Fail("Reader {} not found. The ACS readers are:{}", name,
                ReaderList(adapters));
  }
  return matches;
}

// The text the smart-card service library gives when its daemon is not
// running.
bool IsServiceMissing(const Error& error) {
  return error.message().find(platform::PcscErrorText(SCARD_E_NO_SERVICE)) !=
         std::string::npos;
}

}  // namespace

Result<Card> FindCard(const std::string& reader) {
  Card card;
  card.driver = core::NewAcsPcscDriver();
  auto adapters = card.driver->ScanAdapters();
  if (!adapters) return Fail(adapters.error());
  if (adapters->empty()) return Fail("No ACS reader found");
  core::AdapterList candidates = *adapters;
  if (!reader.empty()) {
    auto matches = MatchReaders(*adapters, reader);
    if (!matches) return Fail(matches.error());
    candidates = *matches;
  }
  // The scans keep their connection for the command's own, which then does
  // not read the UID again; the driver closes those left unused.
  // A reader named in full answers for itself.
  if (candidates.size() == 1 && candidates.front()->Name() == reader) {
    const auto& adapter = candidates.front();
    if (Status scanned = card.driver->ScanTarget(adapter, true); !scanned) {
      return Fail(scanned.error());
    }
    if (!adapter->GetTarget()) return Fail("No card on reader {}", reader);
    card.adapter = adapter;
    card.target = adapter->GetTarget();
    return card;
  }
  // Otherwise the readers that hold a card: the first, or, for the start of
  // a name, the only one.
  core::AdapterList with_card;
  for (const auto& adapter : candidates) {
    if (card.driver->ScanTarget(adapter, true) && adapter->GetTarget()) {
      with_card.push_back(adapter);
      if (reader.empty()) break;
    }
  }
  if (with_card.empty()) {
    if (reader.empty()) return Fail("No card on any ACS reader");
    return Fail("No card on the readers whose names begin with {}:{}", reader,
                ReaderList(candidates));
  }
  if (with_card.size() > 1) {
    return Fail(
        "Cards lie on several readers whose names begin with {}; give more "
        "of the name:{}",
        reader, ReaderList(with_card));
  }
  card.adapter = with_card.front();
  card.target = card.adapter->GetTarget();
  return card;
}

DiscoveredTag DiscoverProduct(const Card& card) {
  DiscoveredTag discovered;
  core::TagTechs techs;
  discovered.status = core::DiscoverConnectedProduct(card.target, techs);
  discovered.tag = std::make_unique<core::TagImpl>(card.target, techs);
  return discovered;
}

int PrintError(const Output& io, const Error& error) {
  io.out.flush();
  io.err << error.message() << '\n';
  if (IsServiceMissing(error)) {
    io.err << "The smart-card service pcscd is not running: start it (sudo "
              "systemctl start pcscd), or start the virtual readers "
              "(tools/virtual-readers start)\n";
  }
  io.err.flush();
  return kFailureExit;
}

int PrintUsageError(const Output& io, const Error& error) {
  io.out.flush();
  io.err << error.message() << '\n';
  io.err.flush();
  return kUsageExit;
}

}  // namespace ostrel::cmd::nfc
