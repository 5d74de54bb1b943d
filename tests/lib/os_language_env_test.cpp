// The language of Linux systems, from LC_ALL, LC_MESSAGES and LANG. (On
// Windows it is the user's default locale, which a test cannot change.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "lib/os_language.h"
#include "lib/translator.h"

namespace ostrel::lib {
namespace {

using ::testing::StartsWith;

Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

class OsLanguageTranslatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Loaded texts are kept for the whole process, so they outlive this temporary translator. Only
    // English and Russian are loaded here; the tests below rely on French having no catalogue.
    ASSERT_TRUE(NewTranslator("en")->LoadResource({
        {"en.json", B(R"([{"id": "HELLO", "translation": "Hello"}])")},
        {"ru.json", B(R"([{"id": "HELLO", "translation": "Привет"}])")},
    }));
  }
};

// Sets the locale variables for one test and restores them afterwards.
class LocaleEnvironment {
 public:
  // An absent value removes the variable, while an empty string sets it to empty; the table below
  // tests both.
  LocaleEnvironment(std::optional<std::string> lc_all,
                    std::optional<std::string> lc_messages,
                    std::optional<std::string> lang) {
    // All values are saved before the first change, and as copies, since the text getenv points to
    // may change with a later setenv.
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value)
                             : std::nullopt);
    }
    Set("LC_ALL", lc_all);
    Set("LC_MESSAGES", lc_messages);
    Set("LANG", lang);
  }
  ~LocaleEnvironment() {
    // saved_ was filled in the order of kNames, so the same index pairs a name with its old value.
    for (size_t i = 0; i < saved_.size(); ++i) Set(kNames[i], saved_[i]);
  }

 private:
  static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  static void Set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::vector<std::optional<std::string>> saved_;
};

TEST(DetectOSLanguageTest, Table) {
  using V = std::optional<std::string>;
  struct Case {
    V lc_all, lc_messages, lang;
    std::optional<std::string> language;  // nullopt: detection fails
  };
  // The first variable that is set and not empty decides, in the order LC_ALL, LC_MESSAGES, LANG.
  // Its language part is cut at "_", "-", "." or "@" and put in lower case, so "ru_RU.UTF-8" gives
  // "ru". A "C" in LC_ALL fails even though LANG names Russian: there is no second try with the
  // next variable. One letter, digits and a long word such as "english" are refused, while the
  // three letters of "fil" pass.
  const std::vector<Case> cases = {
      {{}, {}, "ru_RU.UTF-8", "ru"},
      {{}, {}, "be_BY", "be"},
      {{}, {}, "fr_FR@euro", "fr"},
      {{}, {}, "de-DE", "de"},
      {{}, {}, "UK", "uk"},
      {{}, {}, "fil_PH.UTF-8", "fil"},
      {"uk_UA.UTF-8", "fr_FR.UTF-8", "en_US.UTF-8", "uk"},
      {{}, "fr_FR.UTF-8", "en_US.UTF-8", "fr"},
      {"", "", "ru_RU.UTF-8", "ru"},
      {{}, {}, {}, {}},
      {"", "", "", {}},
      {{}, {}, "C", {}},
      {{}, {}, "C.UTF-8", {}},
      {{}, {}, "POSIX", {}},
      {"C", {}, "ru_RU.UTF-8", {}},
      {{}, {}, "x", {}},
      {{}, {}, "12_34", {}},
      {{}, {}, "english", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format(
        "LC_ALL={} LC_MESSAGES={} LANG={}", c.lc_all.value_or("<unset>"),
        c.lc_messages.value_or("<unset>"), c.lang.value_or("<unset>")));
    // Lives for one round, so the old values are back before the next case sets its own.
    LocaleEnvironment env(c.lc_all, c.lc_messages, c.lang);
    Result<std::string> language = DetectOSLanguage();
    if (c.language) {
      ASSERT_TRUE(language) << language.error().message();
      EXPECT_EQ(*language, *c.language);
    } else {
      EXPECT_FALSE(language);
    }
  }
}

TEST_F(OsLanguageTranslatorTest, SetLocaleByOSLang) {
  // Maps a detected language to the locale to use, so Belarusian gets Russian texts without a
  // catalogue of its own. French is not in the map and ends at the translator's default, "en".
  const LangMatch match = {{"ru", "ru"}, {"be", "ru"}, {"uk", "ru"}};
  struct Case {
    std::string lang;
    std::string locale;
  };
  for (const Case& c : std::vector<Case>{{"be_BY.UTF-8", "ru"},
                                         {"ru_RU.UTF-8", "ru"},
                                         {"uk_UA", "ru"},
                                         {"fr_FR.UTF-8", "en"},
                                         {"en_GB", "en"}}) {
    SCOPED_TRACE(c.lang);
    LocaleEnvironment env({}, {}, c.lang);
    // A new translator for each case, so that a locale left by the case before cannot make this
    // one pass.
    auto translator = NewTranslator("en");
    ASSERT_TRUE(translator->SetLocaleByOSLang(match));
    EXPECT_EQ(translator->Locale(), c.locale);
  }
}

TEST_F(OsLanguageTranslatorTest, SetLocaleByOSLangFailures) {
  auto translator = NewTranslator("en");
  // Chosen first so that the last check can show that the failed calls left the locale alone.
  ASSERT_TRUE(translator->SetLocale("ru"));
  {
    LocaleEnvironment env({}, {}, "C");
    Status status = translator->SetLocaleByOSLang({});
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error().message(),
                StartsWith("Could not detect language. Error: "));
    EXPECT_EQ(status.error().message().back(), '\n');
  }
  {
    // The language matches, but the locale it gives has no catalogue.
    LocaleEnvironment env({}, {}, "fr_FR");
    EXPECT_FALSE(translator->SetLocaleByOSLang({{"fr", "fr"}}));
  }
  {
    LocaleEnvironment env({}, {}, "fr_FR");
    // With an empty map French falls back to the default "xx", which has no catalogue either, so
    // the call fails.
    EXPECT_FALSE(NewTranslator("xx")->SetLocaleByOSLang({}));
  }
  EXPECT_EQ(translator->Locale(), "ru");
}

}  // namespace
}  // namespace ostrel::lib
