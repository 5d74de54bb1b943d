// Byte strings: the API carries them as Base64, people read and type hex.

const HEX_RE = /^[0-9a-fA-F]*$/;

// Parses hex typed by a person: blanks, colons and dashes between bytes are
// allowed. Returns a Uint8Array, or null when the text is not whole bytes.
export function parseHex(text) {
  const digits = String(text).replace(/[\s:-]/g, '');
  if (!HEX_RE.test(digits) || digits.length % 2 !== 0) return null;
  const out = new Uint8Array(digits.length / 2);
  for (let i = 0; i < out.length; i += 1) {
    out[i] = parseInt(digits.slice(2 * i, 2 * i + 2), 16);
  }
  return out;
}

export function bytesToBase64(bytes) {
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

export function base64ToBytes(text) {
  try {
    const binary = atob(text || '');
    const out = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) out[i] = binary.charCodeAt(i);
    return out;
  } catch {
    return null;
  }
}

export function bytesToHex(bytes) {
  return Array.from(bytes || [], (b) => b.toString(16).padStart(2, '0').toUpperCase()).join(' ');
}

// Base64 from the API shown as hex; text that is not Base64 is shown as is.
export function base64ToHex(text) {
  const bytes = base64ToBytes(text);
  return bytes === null ? String(text) : bytesToHex(bytes);
}

export function hexToBase64(text) {
  const bytes = parseHex(text);
  return bytes === null ? null : bytesToBase64(bytes);
}
