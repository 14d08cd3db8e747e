// Preferences: text values kept per application domain and key, readable by
// every process of the user as soon as a write returns.
//
// The file-backed store keeps one file per domain under
// $XDG_CONFIG_HOME/korvu/ (default ~/.config/korvu/), one escaped key=value
// line each, mode 0600. It caches nothing: each read opens the file afresh and
// each write replaces it atomically (temporary file, rename), so a reader never
// sees half a file and a failed write leaves the old values in place.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace platform {

// Whom a value belongs to: the current user on any host, or on this host only.
// A value must be read back in the scope it was written in.
enum class PreferenceScope { any_host, this_host };

class PreferencesStore {
 public:
  virtual ~PreferencesStore() = default;

  // Reads the value stored under key in domain. Clears value first; false when
  // nothing is stored (or the store cannot be read).
  virtual bool read(const std::string& domain, const std::string& key, PreferenceScope scope,
                    std::string& value) = 0;

  // Stores value (any bytes) under key in domain. True only once the value is
  // where the next read, in this or another process, will find it.
  virtual bool write(const std::string& domain, const std::string& key, PreferenceScope scope,
                     const std::string& value) = 0;
};

class FilePreferencesStore : public PreferencesStore {
 public:
  // folder: where the domain files live. Empty means the user's configuration
  // folder, looked up from the environment on every call.
  explicit FilePreferencesStore(std::string folder = std::string());

  bool read(const std::string& domain, const std::string& key, PreferenceScope scope,
            std::string& value) override;
  bool write(const std::string& domain, const std::string& key, PreferenceScope scope,
             const std::string& value) override;

  // The file holding domain's values in scope; empty when there is no usable
  // folder or the domain cannot name a file.
  std::string file_path(const std::string& domain, PreferenceScope scope) const;

  // $XDG_CONFIG_HOME/korvu, else $HOME/.config/korvu, else the password
  // database's home; empty when none of them is an absolute path.
  static std::string default_folder();

 private:
  std::string folder() const;

  std::string folder_;
};

// Keeps values in memory only: for unit tests, and for checking callers'
// handling of a store that refuses writes.
class MemoryPreferencesStore : public PreferencesStore {
 public:
  bool read(const std::string& domain, const std::string& key, PreferenceScope scope,
            std::string& value) override;
  bool write(const std::string& domain, const std::string& key, PreferenceScope scope,
             const std::string& value) override;

  void set_refuse_writes(bool refuse) { refuse_writes_ = refuse; }

 private:
  std::map<std::string, std::string> values_;
  bool refuse_writes_ = false;
};

// The text of a preferences file: one key=value line per entry. Keys escape
// '=' and values and keys escape backslash, control bytes and line ends, so
// any bytes survive; other bytes (UTF-8 text) are written as they are.
std::string format_preferences(const std::map<std::string, std::string>& values);

// Reads the text of a preferences file. Lines without '=' are skipped; a later
// line wins over an earlier one with the same key. Never fails.
std::map<std::string, std::string> parse_preferences(const std::string& text);

// A domain as a file name: letters, digits, space, '-' and '_' kept, every
// other byte (and a leading '.') written as %XX, so no domain can name a path
// outside the folder. Empty for an empty or over-long domain.
std::string preferences_file_name(const std::string& domain);

// The process-wide store: file-backed unless replaced.
PreferencesStore& preferences_store();

// Makes store the process-wide one (tests); nullptr restores the file store.
void set_preferences_store(std::unique_ptr<PreferencesStore> store);

}  // namespace platform
