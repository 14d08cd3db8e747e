/*
 * Checks how settings become text in the preferences store and come back as text, switches,
 * integers and reals. Missing or empty text gives the setting's default; other text is converted
 * by the rule of the type, so a number setting holding nonsense reads as 0 and not as its default.
 * The position difference unit and measure belong together and fall back as a pair. The fixture
 * installs an empty store in memory for each test and removes it afterwards.
 */
#include "host/preferences.h"

#include <gtest/gtest.h>

#include "comma_locale.h"
#include "platform/preferences_store.h"

namespace {

// Every test runs against a store in memory, never the user's files.
class HostPreferences : public testing::Test {
 protected:
  void SetUp() override {
    auto store = std::make_unique<platform::MemoryPreferencesStore>();
    store_ = store.get();
    platform::set_preferences_store(std::move(store));
  }
  void TearDown() override { platform::set_preferences_store(nullptr); }

  void store(const char* name, const std::string& text) {
    // ASSERT only leaves this helper; the test itself goes on after a failed write.
    ASSERT_TRUE(set_preferences_setting(name, text));
  }

  platform::MemoryPreferencesStore* store_ = nullptr;
};

}  // namespace

TEST_F(HostPreferences, KeysLiveInTheApplicationDomainUnderTheirGroup) {
  ASSERT_TRUE(set_preferences_setting("language", "tr"));
  std::string value;
  // The store sees one key, with group and name joined by a dot.
  ASSERT_TRUE(store_->read("com.vandr.Korvu VR Dremal Training Edition", "Preferences.language",
                           platform::PreferenceScope::any_host, value));
  EXPECT_EQ(value, "tr");
  ASSERT_TRUE(set_registry_setting_safe("Other", "x", "host", true));
  // The last argument separates two places: a value written with true cannot be seen with false.
  EXPECT_FALSE(get_registry_setting_safe("Other", "x", value, false));
  EXPECT_TRUE(get_registry_setting_safe("Other", "x", value, true));
  EXPECT_EQ(value, "host");
}

TEST_F(HostPreferences, EmptyAndMissingReadAlikeAndClearTheOutput) {
  std::string value = "left over";
  EXPECT_FALSE(get_preferences_setting("language", value));
  EXPECT_EQ(value, "");
  store("language", "");
  // Filled again so that the clearing is also seen for a stored empty text, not only for a missing
  // one.
  value = "left over";
  EXPECT_FALSE(get_preferences_setting("language", value));
  EXPECT_EQ(value, "");
  EXPECT_EQ(read_preference_text(preference::language), "en");
}

TEST_F(HostPreferences, DefaultsOfEverySetting) {
  EXPECT_EQ(read_preference_text(preference::language), "en");
  EXPECT_EQ(read_preference_text(preference::cross_section_edit_method), "sc");
  EXPECT_FALSE(read_preference_switch(preference::use_groups));
  EXPECT_FALSE(read_preference_switch(preference::split_upsample_boundary));
  EXPECT_TRUE(read_preference_switch(preference::direct_access_to_korvu_commands));
  EXPECT_EQ(read_preference_integer(preference::create_mesh_surface_type), 1);
  EXPECT_EQ(read_preference_integer(preference::downsample_type), 0);
  EXPECT_DOUBLE_EQ(read_preference_real(preference::downsample_normal_difference), 3.08);
  EXPECT_DOUBLE_EQ(read_preference_real(preference::downsample_position_difference_percentage), 3);
  // Neither starting value is a default, so both outputs must really be written.
  unsigned unit = 9;
  double measure = -1;
  read_position_difference_preferences(unit, measure);
  EXPECT_EQ(unit, 0u);
  EXPECT_DOUBLE_EQ(measure, 0.25);
}

TEST_F(HostPreferences, SwitchesAreExactlyYes) {
  const struct {
    const char* stored;
    bool reads;
  } cases[] = {{"yes", true}, {"Yes", false}, {"YES", false}, {"no", false},
               {"1", false},  {"yes ", false}};
  for (const auto& c : cases) {
    store("use_groups", c.stored);
    EXPECT_EQ(read_preference_switch(preference::use_groups), c.reads) << c.stored;
  }
  // This switch defaults to on, so reading it as off shows that a stored off is told apart from a
  // missing setting.
  ASSERT_TRUE(write_preference_switch(preference::direct_access_to_korvu_commands, false));
  EXPECT_FALSE(read_preference_switch(preference::direct_access_to_korvu_commands));
}

