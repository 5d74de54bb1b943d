/*
 * Checks Base64Encode and Base64Decode against fixed texts, against each other over binary data,
 * and against malformed input that must be refused.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include "tests/ndef/test_util.h"

namespace ostrel {
namespace {

using ndef::testing::B;

TEST(Base64Test, EncodesWithPadding) {
  EXPECT_EQ(Base64Encode(B("")), "");
  EXPECT_EQ(Base64Encode(B("f")), "Zg==");
  EXPECT_EQ(Base64Encode(B("fo")), "Zm8=");
  EXPECT_EQ(Base64Encode(B("foo")), "Zm9v");
  EXPECT_EQ(Base64Encode(B("foobar")), "Zm9vYmFy");
  EXPECT_EQ(Base64Encode(Bytes{0xfb, 0xff}), "+/8=");
}

TEST(Base64Test, DecodesWhatItEncodes) {
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
  // Steps of 37 end at 222 and give every remainder modulo 3, so texts with no, one and two
  // padding signs are decoded.
  for (size_t n = 0; n <= all.size(); n += 37) {
    Bytes part(all.begin(), all.begin() + n);
    auto decoded = Base64Decode(Base64Encode(part));
    ASSERT_TRUE(decoded) << n;
    EXPECT_EQ(*decoded, part);
  }
}

TEST(Base64Test, RejectsNonCanonicalText) {
  for (const char* bad :
       {"Zg", "Zg=", "Zm9", "Z===", "====", "Zg==Zg==", "Zm 9v", "Zm9v\n",
        "Zm-v", "Zm_v", "Zh==", "Zm9=", "Z=g="}) {
    EXPECT_FALSE(Base64Decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace ostrel
