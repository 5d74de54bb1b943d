// Standard Base64 with padding (RFC 4648, section 4), the form every byte
// string takes in the JSON resources.
#ifndef OSTREL_BASE_BASE64_H_
#define OSTREL_BASE_BASE64_H_

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace ostrel {

// Encodes with the standard alphabet and "=" padding; empty input gives "".
std::string Base64Encode(ByteView bytes);

// Decodes strictly: only the standard alphabet, a length that is a multiple of
// four, padding only at the end, no white space, and unused bits of the last
// group zero, so that every byte string has exactly one text.
Result<Bytes> Base64Decode(std::string_view text);

}  // namespace ostrel

#endif  // OSTREL_BASE_BASE64_H_