TEST_F(HostPreferences, NumbersUseTheLeadingNumberOfTheText) {
  // Text without a number gives 0 rather than the default, which would be 3.08 for the real
  // setting; 2.75 loses its fraction when read as an integer.
  const struct {
    const char* stored;
    long integer;
    double real;
  } cases[] = {{"abc", 0, 0.0}, {"  42xyz", 42, 42.0}, {"-3", -3, -3.0}, {"2.75", 2, 2.75}};
  for (const auto& c : cases) {
    store("downsample_type", c.stored);
    store("downsample_normal_difference", c.stored);
    EXPECT_EQ(read_preference_integer(preference::downsample_type), c.integer) << c.stored;
    EXPECT_DOUBLE_EQ(read_preference_real(preference::downsample_normal_difference), c.real);
  }
}

TEST_F(HostPreferences, RealsAreWrittenWithSixSignificantDigits) {
  // Digits beyond the sixth are gone for good: 1234567.0 would read back as 1234570.
  const struct {
    double value;
    const char* text;
  } cases[] = {{3.08, "3.08"}, {1.0 / 3.0, "0.333333"}, {1234567.0, "1.23457e+06"}, {3, "3"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(write_preference_real(preference::downsample_normal_difference, c.value));
    EXPECT_EQ(read_preference_text(preference::downsample_normal_difference), c.text);
  }
  // Above the 32-bit range, to show that integers are kept whole and do not pass through the
  // six-digit form.
  ASSERT_TRUE(write_preference_integer(preference::downsample_type, 4000000000L));
  EXPECT_EQ(read_preference_text(preference::downsample_type), "4000000000");
}

TEST_F(HostPreferences, UnitAndMeasureTakeTheirDefaultsTogether) {
  unsigned unit;
  double measure;
  store("downsample_position_difference_measure", "2.5");
  read_position_difference_preferences(unit, measure);
  EXPECT_EQ(unit, 0u);
  EXPECT_DOUBLE_EQ(measure, 0.25);  // a measure without its unit is not used

  store("downsample_position_difference_unit", "3");
  read_position_difference_preferences(unit, measure);
  EXPECT_EQ(unit, 3u);
  EXPECT_DOUBLE_EQ(measure, 2.5);

  // The measure 2.5 is still stored here, but an unknown unit discards it as well.
  store("downsample_position_difference_unit", "77");  // no such unit
  read_position_difference_preferences(unit, measure);
  EXPECT_EQ(unit, 0u);
  EXPECT_DOUBLE_EQ(measure, 0.25);
}

TEST_F(HostPreferences, OnlyTwoLowercaseLettersReachAPath) {
  // de passes because only the form is checked, not whether the dialogs offer that language; t/
  // has the right length but not two letters.
  const struct {
    const char* stored;
    const char* used;
  } cases[] = {{"tr", "tr"}, {"de", "de"}, {"", "en"}, {"TR", "en"}, {"../..", "en"},
               {"t/", "en"}, {"tur", "en"}};
  for (const auto& c : cases) {
    store("language", c.stored);
    EXPECT_EQ(language_for_paths(), c.used) << c.stored;
  }
  store("language", "../..");
  EXPECT_EQ(read_preference_text(preference::language), "../..");  // the text itself is kept
}

TEST_F(HostPreferences, ARefusedWriteIsReportedAsFailure) {
  store_->set_refuse_writes(true);
  EXPECT_FALSE(set_preferences_setting("language", "tr"));
  EXPECT_FALSE(write_preference_switch(preference::use_groups, true));
  // Nothing was stored, so the read falls back to the default.
  EXPECT_EQ(read_preference_text(preference::language), "en");
}

// A host that set a decimal comma (in the C library or as the global C++
// locale) must neither read "3.08" as 3 nor write 1234.5 as "1.234,5".
TEST_F(HostPreferences, RealsReadAndWriteTheSameUnderADecimalComma) {
  auto expect_same = [&](const char* where) {
    store("downsample_normal_difference", "3.08");
    EXPECT_EQ(read_preference_real(preference::downsample_normal_difference), 3.08) << where;
    store("downsample_position_difference_unit", "3");
    store("downsample_position_difference_measure", "2.5");
    unsigned unit = 0;
    double measure = 0;
    read_position_difference_preferences(unit, measure);
    EXPECT_EQ(measure, 2.5) << where;
    ASSERT_TRUE(write_preference_real(preference::downsample_normal_difference, 1234.5));
    EXPECT_EQ(read_preference_text(preference::downsample_normal_difference), "1234.5") << where;
  };
  {
    // The braces end this object's life before the LC_NUMERIC one is made, so the two are not
    // alive together.
    CommaGlobalLocale comma;
    expect_same("global C++ locale");
  }
  CommaNumericLocale comma;
  // The skip comes after the first half, so the global C++ locale has been tested even where no
  // such C locale exists.
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma can be had here";
  expect_same("LC_NUMERIC");
}
