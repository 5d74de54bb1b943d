/*
 * Covers the core objects that carry discovery results: a tag with its technologies, a target with
 * its extras and adapter link, and events with their parameters. What they share is how absence
 * looks: a missing entry is an empty value, a missing object is null, and an operation that needs
 * a missing adapter returns a failed status.
 */
#include "nfc/core/tag.h"

#include <gtest/gtest.h>

#include "nfc/core/adapter.h"
#include "nfc/core/event.h"
#include "nfc/core/target.h"
#include "nfc/mock/mock_driver.h"

namespace ostrel::nfc {
namespace {

TEST(TagTest, TechnologiesAreFoundByExactNameFirstMatchWins) {
  auto target = std::make_shared<Target>(Bytes{0x04, 0x01}, nullptr);
  TagImpl tag(target, {NewTagTech("Product", 1), NewTagTech("Ndef", 2),
                       NewTagTech("Ndef", 3)});
  EXPECT_EQ(tag.GetTarget(), target);
  EXPECT_EQ(tag.GetTechList(),
            (std::vector<std::string>{"Product", "Ndef", "Ndef"}));
  EXPECT_TRUE(tag.HasTech("Ndef"));
  EXPECT_FALSE(tag.HasTech("ndef"));
  // The second "Ndef", holding 3, appears in the list but cannot be reached by name. The any_cast
  // must name the exact stored type, here int.
  EXPECT_EQ(std::any_cast<int>(tag.GetTech("Ndef")), 2);
  EXPECT_FALSE(tag.GetTech("NDEF").has_value());
}

TEST(TargetTest, ExtrasAndAtr) {
  Target with_atr(Bytes{1}, nullptr, {{kAtrExtra, Bytes{0x3b, 0x8f}}});
  // The ATR extra holds a string instead of Bytes, and TargetAtr answers with an empty ATR, the
  // same as for a missing one.
  Target with_other(Bytes{1}, nullptr, {{kAtrExtra, std::string("3b")}});
  EXPECT_EQ(TargetAtr(with_atr), (Bytes{0x3b, 0x8f}));
  EXPECT_TRUE(TargetAtr(with_other).empty());
  EXPECT_FALSE(with_atr.GetExtras("ATR").has_value());
  // Without an adapter the target's operations fail instead of crashing.
  EXPECT_FALSE(with_atr.Connect());
  EXPECT_FALSE(with_atr.Transmit(Bytes{0x30, 0x00}));
}

// The target must not own its adapter. Once the test drops its pointer the adapter is gone,
// although the target was linked to it, and the target notices this on its next use.
TEST(TargetTest, AdapterAndTargetDoNotKeepEachOtherAlive) {
  MockDriver driver;
  auto adapter = std::make_shared<NfcAdapterImpl>("ACR122U", driver);
  auto target = std::make_shared<Target>(Bytes{1}, adapter);
  adapter->SetTarget(target);
  EXPECT_EQ(target->GetAdapter(), adapter);
  EXPECT_TRUE(target->Connect());
  adapter.reset();  // the driver dropped the reader
  EXPECT_EQ(target->GetAdapter(), nullptr);
  auto status = target->Connect();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "Target has no adapter");
}

TEST(EventTest, NullParametersCountAsAbsent) {
  auto target = std::make_shared<Target>(Bytes{1}, nullptr);
  EventPtr with = NewTargetDiscoveryEvent(target);
  EventPtr without = NewTargetReleaseEvent(nullptr);
  EXPECT_EQ(with->GetTarget(), target);
  EXPECT_TRUE(with->Get(kTargetParam).has_value());
  EXPECT_FALSE(without->Get(kTargetParam).has_value());
  EXPECT_EQ(without->GetTarget(), nullptr);
  // The null target is still stored under its key, so Params() counts one entry while Get()
  // reports no value for it.
  EXPECT_EQ(without->Params().size(), 1u);
  EXPECT_FALSE(with->GetErrors().has_value());
  EXPECT_EQ(with->GetAdapter(), nullptr);
}

TEST(EventTest, TypeTexts) {
  const std::vector<std::pair<EventType, std::string>> texts = {
      {EventType::kManagerStart, "manager_start"},
      {EventType::kManagerStop, "manager_stop"},
      {EventType::kTargetDiscovery, "target_discovery"},
      {EventType::kTargetRelease, "target_release"},
      {EventType::kTagDiscovery, "tag_discovery"},
      {EventType::kAdapterDiscovery, "adapter_discovery"},
      {EventType::kAdapterRelease, "adapter_release"},
  };
  for (const auto& [type, text] : texts) EXPECT_EQ(ToString(type), text);
  EXPECT_EQ(ToString(static_cast<EventType>(9)), "unknown");
}

}  // namespace
}  // namespace ostrel::nfc
