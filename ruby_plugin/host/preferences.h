// The module's settings in the user's preferences: every setting is a text
// under the application domain below, keyed "<group>.<name>"; numbers and
// switches are stored as text. Nothing is cached: each read asks the store
// and each write is durable before it returns, so another process (or the
// next call) sees it at once.
#pragma once

#include <string>

// "com.vandr." followed by the edition title.
extern const char* const kPreferencesDomain;

// Reads group.name. Clears value first; true when a non-empty text is stored
// (value then holds its bytes), false otherwise. per_host must match the flag
// the value was written with.
bool get_registry_setting_safe(const std::string& group, const std::string& name,
                               std::string& value, bool per_host);

// Stores value (any bytes) under group.name; false when the store refused it.
bool set_registry_setting_safe(const std::string& group, const std::string& name,
                               const std::string& value, bool per_host);

// The same in the group "Preferences", for the current user on any host.
bool get_preferences_setting(const std::string& name, std::string& value);
bool set_preferences_setting(const std::string& name, const std::string& value);

// One setting of the group "Preferences": its name and the text that stands
// for it when nothing (or an empty text) is stored.
struct PreferenceSetting {
  const char* name;
  const char* default_text;
};

namespace preference {
extern const PreferenceSetting language;                                  // "en"
extern const PreferenceSetting cross_section_edit_method;                 // "sc"
extern const PreferenceSetting use_groups;                                // "no"
extern const PreferenceSetting split_upsample_boundary;                   // "no"
extern const PreferenceSetting direct_access_to_korvu_commands;           // "yes"
extern const PreferenceSetting create_mesh_surface_type;                  // "1"
extern const PreferenceSetting show_splash_screen;                        // "" (nothing is done)
extern const PreferenceSetting downsample_type;                           // "0"
extern const PreferenceSetting downsample_normal_difference;              // "3.08"
extern const PreferenceSetting downsample_position_difference_percentage; // "3"
extern const PreferenceSetting downsample_position_difference_unit;       // "0"
extern const PreferenceSetting downsample_position_difference_measure;    // "0.25"
}  // namespace preference

// The stored text of setting, or its default.
std::string read_preference_text(const PreferenceSetting& setting);
bool write_preference_text(const PreferenceSetting& setting, const std::string& text);

// Switches are "yes" and "no"; only exactly "yes" reads as true.
bool read_preference_switch(const PreferenceSetting& setting);
bool write_preference_switch(const PreferenceSetting& setting, bool on);

// Numbers read with the C library's leading-number conversion (text without a
// leading number reads as 0); the default applies only when nothing is stored.
long read_preference_integer(const PreferenceSetting& setting);
double read_preference_real(const PreferenceSetting& setting);
// Integers in decimal; reals as the standard stream writes them by default
// (at most six significant digits).
bool write_preference_integer(const PreferenceSetting& setting, long number);
bool write_preference_real(const PreferenceSetting& setting, double number);

// The position-difference unit and measure of the mesh reduction belong
// together: unless both are stored, both take their defaults (0 and 0.25).
void read_position_difference_preferences(unsigned& unit, double& measure);

// The language code for building paths: the stored language when it is two
// lowercase ASCII letters, "en" for anything else (so a stored text can never
// reach outside the folder a path is built in).
std::string language_for_paths();
