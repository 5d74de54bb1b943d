/*
 * Checks the JSON and text forms of single errors and of error lists, and how metadata attached to
 * an error changes them. A stub plugin and a stub discoverer supply the names and settings that
 * the metadata setters copy into an error. The JSON is compared as exact strings, so key order and
 * spacing are part of what is tested.
 */
#include "nfc/core/errors.h"

#include <gtest/gtest.h>

#include "nfc/core/discoverer.h"
#include "nfc/core/plugin.h"

namespace ostrel::nfc {
namespace {

class SettingsPlugin : public NfcPlugin {
 public:
  std::string Name() const override { return "Logger"; }
  void Register(NfcManager&) override {}
  // A plain string is enough here, since settings may be any JSON value.
  nlohmann::json Settings() const override { return "dummy"; }
};

class NamedDiscoverer : public TechDiscoverer {
 public:
  std::string Name() const override { return "ProductDiscoverer"; }
  Status TechDiscover(const std::shared_ptr<NfcTarget>&, TagTechs&) override {
    return Ok();
  }
};

// Each call makes a new object, so metadata set on one error cannot leak into another with the
// same text.
ErrorPtr MakeError(const std::string& text) {
  return std::make_shared<Error>(ostrel::Error(text));
}

TEST(ErrorJsonTest, MetadataShapesTheObject) {
  SettingsPlugin plugin;
  NamedDiscoverer discoverer;
  struct Case {
    const char* name;
    ErrorPtr error;
    std::string json;
  };
  auto plain = MakeError("boom");
  auto from_plugin = MakeError("boom");
  from_plugin->SetPluginMeta(plugin);
  auto from_discoverer = MakeError("boom");
  from_discoverer->SetDiscovererMeta(discoverer);
  auto with_value = MakeError("boom");
  with_value->SetMeta(Meta::Value(42));
  auto with_record = MakeError("boom");
  // A record replaces the whole object, so the text "boom" does not appear in its JSON.
  with_record->SetMeta(Meta::Record({{"code", 7}}));
  auto map_with_error = MakeError("boom");
  // A map is merged into the object instead, and its own "error" key takes precedence over the
  // error text. Without that key the text would have no rival.
  map_with_error->SetMeta(Meta::Map({{"error", "kept"}, {"a", 1}}));

  std::vector<Case> cases = {
      {"no meta", plain, R"({"error":"boom"})"},
      // Keys in ascending byte order.
      {"plugin", from_plugin,
       R"({"error":"boom","plugin":"Logger","settings":"dummy"})"},
      {"discoverer", from_discoverer,
       R"({"discoverer":"ProductDiscoverer","error":"boom"})"},
      {"other value", with_value, R"({"error":"boom","meta":42})"},
      {"record stands alone", with_record, R"({"code":7})"},
      {"map keeps its own error", map_with_error, R"({"a":1,"error":"kept"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error->MarshalJSON(), c.json) << c.name;
  }
}

TEST(ErrorJsonTest, InvalidUtf8IsReplacedNotThrown) {
  // The byte FF can never occur in UTF-8. It becomes U+FFFD, written EF BF BD, and the text around
  // it survives.
  auto error = MakeError(std::string("bad \xff tag"));
  EXPECT_EQ(error->MarshalJSON(), "{\"error\":\"bad \xEF\xBF\xBD tag\"}");
}

TEST(ErrorMsgsTest, JsonIsNullObjectOrArray) {
  ErrorMsgs errors;
  // The shape depends on the count: null for none, a bare object for one, an array from two on. A
  // reader of this JSON must handle all three.
  EXPECT_EQ(errors.MarshalJSON(), "null");
  errors.Add(MakeError("one"));
  EXPECT_EQ(errors.MarshalJSON(), R"({"error":"one"})");
  errors.Add(MakeError("two"));
  EXPECT_EQ(errors.MarshalJSON(), R"([{"error":"one"},{"error":"two"}])");
}

TEST(ErrorMsgsTest, TextFormNumbersErrorsAndShowsMeta) {
  ErrorMsgs errors;
  EXPECT_EQ(errors.String(), "");
  // Last returns a null pointer on an empty list, so callers must check it before use.
  EXPECT_EQ(errors.Last(), nullptr);
  errors.Add(MakeError("first"));
  errors.Add(MakeError("second"));
  // Without metadata the numbered texts run together on one line.
  EXPECT_EQ(errors.String(), "Error #01: firstError #02: second");

  SettingsPlugin plugin;
  auto third = MakeError("third");
  third->SetPluginMeta(plugin);
  errors.Add(third);
  // Only an error with metadata ends in a line break. Its JSON follows the text after five spaces.
  EXPECT_EQ(errors.String(),
            "Error #01: firstError #02: secondError #03: third"
            "     Meta: {\"plugin\":\"Logger\",\"settings\":\"dummy\"}\n");
  EXPECT_EQ(errors.Last(), third);
  // The plain list leaves out both numbering and metadata.
  EXPECT_EQ(errors.Errors(),
            (std::vector<std::string>{"first", "second", "third"}));
}

TEST(ErrorMetaTest, PluginMetaReadsBackOnlyFromPlugins) {
  SettingsPlugin plugin;
  NamedDiscoverer discoverer;
  auto error = MakeError("x");
  EXPECT_FALSE(error->GetPluginMeta().has_value());
  error->SetDiscovererMeta(discoverer);
  // Discoverer metadata is present at this point but does not pass for plugin metadata.
  EXPECT_FALSE(error->GetPluginMeta().has_value());
  // Setting plugin metadata replaces what the discoverer left, so the same error now reads back as
  // a plugin's.
  error->SetPluginMeta(plugin);
  auto meta = error->GetPluginMeta();
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->first, "Logger");
  EXPECT_EQ(meta->second, "dummy");
}

}  // namespace
}  // namespace ostrel::nfc
