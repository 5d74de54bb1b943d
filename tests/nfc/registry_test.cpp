/*
 * Exercises the registries that create drivers and discoverers by name, including their errors for
 * names they do not hold. Registrations are shared by the whole process and outlast a test, so
 * each test begins with RegisterBuiltins, which may run repeatedly. The error texts list the
 * registered names in full, so adding a built-in changes the expected strings.
 */
#include <gtest/gtest.h>

#include "nfc/builtins.h"
#include "nfc/core/debug.h"
#include "nfc/core/discoverer.h"
#include "nfc/core/driver.h"
#include "nfc/mock/mock_driver.h"
#include "nfc/pcsc/pcsc_driver.h"

namespace ostrel::nfc {
namespace {

TEST(DriverRegistryTest, UnknownNameListsEveryRegisteredDriver) {
  RegisterBuiltins();
  auto driver = NewDriver("NoSuchDriver");
  ASSERT_FALSE(driver);
  EXPECT_EQ(driver.error().message(),
            "Invalid driver name. Must be one of: AcsPcscDriver, "
            "GenericPcscDriver, MockDriver");
}

TEST(DriverRegistryTest, SecondRegistrationIsIgnoredAndReported) {
  // This runs before the print function is installed, so whatever it reports about repeated
  // registrations stays out of the two lines expected below.
  RegisterBuiltins();
  std::vector<std::string> lines;
  SetDebugMode(true);
  SetDebugPrintFunc([&](std::string_view text) { lines.emplace_back(text); });
  RegisterDriver("MockDriver", [] { return NewMockDriver(); });
  // A null factory is reported but not stored. Otherwise "Nothing" would appear in the name lists
  // other tests compare.
  RegisterDriver("Nothing", nullptr);
  SetDebugMode(false);
  // The installed function refers to the local vector, so it must be removed before the test
  // returns.
  SetDebugPrintFunc(nullptr);

  auto driver = NewDriver("MockDriver");
  ASSERT_TRUE(driver);
  EXPECT_EQ((*driver)->Name(), "MockDriver");
  EXPECT_NE(dynamic_cast<MockDriver*>(driver->get()), nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "[NFC-debug] [ERROR] Driver factory MockDriver already "
            "registered. Ignoring.\n\n");
  EXPECT_EQ(lines[1],
            "[NFC-debug] [ERROR] Driver factory Nothing does not exist.\n\n");
  auto names = DriverNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "Nothing"), 0);
}

TEST(DiscovererRegistryTest, UnknownNameMessage) {
  RegisterBuiltins();
  auto discoverer = NewDiscoverer("NoSuchDiscoverer");
  ASSERT_FALSE(discoverer);
  EXPECT_EQ(discoverer.error().message(),
            "Invalid discoverer name. Must be one of: MockDiscoverer, "
            "NdefDiscoverer, ProductDiscoverer");
}

TEST(DriverRegistryTest, BuiltInPcscDrivers) {
  RegisterBuiltins();
  auto acs = NewDriver("AcsPcscDriver");
  ASSERT_TRUE(acs);
  EXPECT_EQ((*acs)->Name(), "AcsPcscDriver");
  auto generic = NewDriver("GenericPcscDriver");
  ASSERT_TRUE(generic);
  EXPECT_EQ((*generic)->Name(), "GenericPcscDriver");
  EXPECT_EQ(std::dynamic_pointer_cast<PcscDriver>(*generic)->type(),
            PcscDriverType::kGeneric);
  // Names must match in full: "PcscDriver" ends both PC/SC names but selects neither.
  EXPECT_EQ(NewDriver("PcscDriver").error().message(),
            "Invalid driver name. Must be one of: AcsPcscDriver, "
            "GenericPcscDriver, MockDriver");
}

}  // namespace
}  // namespace ostrel::nfc
