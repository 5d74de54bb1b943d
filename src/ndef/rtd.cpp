/*
 * Builds well-known, media and external records and parses their payloads back. The builders
 * assemble the payload bytes and pass them to NewRecord, and Smart Posters nest a whole message
 * through EncodeMessage and DecodeMessage. DecodePayload selects a parser by TNF and type, and
 * PayloadBytes goes the other way by running the same builders again. Text and URI code share the
 * status byte layout and the prefix table, so both directions must change together.
 */
#include "ndef/rtd.h"

#include <array>
#include <utility>

namespace ostrel::ndef {
namespace {

// The URI record type's identifier codes 0 to 35.
constexpr std::array<std::string_view, 36> kUriPrefixes = {
    "",
    "http://www.",
    "https://www.",
    "http://",
    "https://",
    "tel:",
    "mailto:",
    "ftp://anonymous:anonymous@",
    "ftp://ftp.",
    "ftps://",
    "sftp://",
    "smb://",
    "nfs://",
    "ftp://",
    "dav://",
    "news:",
    "telnet://",
    "imap:",
    "rtsp://",
    "urn:",
    "pop:",
    "sip:",
    "sips:",
    "tftp:",
    "btspp://",
    "btl2cap://",
    "btgoep://",
    "tcpobex://",
    "irdaobex://",
    "file://",
    "urn:epc:id:",
    "urn:epc:tag:",
    "urn:epc:pat:",
    "urn:epc:raw:",
    "urn:epc:",
    "urn:nfc:",
};

// The top bit of the status byte marks UTF-16 and the low six bits hold the language code length:
// 0x82 means UTF-16 text after a two-byte code.
constexpr uint8_t kTextUtf16 = 0x80;
constexpr uint8_t kTextCodeLengthMask = 0x3f;

// Does not check for surrogates, so the caller must replace them first. U+20AC takes the
// three-byte branch and gives e2 82 ac.
void AppendUtf8(uint32_t code_point, std::string& out) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3f)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3f)));
  }
}

Result<std::string> Utf16ToUtf8(ByteView bytes) {
  // An even length lets unit_at read the byte after any unit start without leaving the view.
  if (bytes.size() % 2 != 0) {
    return Fail("UTF-16 text of a text record has an odd length {}",
                bytes.size());
  }
  // The byte order mark is consumed here and does not reach the output.
  bool big_endian = true;
  size_t pos = 0;
  if (bytes.size() >= 2) {
    if (bytes[0] == 0xfe && bytes[1] == 0xff) {
      pos = 2;
    } else if (bytes[0] == 0xff && bytes[1] == 0xfe) {
      big_endian = false;
      pos = 2;
    }
  }
  auto unit_at = [&](size_t at) -> uint32_t {
    return big_endian ? (uint32_t{bytes[at]} << 8) | bytes[at + 1]
                      : (uint32_t{bytes[at + 1]} << 8) | bytes[at];
  };
  std::string out;
  while (pos < bytes.size()) {
    uint32_t unit = unit_at(pos);
    pos += 2;
    // A high and a low surrogate combine into one code point: d83d de00 gives 0x10000 + (0x3d <<
    // 10) + 0x200 = 0x1f600. If the second unit is not a low surrogate it is not consumed, and the
    // next pass decodes it by itself.
    if (unit >= 0xd800 && unit <= 0xdbff && pos < bytes.size()) {
      uint32_t low = unit_at(pos);
      if (low >= 0xdc00 && low <= 0xdfff) {
        pos += 2;
        AppendUtf8(0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00), out);
        continue;
      }
    }
    // Only unpaired surrogates get here, so d83d 0041 becomes U+FFFD followed by "A".
    if (unit >= 0xd800 && unit <= 0xdfff) unit = 0xfffd;
    AppendUtf8(unit, out);
  }
  return out;
}

}  // namespace

std::string_view UriPrefix(uint8_t code) {
  return code < kUriPrefixes.size() ? kUriPrefixes[code] : std::string_view();
}

uint8_t UriCodeFor(std::string_view uri) {
  for (size_t code = 1; code < kUriPrefixes.size(); ++code) {
    if (uri.starts_with(kUriPrefixes[code])) return static_cast<uint8_t>(code);
  }
  return 0;
}

