/*
 * Checks the form and distinctness of random UUIDs and the length and variation of random bytes.
 */
#include "platform/random.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace ostrel::platform {
namespace {

TEST(RandomTest, UuidsAreVersionFourAndDistinct) {
  // The fixed 4 is the version digit, and [89ab] holds the variant bits.
  const std::regex shape(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string uuid = RandomUuid();
    ASSERT_TRUE(std::regex_match(uuid, shape)) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(RandomTest, BytesAreNotAllAlike) {
  EXPECT_TRUE(RandomBytes(0).empty());
  const Bytes a = RandomBytes(64);
  const Bytes b = RandomBytes(64);
  ASSERT_EQ(a.size(), 64u);
  // Two random blocks of 64 bytes match with a chance of 2^-512.
  EXPECT_NE(a, b);
  EXPECT_NE(a, Bytes(64, 0));
}

}  // namespace
}  // namespace ostrel::platform
