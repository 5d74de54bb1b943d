/*
 * Checks an asset store whose content was compiled into the test program, and a second store built
 * by hand from damaged bytes. Asset gives back the unpacked bytes and AssetGzip the packed ones;
 * both return a result that holds an error message on failure. The expected content comes from the
 * source files, read at run time from the directory in OSTREL_TEST_ASSETS_DIR, so that directory
 * must still exist when the tests run.
 */
#include "lib/assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "lib/test_assets.h"

namespace ostrel::lib {
namespace {

std::string Text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string ReadSource(const std::string& path) {
  // Binary mode keeps line ends as they are on disk, because the comparison is byte for byte.
  std::ifstream in(std::string(OSTREL_TEST_ASSETS_DIR) + "/" + path,
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AssetsTest, CompiledFilesComeBackWhole) {
  const AssetStore& store = testing::TestAssets();
  // The comparison depends on order: the names have to come back sorted like this.
  EXPECT_EQ(
      store.AssetNames(),
      (std::vector<std::string>{"docs/a.txt", "docs/large.txt", "empty.txt"}));
  for (const std::string& path : store.AssetNames()) {
    auto bytes = store.Asset(path);
    ASSERT_TRUE(bytes) << bytes.error().message();
    EXPECT_EQ(Text(*bytes), ReadSource(path)) << path;
  }
  // Stored compressed: the large text shrinks.
  auto gzip = store.AssetGzip("docs/large.txt");
  ASSERT_TRUE(gzip);
  EXPECT_LT(gzip->size(), ReadSource("docs/large.txt").size());
}

TEST(AssetsTest, BackslashesReadAsSlashes) {
  auto bytes = testing::TestAssets().Asset("docs\\a.txt");
  ASSERT_TRUE(bytes) << bytes.error().message();
  EXPECT_EQ(Text(*bytes), "first file\n");
}

TEST(AssetsTest, UnknownPathIsNotFound) {
  const AssetStore& store = testing::TestAssets();
  EXPECT_EQ(store.Asset("docs/b.txt").error().message(),
            "Asset docs/b.txt not found");
  // The message shows the path after its backslashes became slashes, not as the caller wrote it.
  EXPECT_EQ(store.Asset("docs\\b.txt").error().message(),
            "Asset docs/b.txt not found");
  // A leading slash is not dropped, so this path differs from docs/a.txt.
  EXPECT_EQ(store.AssetGzip("/docs/a.txt").error().message(),
            "Asset /docs/a.txt not found");
}

TEST(AssetsTest, DamagedDataIsAReadError) {
  static const unsigned char kNotGzip[] = {'h', 'e', 'l', 'l', 'o'};
  // A valid header and the start of the data, cut short.
  auto full = testing::TestAssets().AssetGzip("docs/large.txt");
  ASSERT_TRUE(full);
  const AssetStore store({{"bad.json", kNotGzip},
                          {"cut.txt", full->subspan(0, full->size() / 2)}});
  EXPECT_EQ(store.Asset("bad.json").error().message(),
            "Asset bad.json can't read by error: Read \"bad.json\": "
            "incorrect header check");
  EXPECT_EQ(store.Asset("cut.txt").error().message(),
            "Asset cut.txt can't read by error: Read \"cut.txt\": "
            "unexpected EOF");
}

}  // namespace
}  // namespace ostrel::lib
