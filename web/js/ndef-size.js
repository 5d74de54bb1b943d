// The size of an NDEF message as the service writes it to a tag: the same
// records, the same encoding, so the console can say before a job is queued
// whether the message fits the tag in the field.
import { base64ToBytes } from './bytes.js';

// URI identifier codes 1 to 35 (NFC Forum URI RTD): the lowest code whose
// prefix begins the URI replaces that prefix with one byte.
const URI_PREFIXES = [
  'http://www.', 'https://www.', 'http://', 'https://', 'tel:', 'mailto:',
  'ftp://anonymous:anonymous@', 'ftp://ftp.', 'ftps://', 'sftp://', 'smb://',
  'nfs://', 'ftp://', 'dav://', 'news:', 'telnet://', 'imap:', 'rtsp://', 'urn:',
  'pop:', 'sip:', 'sips:', 'tftp:', 'btspp://', 'btl2cap://', 'btgoep://',
  'tcpobex://', 'irdaobex://', 'file://', 'urn:epc:id:', 'urn:epc:tag:',
  'urn:epc:pat:', 'urn:epc:raw:', 'urn:epc:', 'urn:nfc:',
];

// Language names of text records and the codes written for them; any other
// name is written as "en".
const LANGUAGE_CODES = {
  Arabic: 'ar', Bengali: 'bn', Chinese: 'zh', Danish: 'da', Dutch: 'nl', English: 'en',
  Finnish: 'fi', French: 'fr', German: 'de', Greek: 'el', Hebrew: 'he', Hindi: 'hi',
  Irish: 'ga', Italian: 'it', Japanese: 'ja', Latin: 'la', Portuguese: 'pt',
  Russian: 'ru', Spanish: 'es',
};

const utf8 = (text) => new TextEncoder().encode(String(text ?? '')).length;

// A record as the codec writes it: header, type length, payload length (one
// byte up to 255, else four), ID length when there is an ID, then type, ID
// and payload.
function recordSize(typeLength, idLength, payloadLength) {
  return 2 + (payloadLength <= 255 ? 1 : 4) + (idLength ? 1 : 0) + typeLength + idLength + payloadLength;
}

function uriPayload(uri) {
  const text = String(uri ?? '');
  const prefix = URI_PREFIXES.find((p) => text.startsWith(p)) || '';
  return 1 + utf8(text.slice(prefix.length));
}

const uriRecord = (uri) => recordSize(1, 0, uriPayload(uri));
const textRecord = (text, code) => recordSize(1, 0, 1 + code.length + utf8(text));
const crlf = (text) => String(text ?? '').replace(/\n/g, '\r\n');

// The vCard text the service writes: lines joined by LF, no line end after
// the last.
export function vcardText(d) {
  const lines = ['BEGIN:VCARD', 'VERSION:3.0'];
  const first = d.first_name || '';
  const last = d.last_name || '';
  if (first && last) lines.push(`N:${last};${first}`, `FN:${first} ${last}`);
  else if (!last) lines.push(`N:${first}`, `FN:${first}`);
  else lines.push(`N:${last}`, `FN:${last}`);
  if (d.title) lines.push(`TITLE:${d.title}`);
  if (d.organization) lines.push(`ORG:${d.organization}`);
  const address = [d.address_street, d.address_city, d.address_region, d.address_postal_code, d.address_country];
  if (address.some(Boolean)) lines.push(`ADR:;;${address.map((v) => `${v || ''};`).join('')}`);
  if (d.phone_home) lines.push(`TEL;TYPE=HOME,VOICE:${d.phone_home}`);
  if (d.phone_work) lines.push(`TEL;TYPE=WORK,VOICE:${d.phone_work}`);
  if (d.phone_cell) lines.push(`TEL;TYPE=CELL:${d.phone_cell}`);
  if (d.email) lines.push(`EMAIL:${d.email}`);
  if (d.site) lines.push(`URL:${d.site}`);
  lines.push('END:VCARD');
  return lines.join('\n');
}

// The encoded size of one record resource ({"type", "data"}), or null when
// it cannot be known (bytes that are not Base64).
export function encodedRecordSize(record) {
  const d = record?.data || {};
  switch (record?.type) {
    case 'url': return uriRecord(d.url);
    case 'uri': return uriRecord(d.uri);
    case 'phone': return uriRecord(`tel:${d.phone_number ?? ''}`);
    case 'geo': return uriRecord(`geo:${d.latitude ?? ''},${d.longitude ?? ''}`);
    case 'text': return textRecord(crlf(d.text), LANGUAGE_CODES[d.lang] || 'en');
    case 'vcard': return recordSize('text/vcard'.length, 0, utf8(vcardText(d)));
    case 'aar': return recordSize('android.com:pkg'.length, 0, utf8(d.package_name));
    case 'poster': {
      // A nested message of a text record (language "en") and a URI record.
      const nested = textRecord(d.title, 'en') + uriRecord(d.uri);
      return recordSize(2, 0, nested);
    }
    case 'mime': {
      let payload = 0;
      if (d.format === 'ascii') payload = utf8(crlf(d.content));
      else if (d.format === 'hex') {
        const bytes = base64ToBytes(d.content);
        if (bytes === null) return null;
        payload = bytes.length;
      }
      return recordSize(utf8(d.type), 0, payload);
    }
    case 'raw': {
      const bytes = base64ToBytes(d.payload);
      if (bytes === null) return null;
      return recordSize(utf8(d.type), utf8(d.id), bytes.length);
    }
    default:
      return null;
  }
}

// The message's size in bytes; null when a record's size cannot be known.
export function encodedMessageSize(records) {
  let total = 0;
  for (const record of records) {
    const size = encodedRecordSize(record);
    if (size === null) return null;
    total += size;
  }
  return total;
}

// The room for an NDEF message on a factory-fresh tag of each product: from
// the NDEF TLV's header to the end of the data area (the NTAG203 ships with
// a Lock Control TLV in front of it).
const PRODUCT_CAPACITY = {
  NTAG203: 137,
  NTAG210: 46,
  NTAG212: 126,
  NTAG213: 142,
  NTAG213F: 142,
  NTAG215: 494,
  NTAG216: 870,
  NTAG216F: 870,
  'Mifare Ultralight': 46,
  'Mifare Ultralight C': 142,
};

// The most bytes a message may have on `tag` (a tag resource), or null when
// not known: what discovery found on that tag, else what its product offers.
export function tagCapacity(tag) {
  const found = tag?.ndef?.capacity;
  if (Number.isInteger(found) && found > 0) return found;
  return PRODUCT_CAPACITY[tag?.product] ?? null;
}

// Whether a message of `size` bytes fits `capacity`: a message of 255 bytes
// or more needs a three-byte length field, two bytes more than the short one.
export function fits(size, capacity) {
  return size <= (size >= 255 ? capacity - 2 : capacity);
}
