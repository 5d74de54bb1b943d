/*
 * Checks how translators work with the catalogue they share. LoadResource parses JSON files and
 * stores their texts under the language in the file name, SetLocale chooses one of the loaded
 * languages, and T looks a key up in the chosen one. The default language given to NewTranslator
 * matters only while nothing has been chosen. Because loaded languages stay for later tests, a
 * test that loads its own files uses a code that the others leave alone, such as "rl" or "eo";
 * "de" and "xx" must stay unloaded.
 */
#include "lib/translator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/catalogue.h"
#include "lib/os_language.h"

namespace ostrel::lib {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The catalogue is process-wide and only grows, so every test loads the same
// English and Russian files (loading them again changes nothing).
class TranslatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto loader = NewTranslator("en");
    // ONLY_EN is left out of the Russian file to show what a missing key does. NO_TEXT, NULL_TEXT
    // and MISSING_TEXT are three ways for an entry to have no text, and all of them must load
    // without an error.
    ASSERT_TRUE(loader->LoadResource({
        {"en.json", B(R"([
          {"id": "HELLO", "translation": "Hello"},
          {"id": "ONLY_EN", "translation": "Only in English"},
          {"id": "NO_TEXT", "translation": ""},
          {"id": "NULL_TEXT", "translation": null},
          {"id": "MISSING_TEXT"},
          {"id": "COUNT", "translation": "{{.Count}} tags on {{.Reader}}"}
        ])")},
        {"ru.json", B(R"([
          {"id": "HELLO", "translation": "Привет"}
        ])")},
    }));
  }
};

TEST_F(TranslatorTest, TBeforeChoosingUsesDefault) {
  auto translator = NewTranslator("en");
  // Nothing is chosen at construction. The first T settles on the default language, which is why
  // Locale changes from empty to "en" across that call.
  EXPECT_EQ(translator->Locale(), "");
  EXPECT_EQ(translator->T("HELLO"), "Hello");
  EXPECT_EQ(translator->Locale(), "en");
}

TEST_F(TranslatorTest, TWithoutDefaultCatalogueIsEmpty) {
  auto translator = NewTranslator("xx");
  // With no language at all T gives an empty string, not the key, and the choice stays open.
  EXPECT_EQ(translator->T("HELLO"), "");
  EXPECT_EQ(translator->Locale(), "");
  // A language chosen later still works.
  ASSERT_TRUE(translator->SetLocale("ru"));
  EXPECT_EQ(translator->T("HELLO"), "Привет");
}

TEST_F(TranslatorTest, KeysWithoutTextTranslateToThemselves) {
  auto translator = NewTranslator("en");
  ASSERT_TRUE(translator->SetLocale("ru"));
  // There is no fallback to English once Russian is chosen, although English has a text for this
  // key.
  EXPECT_EQ(translator->T("ONLY_EN"), "ONLY_EN");
  ASSERT_TRUE(translator->SetLocale("en"));
  for (const char* key : {"UNKNOWN", "NO_TEXT", "NULL_TEXT", "MISSING_TEXT"}) {
    EXPECT_EQ(translator->T(key), key);
  }
}

TEST_F(TranslatorTest, SetLocaleWithoutCatalogueChangesNothing) {
  auto translator = NewTranslator("en");
  Status status = translator->SetLocale("de");
  ASSERT_FALSE(status);
  // The message must quote the language that was asked for.
  EXPECT_THAT(status.error().message(), HasSubstr("\"de\""));
  EXPECT_EQ(translator->Locale(), "");

  ASSERT_TRUE(translator->SetLocale("ru"));
  // A failed call, with an unknown or an empty name, keeps the earlier choice.
  EXPECT_FALSE(translator->SetLocale("de"));
  EXPECT_FALSE(translator->SetLocale(""));
  EXPECT_EQ(translator->Locale(), "ru");
  EXPECT_EQ(translator->T("HELLO"), "Привет");
}

TEST_F(TranslatorTest, ArgumentsFillPlaceholders) {
  auto translator = NewTranslator("en");
  // Placeholders without an argument stay in the text as they are.
  EXPECT_EQ(translator->T("COUNT"), "{{.Count}} tags on {{.Reader}}");
  EXPECT_EQ(translator->T("COUNT", {{"Count", "3"}}), "3 tags on {{.Reader}}");
  // Inserted values are not searched for placeholders again. A second pass would turn the first
  // value into "A" and give "A tags on A".
  EXPECT_EQ(translator->T("COUNT", {{"Count", "{{.Reader}}"}, {"Reader", "A"}}),
            "{{.Reader}} tags on A");
}

TEST_F(TranslatorTest, ReloadingAKeyReplacesItsText) {
  auto translator = NewTranslator("en");
  ASSERT_TRUE(translator->LoadResource(
      {{"rl.json", B(R"([{"id": "K", "translation": "one"}])")}}));
  ASSERT_TRUE(translator->SetLocale("rl"));
  EXPECT_EQ(translator->T("K"), "one");
  // The second load adds to the language and replaces K, with no new SetLocale call in between.
  ASSERT_TRUE(translator->LoadResource(
      {{"rl.json",
        B(R"([{"id": "K", "translation": "two"}, {"id": "L", "translation": "new"}])")}}));
  // The chosen language sees keys loaded after it was chosen.
  EXPECT_EQ(translator->T("K"), "two");
  EXPECT_EQ(translator->T("L"), "new");
}

