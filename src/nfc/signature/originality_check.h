// Checking the originality signature of NXP tags: an ECDSA signature on the
// curve secp128r1 over the tag's UID (the UID bytes themselves, not a hash
// of them), made with the maker's private key for the product family. A
// signature that one of the trusted public keys of the tag's family verifies
// shows a genuine tag.
//
// The elliptic-curve arithmetic is OpenSSL's. A build without OpenSSL (the
// Windows cross build today) compiles this library without it: every check
// then fails with a clear message instead of passing or crashing, and
// SignatureCheckAvailable() says so.
#ifndef OSTREL_NFC_SIGNATURE_ORIGINALITY_CHECK_H_
#define OSTREL_NFC_SIGNATURE_ORIGINALITY_CHECK_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "nfc/tags/originality.h"

namespace ostrel::nfc {

// A public key that signatures are checked against.
struct TrustedKey {
  std::string name;
  // A point on secp128r1: 04 x y (33 bytes) or 02/03 x (17 bytes).
  Bytes public_key;
  // The families whose signatures it makes; empty: every family.
  std::vector<SignatureFamily> families;

  bool Covers(SignatureFamily family) const;
};

// The maker's published originality keys: the trusted keys unless the
// settings give others.
const std::vector<TrustedKey>& PublishedKeys();

// A trusted key from its text form: the public key in hexadecimal and the
// family names ("ntag21x", "ultralight_ev1"; none: every family). Fails on
// a key that is not a point of the curve (where this build can tell), on an
// unknown family, and on an empty name.
Result<TrustedKey> MakeTrustedKey(std::string name, std::string_view hex,
                                  const std::vector<std::string>& families);

// What a check found.
struct SignatureCheck {
  bool valid = false;
  // The trusted key that verified the signature; empty when none did.
  std::string key_name;
};

// Checks a 32-byte signature over `uid` with each trusted key of `family`
// in turn. An invalid signature is a check that succeeds with valid false;
// only a build without the curve, or a signature of the wrong length, fails.
Result<SignatureCheck> CheckOriginalitySignature(
    ByteView uid, ByteView signature, SignatureFamily family,
    const std::vector<TrustedKey>& keys);

// Whether this build can check signatures, and what a check says when not.
bool SignatureCheckAvailable();
inline constexpr char kSignatureCheckUnavailable[] =
    "Originality signatures cannot be checked: this build has no "
    "elliptic-curve library";

// ECDSA on secp128r1 with the message used as it is (no hash), signatures as
// r and s, 16 bytes each, big-endian. Verify fails only on a key that is not
// a point of the curve; a signature that does not verify is false.
Result<bool> VerifySecp128r1(ByteView public_key, ByteView message,
                             ByteView signature);
// Signs as a tag's maker would: for tests and the tag emulator, with a test
// key of 16 bytes. Each call picks a new random nonce.
Result<Bytes> SignSecp128r1(ByteView private_key, ByteView message);
// The uncompressed public key (33 bytes) of a 16-byte private key.
Result<Bytes> PublicKeyOf(ByteView private_key);

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_SIGNATURE_ORIGINALITY_CHECK_H_
