// ECDSA on secp128r1 through OpenSSL 3's EVP interface (the EC_KEY calls
// are deprecated there). OpenSSL signs and verifies the bytes it is given as
// the digest when no digest is set, which is what the tags' maker does with
// the UID.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <memory>
#include <string>

#include "nfc/signature/originality_check.h"

namespace ostrel::nfc {
namespace {

constexpr char kCurve[] = "secp128r1";
constexpr size_t kScalarLength = 16;

// The free function is a template argument, not a stored pointer, so the deleter carries no data.
// unique_ptr calls it only for a pointer that is not null, which lets the functions below return
// early at any step.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtxPtr =
    std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using ParamBldPtr =
    std::unique_ptr<OSSL_PARAM_BLD,
                    Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamPtr =
    std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using SigPtr = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
using GroupPtr = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using PointPtr = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;

// OpenSSL's own reason for the last failure, and its error queue emptied.
std::string LastOpensslError() {
  // Takes the oldest queued code; the clear that follows drops the rest, so a later failure cannot
  // report a reason left over from this one.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  return text;
}

// An EC key from parameters: the curve, and the public point and/or the
// private scalar.
Result<PkeyPtr> KeyFromParams(ByteView public_key, const BIGNUM* private_key) {
  // The builder keeps a reference to the private scalar and does not copy it until the parameters
  // are made, so private_key must outlive that step.
  ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (!builder ||
      !OSSL_PARAM_BLD_push_utf8_string(builder.get(),
                                       OSSL_PKEY_PARAM_GROUP_NAME, kCurve, 0) ||
      (!public_key.empty() && !OSSL_PARAM_BLD_push_octet_string(
                                  builder.get(), OSSL_PKEY_PARAM_PUB_KEY,
                                  public_key.data(), public_key.size())) ||
      (private_key != nullptr &&
       !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY,
                               private_key))) {
    return Fail("Could not build the key: {}", LastOpensslError());
  }
  ParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
  PkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  // A private scalar asks for a key pair, otherwise only the public half is imported. The
  // selection has to agree with the parameters pushed above.
  const int selection =
      private_key != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
      EVP_PKEY_fromdata(context.get(), &key, selection, params.get()) <= 0) {
    return Fail("Not a key on {}: {}", kCurve, LastOpensslError());
  }
  return PkeyPtr(key);
}

// Reads 16 big-endian bytes as a number. Only the length is checked here; PublicKeyOf checks the
// range.
Result<BignumPtr> Scalar(ByteView bytes) {
  if (bytes.size() != kScalarLength) {
    return Fail("A private key on {} has {} bytes, not {}", kCurve,
                kScalarLength, bytes.size());
  }
  BignumPtr scalar(
      BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  if (!scalar) return Fail("Could not read the key: {}", LastOpensslError());
  return scalar;
}

}  // namespace

bool SignatureCheckAvailable() { return true; }

Result<bool> VerifySecp128r1(ByteView public_key, ByteView message,
                             ByteView signature) {
  // The key is loaded before the signature's length is looked at, so a bad key is an error even
  // when the signature is malformed too. MakeTrustedKey relies on a bad key giving an error.
  auto key = KeyFromParams(public_key, nullptr);
  if (!key) return Fail(key.error());
  if (signature.size() != 2 * kScalarLength) return false;
  SigPtr sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(signature.data(), kScalarLength, nullptr);
  BIGNUM* s =
      BN_bin2bn(signature.data() + kScalarLength, kScalarLength, nullptr);
  // ECDSA_SIG_set0 takes over r and s only when it succeeds. On each way into this branch they
  // still belong to this function and are freed by hand; BN_free accepts null.
  if (!sig || !r || !s || !ECDSA_SIG_set0(sig.get(), r, s)) {
    BN_free(r);
    BN_free(s);
    return Fail("Could not read the signature: {}", LastOpensslError());
  }
  unsigned char* der = nullptr;
  // EVP verifies DER, not the raw r and s of a tag, so the pair is encoded first. Because der is
  // null, OpenSSL allocates the output, which der_owner then frees.
  const int der_length = i2d_ECDSA_SIG(sig.get(), &der);
  if (der_length <= 0) {
    return Fail("Could not encode the signature: {}", LastOpensslError());
  }
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> der_owner(
      der, [](unsigned char* p) { OPENSSL_free(p); });
  PkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key->get(), nullptr));
  if (!context || EVP_PKEY_verify_init(context.get()) <= 0) {
    return Fail("Could not verify: {}", LastOpensslError());
  }
  // The message stands where a digest would. ECDSA uses no more bits of it than the curve order
  // has, here 128, so bytes after the sixteenth would not count.
  const int verified =
      EVP_PKEY_verify(context.get(), der, static_cast<size_t>(der_length),
                      message.data(), message.size());
  // 0 and the errors of a malformed signature alike: it does not verify.
  ERR_clear_error();
  return verified == 1;
}

