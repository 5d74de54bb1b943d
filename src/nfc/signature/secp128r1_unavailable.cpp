// The curve for builds without OpenSSL: nothing is verified or signed, and
// every call says why.
#include "nfc/signature/originality_check.h"

namespace ostrel::nfc {

bool SignatureCheckAvailable() { return false; }

Result<bool> VerifySecp128r1(ByteView, ByteView, ByteView) {
  return Fail(kSignatureCheckUnavailable);
}

Result<Bytes> SignSecp128r1(ByteView, ByteView) {
  return Fail(kSignatureCheckUnavailable);
}

Result<Bytes> PublicKeyOf(ByteView) { return Fail(kSignatureCheckUnavailable); }

}  // namespace ostrel::nfc