Record NewTextRecord(std::string_view text, std::string_view language_code) {
  // The length must fit in six bits: 64 would be 0x40, which the decoder's mask reads as length 0.
  if (language_code.size() > kTextCodeLengthMask) {
    language_code = language_code.substr(0, kTextCodeLengthMask);
  }
  Bytes payload;
  payload.reserve(1 + language_code.size() + text.size());
  // A length of at most 63 leaves the top bit clear, which marks the text as UTF-8. "Hi" with code
  // "en" gives 02 65 6e 48 69.
  payload.push_back(static_cast<uint8_t>(language_code.size()));
  payload.insert(payload.end(), language_code.begin(), language_code.end());
  payload.insert(payload.end(), text.begin(), text.end());
  return NewRecord(kTnfWellKnown, std::string(kTextType), "",
                   std::move(payload));
}

Record NewUriRecord(std::string_view uri) {
  const uint8_t code = UriCodeFor(uri);
  uri.remove_prefix(UriPrefix(code).size());
  Bytes payload;
  payload.reserve(1 + uri.size());
  payload.push_back(code);
  payload.insert(payload.end(), uri.begin(), uri.end());
  return NewRecord(kTnfWellKnown, std::string(kUriType), "",
                   std::move(payload));
}

Record NewMediaRecord(std::string_view mime_type, Bytes payload) {
  return NewRecord(kTnfMedia, std::string(mime_type), "", std::move(payload));
}

Record NewExternalRecord(std::string_view type, Bytes payload) {
  return NewRecord(kTnfExternal, std::string(type), "", std::move(payload));
}

Result<Record> NewSmartPosterRecord(const std::vector<Record>& records) {
  // An empty list fails here, since a message needs at least one record.
  auto payload = EncodeMessage(Message{records});
  if (!payload) return Fail(payload.error());
  return NewRecord(kTnfWellKnown, std::string(kSmartPosterType), "",
                   std::move(*payload));
}

Result<TextPayload> DecodeTextPayload(ByteView payload) {
  if (payload.empty()) return Fail("Text record payload is empty");
  const uint8_t status = payload[0];
  const size_t code_length = status & kTextCodeLengthMask;
  // The check for an empty payload above keeps size() - 1 from wrapping around. A code that ends
  // exactly at the payload end is accepted and leaves the text empty.
  if (code_length > payload.size() - 1) {
    return Fail("Text record language code runs past the payload end");
  }
  TextPayload out;
  out.language_code.assign(reinterpret_cast<const char*>(payload.data() + 1),
                           code_length);
  ByteView text = payload.subspan(1 + code_length);
  if (status & kTextUtf16) {
    auto utf8 = Utf16ToUtf8(text);
    if (!utf8) return Fail(utf8.error());
    out.text = std::move(*utf8);
  } else {
    out.text.assign(reinterpret_cast<const char*>(text.data()), text.size());
  }
  return out;
}

Result<UriPayload> DecodeUriPayload(ByteView payload) {
  if (payload.empty()) return Fail("URI record payload is empty");
  UriPayload out;
  out.uri = std::string(UriPrefix(payload[0]));
  out.uri.append(reinterpret_cast<const char*>(payload.data() + 1),
                 payload.size() - 1);
  return out;
}

Result<DecodedPayload> DecodePayload(const Record& record) {
  if (record.tnf == kTnfWellKnown) {
    if (record.type == kTextType) {
      auto text = DecodeTextPayload(record.payload);
      if (!text) return Fail(text.error());
      return DecodedPayload(std::move(*text));
    }
    if (record.type == kUriType) {
      auto uri = DecodeUriPayload(record.payload);
      if (!uri) return Fail(uri.error());
      return DecodedPayload(std::move(*uri));
    }
    if (record.type == kSmartPosterType) {
      auto nested = DecodeMessage(record.payload);
      if (!nested) {
        return Fail("Smart poster message error. {}", nested.error().message());
      }
      return DecodedPayload(std::move(*nested));
    }
  }
  return DecodedPayload(record.payload);
}

// The result can differ from the bytes once read: UTF-16 text comes back as UTF-8, and a URI
// stored as 00 "tel:1" comes back as 05 "1". A message that cannot be encoded gives empty bytes.
Bytes PayloadBytes(const DecodedPayload& payload) {
  if (const auto* bytes = std::get_if<Bytes>(&payload)) return *bytes;
  if (const auto* text = std::get_if<TextPayload>(&payload)) {
    return NewTextRecord(text->text, text->language_code).payload;
  }
  if (const auto* uri = std::get_if<UriPayload>(&payload)) {
    return NewUriRecord(uri->uri).payload;
  }
  auto bytes = EncodeMessage(std::get<Message>(payload));
  return bytes ? std::move(*bytes) : Bytes();
}

}  // namespace ostrel::ndef
