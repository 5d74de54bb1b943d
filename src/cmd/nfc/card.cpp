#include "cmd/nfc/card.h"

#include "nfc/tags/product_discoverer.h"

namespace ostrel::cmd::nfc {

namespace core = ostrel::nfc;

Result<Card> FindCard(const std::string& reader) {
  Card card;
  card.driver = core::NewAcsPcscDriver();
  auto adapters = card.driver->ScanAdapters();
  if (!adapters) return Fail(adapters.error());
  if (adapters->empty()) return Fail("No ACS reader found");
  for (const auto& adapter : *adapters) {
    if (!reader.empty() && adapter->Name() != reader) continue;
    Status scanned = card.driver->ScanTarget(adapter);
    if (scanned && adapter->GetTarget()) {
      card.adapter = adapter;
      card.target = adapter->GetTarget();
      return card;
    }
    // A named reader answers for itself; otherwise try the next one.
    if (!reader.empty()) {
      if (!scanned) return Fail(scanned.error());
      return Fail("No card on reader {}", reader);
    }
  }
  if (!reader.empty()) return Fail("Reader {} not found", reader);
  return Fail("No card on any ACS reader");
}

DiscoveredTag DiscoverProduct(const Card& card) {
  DiscoveredTag discovered;
  core::TagTechs techs;
  discovered.status =
      core::ProductDiscoverer().TechDiscover(card.target, techs);
  discovered.tag = std::make_unique<core::TagImpl>(card.target, techs);
  return discovered;
}

int PrintError(const Output& io, const Error& error) {
  io.out.flush();
  io.err << error.message() << '\n';
  io.err.flush();
  return 1;
}

}  // namespace ostrel::cmd::nfc