TEST_F(TranslatorTest, LanguageComesFromFileName) {
  auto translator = NewTranslator("en");
  // The folder and the extension are not part of the language, and neither case nor the kind of
  // separator matters: "PT_br" is found as "pt-BR".
  ASSERT_TRUE(translator->LoadResource(
      {{"locales/PT_br.json", B(R"([{"id": "K", "translation": "pt"}])")}}));
  EXPECT_TRUE(translator->SetLocale("pt-BR"));
  EXPECT_EQ(translator->T("K"), "pt");
  // An empty array still makes the language available.
  ASSERT_TRUE(translator->LoadResource({{"eo.json", B("[]")}}));
  EXPECT_TRUE(translator->SetLocale("eo"));
  // The language exists but has no keys, so T returns the key, unlike the empty string it gives
  // when no language can be used.
  EXPECT_EQ(translator->T("HELLO"), "HELLO");
}

TEST_F(TranslatorTest, BrokenCatalogueFilesFailAndLoadNothing) {
  struct Case {
    std::string file;
    std::string bytes;
    std::string error;
  };
  // The error text must say which file failed and, where it applies, which entry, counted from 0.
  // In b3.json entry 0 is good and entry 1 is not, and still nothing of the file may be loaded.
  // The byte 0xff in b7.json is not valid UTF-8, so it already fails in parsing.
  const std::vector<Case> cases = {
      {"b1.json", "not json", "Catalogue b1.json could not be parsed: "},
      {"b2.json", R"({"id": "K"})", "Catalogue b2.json is not a JSON array"},
      {"b3.json", R"([{"id": "K", "translation": "k"}, "x"])",
       "Catalogue b3.json: entry 1 is not an object"},
      {"b4.json", R"([{"translation": "k"}])",
       "Catalogue b4.json: entry 0 has no \"id\" text"},
      {"b5.json", R"([{"id": 5, "translation": "k"}])",
       "Catalogue b5.json: entry 0 has no \"id\" text"},
      {"b6.json", R"([{"id": "K", "translation": {"one": "k"}}])",
       "Catalogue b6.json: the \"translation\" of \"K\" is not a text"},
      {"b7.json", "[{\"id\": \"K\", \"translation\": \"\xff\"}]",
       "Catalogue b7.json could not be parsed: "},
      {".json", "[]", "Catalogue file name \".json\" names no language"},
  };
  auto translator = NewTranslator("en");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Status status = translator->LoadResource({{c.file, B(c.bytes)}});
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error().message(), StartsWith(c.error));
    // The first two characters are the language, "b1" for "b1.json", and a failed load must not
    // have created it. For ".json" this asks for ".j", which does not exist either.
    EXPECT_FALSE(CatalogueTranslateFunc(c.file.substr(0, 2)));
  }
}

TEST_F(TranslatorTest, LoadResourceKeepsFilesBeforeTheFirstError) {
  auto translator = NewTranslator("en");
  // Only a single file is all or nothing. Across files there is no rollback: "fa" stays loaded
  // although "fb" then fails.
  Status status = translator->LoadResource({
      {"fa.json", B(R"([{"id": "K", "translation": "a"}])")},
      {"fb.json", B("[")},
      {"fc.json", B(R"([{"id": "K", "translation": "c"}])")},
  });
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message(), StartsWith("Catalogue fb.json"));
  EXPECT_TRUE(CatalogueTranslateFunc("fa"));
  EXPECT_FALSE(CatalogueTranslateFunc("fb"));
}

TEST_F(TranslatorTest, ConcurrentLoadsAndTranslations) {
  auto shared = NewTranslator("en");
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // i is captured by value because the loop goes on changing it; shared can go by reference
    // because the threads are joined before it is destroyed.
    threads.emplace_back([&shared, i] {
      auto own = NewTranslator(i % 2 ? "ru" : "en");
      for (int n = 0; n < 200; ++n) {
        // No thread calls SetLocale on shared, so whichever T comes first settles on "en" while
        // the others are reading. After its own T a thread must therefore find Locale filled.
        EXPECT_EQ(shared->T("HELLO"), "Hello");
        EXPECT_FALSE(own->T("HELLO").empty());
        EXPECT_FALSE(shared->Locale().empty());
      }
    });
  }
  // Writes to the catalogue while the other threads translate. It uses a language of its own, so
  // the texts they expect do not change.
  threads.emplace_back([&shared] {
    for (int n = 0; n < 50; ++n) {
      EXPECT_TRUE(shared->LoadResource(
          {{"cc.json", B(R"([{"id": "K", "translation": "x"}])")}}));
    }
  });
  for (std::thread& t : threads) t.join();
}

}  // namespace
}  // namespace ostrel::lib
