"""NDEF on a Type 2 tag's memory image, read and written independently of
the service: a TLV scan of the data area and a strict NDEF record parser,
plus the encodings of the few records the tests write."""

# URI identifier codes of the URI record type that the tests' addresses use.
_URI_PREFIXES = [(1, "http://www."), (2, "https://www."), (3, "http://"),
                 (4, "https://")]


class Garbage(ValueError):
    """The memory holds no valid NDEF message."""


def uri_record_payload(uri):
    for code, prefix in _URI_PREFIXES:
        if uri.startswith(prefix):
            return bytes([code]) + uri[len(prefix):].encode()
    return b"\x00" + uri.encode()


def text_record_payload(text, lang="en"):
    return bytes([len(lang)]) + lang.encode() + text.encode()


def encode_message(records):
    """records: (tnf, type bytes, payload bytes), short records, no IDs."""
    out = bytearray()
    for i, (tnf, rtype, payload) in enumerate(records):
        header = tnf
        if i == 0:
            header |= 0x80  # MB
        if i == len(records) - 1:
            header |= 0x40  # ME
        if len(payload) < 256:
            header |= 0x10  # SR
            out += bytes([header, len(rtype), len(payload)])
        else:
            out += bytes([header, len(rtype)]) + len(payload).to_bytes(4, "big")
        out += rtype + payload
    return bytes(out)


def url_message(url):
    return encode_message([(1, b"U", uri_record_payload(url))])


def ndef_area(memory):
    """The NDEF TLV's value in a Type 2 memory image (b"" when empty)."""
    if len(memory) < 16 or memory[12] != 0xE1:
        raise Garbage("no capability container")
    end = 16 + memory[14] * 8
    if end > len(memory):
        raise Garbage("data area larger than the memory")
    at = 16
    while at < end:
        kind = memory[at]
        if kind == 0x00:
            at += 1
            continue
        if kind == 0xFE:
            raise Garbage("terminator before any NDEF TLV")
        if at + 1 >= end:
            raise Garbage(f"TLV {kind:#x} cut at the end of the data area")
        length, value = memory[at + 1], at + 2
        if length == 0xFF:
            if at + 3 >= end:
                raise Garbage("three-byte TLV length cut")
            length, value = int.from_bytes(memory[at + 2:at + 4], "big"), at + 4
        if kind in (0x01, 0x02, 0xFD):
            at = value + length
            continue
        if kind != 0x03:
            raise Garbage(f"unknown TLV {kind:#x} at byte {at}")
        if value + length > end:
            raise Garbage(f"NDEF TLV of {length} bytes runs past the data area")
        return bytes(memory[value:value + length])
    raise Garbage("no NDEF TLV")


def parse_message(message):
    """The records of an NDEF message: [(tnf, type, id, payload)]."""
    records, at = [], 0
    while at < len(message):
        header = message[at]
        first, last = bool(header & 0x80), bool(header & 0x40)
        if first != (at == 0):
            raise Garbage(f"message-begin flag wrong at byte {at}")
        if header & 0x20:
            raise Garbage("chunked record")
        short, has_id, tnf = header & 0x10, header & 0x08, header & 0x07
        at += 1
        try:
            type_length = message[at]
            at += 1
            if short:
                payload_length = message[at]
                at += 1
            else:
                payload_length = int.from_bytes(message[at:at + 4], "big")
                at += 4
            id_length = 0
            if has_id:
                id_length = message[at]
                at += 1
        except IndexError:
            raise Garbage("record header cut") from None
        if tnf in (5, 6) and type_length or tnf == 7:
            raise Garbage(f"record with TNF {tnf} and a type")
        body_end = at + type_length + id_length + payload_length
        if body_end > len(message):
            raise Garbage("record runs past the message")
        rtype = message[at:at + type_length]
        rid = message[at + type_length:at + type_length + id_length]
        payload = message[at + type_length + id_length:body_end]
        records.append((tnf, bytes(rtype), bytes(rid), bytes(payload)))
        at = body_end
        if last:
            if at != len(message):
                raise Garbage("bytes after the last record")
            return records
    if message:
        raise Garbage("no message-end flag")
    return records


def read_message(memory):
    """The NDEF message bytes of a memory image, checked record by record."""
    message = ndef_area(memory)
    parse_message(message)
    return message
