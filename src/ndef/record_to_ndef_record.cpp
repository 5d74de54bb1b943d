/*
 * Turns a wire-level record into one of the typed payload kinds. RecordToNdefRecord decodes the
 * payload once, then chooses a branch by TNF and type, and whatever no branch claims is copied
 * unchanged by Raw. Parse failures are absorbed on the way: typed lookups then give null and the
 * branches build a payload without the missing data. Contact text goes through ReadVcard, and
 * selected properties are copied out.
 */
#include "ndef/record_to_ndef_record.h"

#include <string>
#include <utility>

#include "ndef/replace.h"
#include "ndef/rtd.h"
#include "ndef/vcard_reader.h"

namespace ostrel::ndef {
namespace {

constexpr std::string_view kVcardMimeType = "text/vcard";
constexpr std::string_view kAarType = "android.com:pkg";

std::string AsText(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

NdefRecord Raw(const Record& record) {
  NdefRecordPayloadRaw raw;
  raw.tnf = record.tnf;
  raw.type = record.type;
  raw.id = record.id;
  raw.payload = record.payload;
  return NdefRecord::Of(std::move(raw));
}

NdefRecord FromUri(const std::string& uri) {
  if (uri.starts_with("http://") || uri.starts_with("https://")) {
    NdefRecordPayloadUrl url;
    url.url = uri;
    return NdefRecord::Of(std::move(url));
  }
  if (uri.starts_with("tel:")) {
    NdefRecordPayloadPhone phone;
    phone.phone_number = uri.substr(4);
    return NdefRecord::Of(std::move(phone));
  }
  if (uri.starts_with("geo:")) {
    NdefRecordPayloadGeo geo;
    std::string rest = uri.substr(4);
    // Only the first comma splits: "geo:48.2,16.4" gives latitude "48.2" and longitude "16.4".
    // Without a comma the whole rest is the latitude and the longitude is not set.
    size_t comma = rest.find(',');
    if (comma == std::string::npos) {
      geo.latitude = std::move(rest);
    } else {
      geo.latitude = rest.substr(0, comma);
      geo.longitude = rest.substr(comma + 1);
    }
    return NdefRecord::Of(std::move(geo));
  }
  NdefRecordPayloadUri other;
  other.uri = uri;
  return NdefRecord::Of(std::move(other));
}

// `nested` is null when the poster's message did not parse. If several URI or text records occur,
// the last one that decodes wins.
NdefRecord FromSmartPoster(const Message* nested) {
  NdefRecordPayloadPoster poster;
  if (nested != nullptr) {
    for (const auto& record : nested->records) {
      if (record.tnf != kTnfWellKnown) continue;
      if (record.type == kUriType) {
        if (auto uri = DecodeUriPayload(record.payload)) poster.uri = uri->uri;
      } else if (record.type == kTextType) {
        if (auto text = DecodeTextPayload(record.payload)) {
          poster.title = text->text;
        }
      }
    }
  }
  return NdefRecord::Of(std::move(poster));
}

}  // namespace

NdefRecordPayloadVcard VcardFromText(std::string_view text) {
  NdefRecordPayloadVcard out;
  auto vcard = ReadVcard(text);
  if (!vcard) return out;
  if (const auto* n = vcard->Preferred("N")) {
    auto parts = n->Components();
    out.last_name = parts[0];
    if (parts.size() > 1) out.first_name = parts[1];
  }
  if (const auto* adr = vcard->Preferred("ADR")) {
    auto parts = adr->Components();
    // Padding to seven components keeps the indexes below in range when trailing fields are left
    // out, as in "ADR:;;Main St 1;Town".
    parts.resize(7);
    out.address_street = parts[2];
    out.address_city = parts[3];
    out.address_region = parts[4];
    out.address_postal_code = parts[5];
    out.address_country = parts[6];
  }
  if (const auto* org = vcard->First("ORG")) out.organization = org->Text();
  if (const auto* title = vcard->First("TITLE")) out.title = title->Text();
  if (const auto* email = vcard->First("EMAIL")) out.email = email->Text();
  if (const auto* url = vcard->First("URL")) out.site = url->Text();
  // The order of the tests matters: a number typed home, voice and cell is a home number, while
  // home and cell without voice is a cell number. A later match overwrites an earlier one.
  for (const auto* tel : vcard->All("TEL")) {
    if (tel->HasType("home") && tel->HasType("voice")) {
      out.phone_home = tel->Text();
    } else if (tel->HasType("work") && tel->HasType("voice")) {
      out.phone_work = tel->Text();
    } else if (tel->HasType("cell")) {
      out.phone_cell = tel->Text();
    }
  }
  return out;
}

NdefRecord RecordToNdefRecord(const Record& record) {
  auto decoded = DecodePayload(record);
  // Empty bytes stand in for a payload that failed to decode, so std::get_if for text, URI or
  // message gives null below.
  const DecodedPayload payload =
      decoded ? std::move(*decoded) : DecodedPayload(Bytes());
  switch (record.tnf) {
    case kTnfWellKnown:
      if (record.type == kTextType) {
        const auto* text = std::get_if<TextPayload>(&payload);
        NdefRecordPayloadText out;
        out.lang = std::string(CodeToLang(text ? text->language_code : ""));
        out.text = text ? ReplaceAll(text->text, "\r\n", "\n") : "";
        return NdefRecord::Of(std::move(out));
      }
      if (record.type == kUriType) {
        const auto* uri = std::get_if<UriPayload>(&payload);
        return FromUri(uri ? uri->uri : "");
      }
      if (record.type == kSmartPosterType) {
        return FromSmartPoster(std::get_if<Message>(&payload));
      }
      break;
    case kTnfMedia:
      // The match is exact, so "text/x-vcard" takes the MIME branch.
      if (record.type == kVcardMimeType) {
        return NdefRecord::Of(VcardFromText(AsText(record.payload)));
      } else {
        NdefRecordPayloadMime mime;
        mime.type = record.type;
        mime.format = MimeFormat::kHex;
        mime.content_hex = PayloadBytes(payload);
        return NdefRecord::Of(std::move(mime));
      }
    case kTnfExternal:
      if (record.type == kAarType) {
        NdefRecordPayloadAar aar;
        aar.package_name = AsText(PayloadBytes(payload));
        return NdefRecord::Of(std::move(aar));
      }
      break;
    default:
      break;
  }
  return Raw(record);
}

}  // namespace ostrel::ndef
