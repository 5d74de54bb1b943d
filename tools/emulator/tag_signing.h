// The emulated tags' originality signatures. The emulator plays the tags'
// maker with a test key of its own: a service that trusts the test key's
// public key (its tests do; no default setting does) takes the emulated
// tags for genuine, and any other key, or a fixed signature, makes them
// counterfeits.
#ifndef OSTREL_TOOLS_EMULATOR_TAG_SIGNING_H_
#define OSTREL_TOOLS_EMULATOR_TAG_SIGNING_H_

#include <string_view>

#include "base/result.h"
#include "nfc/emulator/tag_model.h"

namespace ostrel::emulator {

// The test key (16 bytes on secp128r1) and its public key (04 x y).
inline constexpr char kTestSigningKey[] = "7DD80E71036129D612F608C537EC587D";
inline constexpr char kTestSigningPublicKey[] =
    "04DCBAD9D4BF75037736ABDB86CC12AF7993A1347865AF1369CA7EBB0D8CB46A5B";

// Sets what READ_SIG answers: `signature_hex` (32 bytes) as it stands when
// given, else the tag's UID signed with `key_hex` (the test key when
// empty). Call it once the UID is final.
Status SignTag(TagModel& tag, std::string_view key_hex,
               std::string_view signature_hex);

}  // namespace ostrel::emulator

#endif  // OSTREL_TOOLS_EMULATOR_TAG_SIGNING_H_