Result<Bytes> SignSecp128r1(ByteView private_key, ByteView message) {
  auto scalar = Scalar(private_key);
  if (!scalar) return Fail(scalar.error());
  // The key pair is built with its public point. Deriving that point also rejects a scalar of zero
  // or beyond the order before anything is signed.
  auto public_key = PublicKeyOf(private_key);
  if (!public_key) return Fail(public_key.error());
  auto key = KeyFromParams(*public_key, scalar->get());
  if (!key) return Fail(key.error());
  PkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key->get(), nullptr));
  size_t der_length = 0;
  // Without an output buffer the sign call only gives the largest DER size. The second call sets
  // der_length to the size really used, which may be smaller.
  if (!context || EVP_PKEY_sign_init(context.get()) <= 0 ||
      EVP_PKEY_sign(context.get(), nullptr, &der_length, message.data(),
                    message.size()) <= 0) {
    return Fail("Could not sign: {}", LastOpensslError());
  }
  Bytes der(der_length);
  if (EVP_PKEY_sign(context.get(), der.data(), &der_length, message.data(),
                    message.size()) <= 0) {
    return Fail("Could not sign: {}", LastOpensslError());
  }
  const unsigned char* cursor = der.data();
  SigPtr sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der_length)));
  if (!sig) return Fail("Could not read the signature: {}", LastOpensslError());
  Bytes out(2 * kScalarLength);
  // DER drops leading zeros, so each number is padded back to 16 bytes: an r that fits in 15 bytes
  // is written as 00 and those 15. Otherwise s would not start at byte 16.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out.data(), kScalarLength) <
          0 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out.data() + kScalarLength,
                   kScalarLength) < 0) {
    return Fail("Could not write the signature: {}", LastOpensslError());
  }
  return out;
}

Result<Bytes> PublicKeyOf(ByteView private_key) {
  auto scalar = Scalar(private_key);
  if (!scalar) return Fail(scalar.error());
  GroupPtr group(EC_GROUP_new_by_curve_name(NID_secp128r1));
  if (!group) return Fail("No curve {}: {}", kCurve, LastOpensslError());
  PointPtr point(EC_POINT_new(group.get()));
  // A private key lies between 1 and the order minus 1. Zero would give the point at infinity,
  // which has no x and y to write.
  if (BN_is_zero(scalar->get()) ||
      BN_cmp(scalar->get(), EC_GROUP_get0_order(group.get())) >= 0) {
    return Fail("Not a private key on {}", kCurve);
  }
  // With the last point and factor null, this multiplies the curve's generator by the scalar.
  if (!point || !EC_POINT_mul(group.get(), point.get(), scalar->get(), nullptr,
                              nullptr, nullptr)) {
    return Fail("Could not make the public key: {}", LastOpensslError());
  }
  Bytes out(1 + 2 * kScalarLength);
  // The result is 04, x and y, 1 + 16 + 16 = 33 bytes. A failure returns 0, so comparing with the
  // full size catches it.
  if (EC_POINT_point2oct(group.get(), point.get(),
                         POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(),
                         nullptr) != out.size()) {
    return Fail("Could not write the public key: {}", LastOpensslError());
  }
  return out;
}

}  // namespace ostrel::nfc
