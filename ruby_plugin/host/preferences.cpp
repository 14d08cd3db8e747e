/*
 * Reads and writes settings as text through the platform's preferences store, in layers. The typed
 * readers and writers convert numbers and switches and go through read_preference_text and
 * write_preference_text; those use the fixed group, and the two registry functions at the bottom
 * build the key and stop exceptions. A failed read therefore looks like an absent value and ends
 * in the default, while a failed write comes back as false.
 */
#include "host/preferences.h"

#include <cstdlib>
#include <sstream>

#include "platform/preferences_store.h"
#include "vesk/number_text.h"

// Part of the address of each stored value: with another text here, settings already saved would
// no longer be found.
const char* const kPreferencesDomain = "com.vandr.Korvu VR Dremal Training Edition";

namespace {

const char kPreferencesGroup[] = "Preferences";

platform::PreferenceScope scope_of(bool per_host) {
  return per_host ? platform::PreferenceScope::this_host : platform::PreferenceScope::any_host;
}

// The stored text, or nothing (false) for a missing or empty value.
bool read_stored(const PreferenceSetting& setting, std::string& text) {
  return get_preferences_setting(setting.name, text);
}

}  // namespace

bool get_registry_setting_safe(const std::string& group, const std::string& name,
                               std::string& value, bool per_host) {
  value.clear();
  try {
    // Group "Preferences" and name "language" give the key "Preferences.language".
    const std::string key = group + "." + name;
    if (!platform::preferences_store().read(kPreferencesDomain, key, scope_of(per_host), value))
      return false;
  } catch (...) {
    // A read that threw may have left something in value; the caller gets false together with an
    // empty text.
    value.clear();
    return false;
  }
  // An empty text counts as absent, so storing "" brings a setting's default back.
  return !value.empty();
}

bool set_registry_setting_safe(const std::string& group, const std::string& name,
                               const std::string& value, bool per_host) {
  try {
    const std::string key = group + "." + name;
    return platform::preferences_store().write(kPreferencesDomain, key, scope_of(per_host), value);
  } catch (...) {
    return false;
  }
}

bool get_preferences_setting(const std::string& name, std::string& value) {
  // The reader and the writer of this group both pass false for per_host; changing one alone would
  // separate them from each other's values.
  return get_registry_setting_safe(kPreferencesGroup, name, value, false);
}

bool set_preferences_setting(const std::string& name, const std::string& value) {
  return set_registry_setting_safe(kPreferencesGroup, name, value, false);
}

namespace preference {
// These hold only pointers to literals, so they are initialized before any code runs and can be
// used from static constructors elsewhere.
const PreferenceSetting language{"language", "en"};
const PreferenceSetting cross_section_edit_method{"cross_section_edit_method", "sc"};
const PreferenceSetting use_groups{"use_groups", "no"};
const PreferenceSetting split_upsample_boundary{"split_upsample_boundary", "no"};
const PreferenceSetting direct_access_to_korvu_commands{"direct_access_to_korvu_commands", "yes"};
const PreferenceSetting create_mesh_surface_type{"create_mesh_surface_type", "1"};
const PreferenceSetting show_splash_screen{"show_splash_screen", ""};
const PreferenceSetting downsample_type{"downsample_type", "0"};
const PreferenceSetting downsample_normal_difference{"downsample_normal_difference", "3.08"};
const PreferenceSetting downsample_position_difference_percentage{
    "downsample_position_difference_percentage", "3"};
const PreferenceSetting downsample_position_difference_unit{"downsample_position_difference_unit",
                                                            "0"};
const PreferenceSetting downsample_position_difference_measure{
    "downsample_position_difference_measure", "0.25"};
}  // namespace preference

std::string read_preference_text(const PreferenceSetting& setting) {
  std::string text;
  return read_stored(setting, text) ? text : std::string(setting.default_text);
}

bool write_preference_text(const PreferenceSetting& setting, const std::string& text) {
  return set_preferences_setting(setting.name, text);
}

bool read_preference_switch(const PreferenceSetting& setting) {
  // The default is not a fallback for odd text: "Yes" stored for direct_access_to_korvu_commands
  // reads as false although its default is "yes".
  return read_preference_text(setting) == "yes";
}

bool write_preference_switch(const PreferenceSetting& setting, bool on) {
  return write_preference_text(setting, on ? "yes" : "no");
}

long read_preference_integer(const PreferenceSetting& setting) {
  // "12abc" reads as 12, and a number too large for long is clamped to LONG_MAX or LONG_MIN.
  return std::strtol(read_preference_text(setting).c_str(), nullptr, 10);
}

double read_preference_real(const PreferenceSetting& setting) {
  return vesk::text_to_double(read_preference_text(setting).c_str());
}

bool write_preference_integer(const PreferenceSetting& setting, long number) {
  return write_preference_text(setting, std::to_string(number));
}

bool write_preference_real(const PreferenceSetting& setting, double number) {
  std::ostringstream text;
  vesk::use_classic_numbers(text);
  // 0.1234567 is stored as 0.123457, so a real can read back slightly changed.
  text << number;
  return write_preference_text(setting, text.str());
}

void read_position_difference_preferences(unsigned& unit, double& measure) {
  std::string unit_text, measure_text;
  // Uses read_stored because read_preference_text would hide a missing half behind its default. A
  // stored measure of 5 without a unit gives 0 and 0.25, not 5 in unit 0.
  const bool both = read_stored(preference::downsample_position_difference_unit, unit_text) &&
                    read_stored(preference::downsample_position_difference_measure, measure_text);
  // The -1 sends a missing pair into the same branch as a unit out of range. A unit text without a
  // number reads as 0 and keeps the stored measure.
  const long stored_unit = both ? std::strtol(unit_text.c_str(), nullptr, 10) : -1;
  // A unit outside the table of units (a hand-edited file) must not become
  // an index: it counts as absent.
  if (stored_unit < 0 || stored_unit > 5) {
    unit = 0;
    measure = 0.25;
    return;
  }
  unit = unsigned(stored_unit);
  measure = vesk::text_to_double(measure_text.c_str());
}

std::string language_for_paths() {
  const std::string code = read_preference_text(preference::language);
  // The size is tested first so that both characters exist. "tr" passes; "TR", "eng" and "../"
  // become "en".
  const bool two_lowercase_letters =
      code.size() == 2 && code[0] >= 'a' && code[0] <= 'z' && code[1] >= 'a' && code[1] <= 'z';
  return two_lowercase_letters ? code : "en";
}
