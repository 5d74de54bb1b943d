/*
 * Checks that ReplaceFileContents swaps a file's whole text and leaves no extra entry behind, that
 * the settings and data folders are absolute and distinct, and that the PC/SC escape code has one
 * of two values. The file tests share a fixture that gives each test a fresh folder under the
 * system's temporary path and removes it afterwards.
 */
#include "platform/folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/pcsc_codes.h"
#include "platform/random.h"

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;

class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random part of the name keeps parallel runs, or a folder left by an aborted run, from
    // adding entries that the exact listings in the tests would trip over.
    dir_ = fs::temp_directory_path() / ("ostrel-platform-" + RandomUuid());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened also reads as "", so an empty result alone doesn't prove that
    // the file exists.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The order of directory_iterator is unspecified, so a test that expects more than one name must
  // compare without order.
  std::vector<std::string> Entries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  fs::path dir_;
};

TEST_F(FoldersTest, ReplaceFileWritesAndReplacesWholeFiles) {
  const fs::path path = dir_ / "settings.yaml";
  ASSERT_TRUE(ReplaceFileContents(path, "first\n"));
  EXPECT_EQ(Read(path), "first\n");
  // An existing file is replaced, also by a shorter text, and no
  // temporary file stays behind.
  const std::string large(200'000, 'x');
  ASSERT_TRUE(ReplaceFileContents(path, large));
  EXPECT_EQ(Read(path), large);
  ASSERT_TRUE(ReplaceFileContents(path, ""));
  EXPECT_EQ(Read(path), "");
  EXPECT_THAT(Entries(), ::testing::ElementsAre("settings.yaml"));
}

TEST_F(FoldersTest, ReplaceFileFailsCleanly) {
  // The folder is missing.
  EXPECT_FALSE(ReplaceFileContents(dir_ / "missing" / "settings.yaml", "x"));
  // The place is taken by a folder.
  fs::create_directories(dir_ / "taken");
  EXPECT_FALSE(ReplaceFileContents(dir_ / "taken", "x"));
  EXPECT_TRUE(fs::is_directory(dir_ / "taken"));
  // The listing also shows that the missing parent folder was not created by the first call.
  EXPECT_THAT(Entries(), ::testing::ElementsAre("taken"));
}

TEST(SettingsFolderTest, IsAnAbsoluteFolderOfTheUser) {
  for (auto folder_of : {SettingsFolder, DataFolder}) {
    Result<fs::path> folder = folder_of();
    ASSERT_TRUE(folder) << folder.error().message();
    EXPECT_TRUE(folder->is_absolute()) << folder->string();
    const std::string name = folder->filename().string();
    EXPECT_TRUE(name == "ostrel" || name == "Ostrel") << name;
  }
  // The data is kept apart from the settings.
  EXPECT_NE(*SettingsFolder(), *DataFolder());
}

// 3500 is 0xDAC, which gives 0x42000DAC. CTL_CODE shifts the device type by 16 bits and the
// function by 2: 0x310000 + 0x36B0 = 0x3136B0.
TEST(PcscCodesTest, EscapeCodeIsTheSystemsOwn) {
  // pcsc-lite: 0x42000000 + 3500; WinSCard: CTL_CODE(0x31, 3500, 0, 0).
  EXPECT_TRUE(kPcscEscapeControlCode == 0x42000DACu ||
              kPcscEscapeControlCode == 0x003136B0u)
      << std::hex << kPcscEscapeControlCode;
}

}  // namespace
}  // namespace ostrel::platform
