/*
 * Attaches technologies to a target along one of two paths, chosen by whether a simulated card
 * stands behind it. With a card, the regular product and NDEF discoverers run and their errors
 * reach the caller. Without one, a fixed product tag and an in-memory NDEF tag are appended and
 * the call succeeds. Only this second path advances the process-wide sample counter, so simulated
 * cards leave the sequence untouched.
 */
#include "nfc/mock/mock_discoverer.h"

#include "ndef/ndef.h"
#include "nfc/mock/simulated_tag.h"
#include "nfc/tags/ndef_discoverer.h"
#include "nfc/tags/product_discoverer.h"
#include "nfc/tags/product_types.h"

namespace ostrel::nfc {
namespace {

// A record of unknown type carries no type field: the encoder refuses one.
ndef::Record Raw() {
  return ndef::NewRecord(ndef::kTnfUnknown, "", "ID",
                         {0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
}

ndef::Record Vcard() {
  ndef::NdefRecordPayloadVcard card;
  card.address_city = "Moscow";
  card.address_country = "Russia";
  card.address_postal_code = "101000";
  card.address_region = "Moscow";
  card.address_street = "Tverskaya 1";
  card.email = "ivan.petrov@example.com";
  card.first_name = "Ivan";
  card.last_name = "Petrov";
  card.organization = "Example LLC";
  card.phone_cell = "+79001234567";
  card.phone_home = "+74951234567";
  card.phone_work = "+74957654321";
  card.title = "Engineer";
  card.site = "https://example.com";
  return card.ToRecord();
}

template <typename Payload, typename Fill>
ndef::Record Make(Fill fill) {
  Payload payload;
  fill(payload);
  return payload.ToRecord();
}

ndef::Record Mime() {
  ndef::NdefRecordPayloadMime mime;
  mime.type = "text/html";
  mime.format = ndef::MimeFormat::kAscii;
  mime.content_ascii = "Mime content";
  return mime.ToRecord();
}

}  // namespace

// The static is built on the first call, thread-safely, and callers get a reference to it: storing
// 3 makes the next sample the URI record.
std::atomic<int>& MockDiscoveryCount() {
  static std::atomic<int> count{0};
  return count;
}

ndef::Record MockDiscoverer::SampleRecord(int index) {
  switch (index) {
    case 0:
      return Raw();
    case 1:
      return Make<ndef::NdefRecordPayloadUrl>(
          [](auto& p) { p.url = "https://example.com"; });
    case 2:
      return Make<ndef::NdefRecordPayloadText>([](auto& p) {
        p.text = "Привет!";
        p.lang = "Russian";  // written with the code "ru"
      });
    case 3:
      return Make<ndef::NdefRecordPayloadUri>(
          [](auto& p) { p.uri = "wss://sockets"; });
    case 4:
      return Vcard();
    case 5:
      return Mime();
    case 6:
      return Make<ndef::NdefRecordPayloadPhone>(
          [](auto& p) { p.phone_number = "8(495)123-45-68"; });
    case 7:
      return Make<ndef::NdefRecordPayloadGeo>([](auto& p) {
        p.latitude = "35.65";
        p.longitude = "-124.43";
      });
    case 8:
      return Make<ndef::NdefRecordPayloadAar>(
          [](auto& p) { p.package_name = "me.app.mobile"; });
    // Index 9 lands here, as does any value outside 0 to 8, so no index fails. A new case also
    // needs a larger kSampleCount, or discovery never picks it.
    default:
      return Make<ndef::NdefRecordPayloadPoster>([](auto& p) {
        p.title = "smart poster";
        p.uri = "https://example.com";
      });
  }
}

Status MockDiscoverer::TechDiscover(const std::shared_ptr<NfcTarget>& target,
                                    TagTechs& techs) {
  if (SimulatedCardOf(target.get()) != nullptr) {
    // As the default manager does: the product first, so the NDEF tag works
    // through its NTAG object; NDEF detection runs whatever the product
    // discovery said, and the first error is the one reported.
    Status product = ProductDiscoverer().TechDiscover(target, techs);
    Status ndef = NdefDiscoverer().TechDiscover(target, techs);
    // A Status that tests true means success: a product error wins even when NDEF failed too,
    // otherwise the NDEF result is returned.
    return product ? ndef : product;
  }
  techs.push_back(NewTagTech(
      kProductTechName,
      std::shared_ptr<ProductTag>(std::make_shared<ProductTagImpl>(
          target, ProductType::kNtag216, VendorType::kNxpSemiconductors))));
  // Take this discovery's sample and move the shared counter on, 9 -> 0.
  int index = MockDiscoveryCount().load();
  // A failed exchange reloads index with the current value, so the next try computes from that.
  // Two discoveries that both read 4 end up with samples 4 and 5, and the counter at 6.
  while (!MockDiscoveryCount().compare_exchange_weak(
      index, (index + 1) % kSampleCount)) {
  }
  ndef::Message message;
  // The remainder brings a counter that was set too high back into range: 12 gives sample 2 and
  // leaves 3 behind.
  message.records.push_back(SampleRecord(index % kSampleCount));
  techs.push_back(NewTagTech(
      kNdefTech, std::shared_ptr<NdefTag>(std::make_shared<MockNdefTag>(
                     target, std::move(message), false))));
  return Ok();
}

}  // namespace ostrel::nfc
