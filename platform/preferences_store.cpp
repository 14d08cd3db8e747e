/*
 * Stores string preferences as escaped key=value lines, in one file per domain and scope, or in a
 * map in memory. A file read checks the folder, loads the whole file and parses it to find one
 * key; no values are kept between calls. A file write does the same under a lock, changes one
 * entry and replaces the whole file. Formatting and parsing must stay exact inverses, because each
 * write also rewrites the other entries from their parsed form. Callers reach a store through
 * preferences_store(), which falls back to the file store when none is installed.
 */
#include "platform/preferences_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "vesk/atomic_file.h"
#include "vesk/file_descriptor.h"

namespace platform {

namespace {

using vesk::FileDescriptor;

// A preferences file larger than this is not ours to interpret (or rewrite).
constexpr off_t kMaxPreferencesFileSize = 16 << 20;
// Stays below the 255-byte name limit of common Linux file systems. Longer names are refused, not
// cut, since two cut names could become equal.
constexpr std::size_t kMaxFileNameLength = 200;

const char kHex[] = "0123456789ABCDEF";

// Only keys need '=' escaped, because the parser splits a line at its first unescaped one: key
// "a=b" with value "c=d" is written as a\=b=c=d.
void append_escaped(std::string& out, const std::string& text, bool escape_equals) {
  // The bytes must be unsigned: as negative chars, those above 0x7F would pass the c < 0x20 test
  // below and be escaped. As it is, UTF-8 text goes through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '=':
        if (escape_equals) out += '\\';
        out += '=';
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += char(c);
        }
    }
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes line[pos, end) into out; with stop_at_equals it stops at the first
// unescaped '=' and returns its position (end when there is none).
std::size_t unescape(const std::string& line, std::size_t pos, std::size_t end,
                     bool stop_at_equals, std::string& out) {
  while (pos < end) {
    const char c = line[pos];
    if (c == '=' && stop_at_equals) return pos;
    // A backslash with nothing after it inside the range is kept as a plain character, which also
    // keeps the read of pos + 1 within bounds.
    if (c != '\\' || pos + 1 >= end) {
      out += c;
      ++pos;
      continue;
    }
    const char e = line[pos + 1];
    pos += 2;
    switch (e) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '=': out += '='; break;
      case 'x': {
        // Both digits must lie before end. \x1B gives 1 * 16 + 11 = 27; if either digit is missing
        // or invalid, the two characters \x are kept and decoding goes on right after them.
        const int hi = pos < end ? hex_value(line[pos]) : -1;
        const int lo = pos + 1 < end ? hex_value(line[pos + 1]) : -1;
        if (hi >= 0 && lo >= 0) {
          out += char(hi * 16 + lo);
          pos += 2;
        } else {
          out += "\\x";
        }
        break;
      }
      default:  // not an escape we write: keep it as it stands
        out += '\\';
        out += e;
    }
  }
  // Returning end tells parse_preferences that the line has no separator.
  return end;
}

// '%' is itself encoded, so different texts give different names. '/' becomes %2F, so the result
// is a single path component, and a leading dot is encoded too: ".." becomes "%2E.".
std::string escape_for_file_name(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == ' ' || c == '-' || c == '_' || (c == '.' && i > 0);
    if (plain) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string host_name() {
  char name[256] = {};
  // The buffer starts zeroed and its last byte is held back, so the name ends in a zero even if
  // gethostname cuts it.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

std::string file_name_for(const std::string& domain, PreferenceScope scope) {
  std::string name = preferences_file_name(domain);
  if (name.empty()) return name;
  if (scope == PreferenceScope::this_host) {
    // escape_for_file_name turns '@' into %40, so a per-host file can't share its name with the
    // plain file of some domain.
    name += '@';
    name += escape_for_file_name(host_name());
  }
  if (name.size() > kMaxFileNameLength) return std::string();
  return name;
}

// Creates folder and its missing parents, each new one private (0700).
bool make_folders(const std::string& folder) {
  // Starting at position 1 skips the leading slash: "/a/b" makes "/a", then "/a/b". When no slash
  // is left, substr takes the whole path and the loop ends after that mkdir.
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat st;
  // mkdir reports EEXIST for a plain file as well, so the last component is checked to be a
  // folder.
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Opens the preferences folder when it is the user's own, narrowing it to
// the user alone if it is open to others: values in a folder that someone
// else owns or can write may have been planted there. -1 otherwise.
int open_own_folder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  // The check uses the open descriptor, not the path, so it holds for the very folder the later
  // openat calls use. A mode of 0755 has bits in 077 and is narrowed; 0700 needs no change.
  const bool own = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
                   ((st.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
  if (own) return fd;
  ::close(fd);
  return -1;
}

enum class ReadResult { ok, missing, too_large, failed };

ReadResult read_file_at(int dir_fd, const std::string& name, std::string& text) {
  text.clear();
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO, which the
  // regular-file test then refuses.
  FileDescriptor fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  // A missing file is told apart because write() may start a new one then, but must stop on other
  // errors.
  if (fd.get() < 0) return errno == ENOENT ? ReadResult::missing : ReadResult::failed;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ReadResult::failed;
  if (st.st_size > kMaxPreferencesFileSize) return ReadResult::too_large;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadResult::failed;
    }
    text.append(buffer, std::size_t(n));
    // Checked again while reading, since the file can grow after fstat.
    if (text.size() > std::size_t(kMaxPreferencesFileSize)) return ReadResult::too_large;
  }
  return ReadResult::ok;
}

// Replaces dir/name with text through a private temporary file in the same
// folder; on any failure the old file stays as it was.
bool replace_file_at(int dir_fd, const std::string& name, const std::string& text) {
  vesk::AtomicFile file;
  if (!file.open(name, 0600, dir_fd)) return false;
  // Private whatever the umask or the mode of the file it replaces.
  file.set_final_mode(0600);
  if (!file.write(text.data(), text.size()) || !file.commit(true)) return false;
  ::fsync(dir_fd);
  return true;
}

// The zero bytes keep the parts apart. Without them, domain "x" with key "ab" and domain "xa" with
// key "b" would both give "xaab" in the 'a' scope.
std::string memory_key(const std::string& domain, const std::string& key, PreferenceScope scope) {
  std::string k = domain;
  k += '\0';
  k += scope == PreferenceScope::this_host ? 'h' : 'a';
  k += '\0';
  k += key;
  return k;
}

}  // namespace

// The map's order makes the text depend only on the values, not on the order they were set in.
std::string format_preferences(const std::map<std::string, std::string>& values) {
  std::string text;
  for (const auto& entry : values) {
    append_escaped(text, entry.first, true);
    text += '=';
    append_escaped(text, entry.second, false);
    text += '\n';
  }
  return text;
}

std::map<std::string, std::string> parse_preferences(const std::string& text) {
  std::map<std::string, std::string> values;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // Taken before a '\r' is trimmed from end; otherwise the next line would start at the '\n'.
    const std::size_t next = end + 1;
    if (end > start && text[end - 1] == '\r') --end;  // a line end from another editor
    std::string key;
    const std::size_t equals = unescape(text, start, end, true, key);
    // A line without an unescaped '=' is dropped, and so is lost at the next write. "k=" is kept
    // with an empty value, and the last of several equal keys wins.
    if (equals < end) {
      std::string value;
      unescape(text, equals + 1, end, false, value);
      values[key] = std::move(value);
    }
    start = next;
  }
  return values;
}

std::string preferences_file_name(const std::string& domain) {
  if (domain.empty()) return std::string();
  std::string name = escape_for_file_name(domain);
  if (name.size() > kMaxFileNameLength) return std::string();
  return name;
}

FilePreferencesStore::FilePreferencesStore(std::string folder) : folder_(std::move(folder)) {}

// Relative paths in the environment are passed over, since they would make the folder depend on
// the current directory.
std::string FilePreferencesStore::default_folder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/korvu";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config/korvu";
  std::vector<char> buffer(16384);
  struct passwd entry;
  // getpwuid_r returns 0 with a null found when the user has no entry. The entry's strings point
  // into buffer, so the path is copied into the result before buffer goes away.
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/')
    return std::string(found->pw_dir) + "/.config/korvu";
  return std::string();
}

// The default is worked out on each call, so a change of environment takes effect at once.
std::string FilePreferencesStore::folder() const {
  return folder_.empty() ? default_folder() : folder_;
}

std::string FilePreferencesStore::file_path(const std::string& domain,
                                            PreferenceScope scope) const {
  const std::string dir = folder();
  const std::string name = file_name_for(domain, scope);
  if (dir.empty() || name.empty()) return std::string();
  return dir + "/" + name;
}

bool FilePreferencesStore::read(const std::string& domain, const std::string& key,
                                PreferenceScope scope, std::string& value) {
  value.clear();
  const std::string dir = folder();
  const std::string name = file_name_for(domain, scope);
  if (dir.empty() || name.empty()) return false;
  FileDescriptor dir_fd(open_own_folder(dir));
  if (dir_fd.get() < 0) return false;
  std::string text;
  if (read_file_at(dir_fd.get(), name, text) != ReadResult::ok) return false;
  const auto values = parse_preferences(text);
  const auto found = values.find(key);
  if (found == values.end()) return false;
  value = found->second;
  return true;
}

bool FilePreferencesStore::write(const std::string& domain, const std::string& key,
                                 PreferenceScope scope, const std::string& value) {
  const std::string dir = folder();
  const std::string name = file_name_for(domain, scope);
  if (dir.empty() || name.empty() || !make_folders(dir)) return false;
  // The lock taken below belongs to this open descriptor, which must stay open until
  // replace_file_at returns. Locking the preferences file instead would not work: each write puts
  // a new file in its place, and a later process would lock a different one.
  FileDescriptor dir_fd(open_own_folder(dir));
  if (dir_fd.get() < 0) return false;
  // Two processes setting different keys at once must not lose either value:
  // the read-modify-write runs under an exclusive lock on the folder.
  while (::flock(dir_fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  // A file too large to read holds nothing the getters can see: a setter
  // starts it afresh rather than leave the store unusable.
  std::string text;
  const ReadResult read = read_file_at(dir_fd.get(), name, text);
  // Going on after a failed read would replace the file with this one entry and lose the rest. A
  // missing file passes with empty text.
  if (read == ReadResult::failed) return false;
  // read_file_at may have filled part of the text before it hit the limit; that part must not be
  // parsed.
  if (read == ReadResult::too_large) text.clear();
  auto values = parse_preferences(text);
  values[key] = value;
  // A value that would make the file too large to read back is refused.
  const std::string replacement = format_preferences(values);
  // Measured after escaping, which can lengthen a value: a control byte takes four characters.
  if (replacement.size() > std::size_t(kMaxPreferencesFileSize)) return false;
  return replace_file_at(dir_fd.get(), name, replacement);
}

bool MemoryPreferencesStore::read(const std::string& domain, const std::string& key,
                                  PreferenceScope scope, std::string& value) {
  value.clear();
  const auto found = values_.find(memory_key(domain, key, scope));
  if (found == values_.end()) return false;
  value = found->second;
  return true;
}

bool MemoryPreferencesStore::write(const std::string& domain, const std::string& key,
                                   PreferenceScope scope, const std::string& value) {
  if (refuse_writes_) return false;
  values_[memory_key(domain, key, scope)] = value;
  return true;
}

namespace {
// A static inside a function is built on first use, so it is ready even when another file's static
// initialiser asks for the store.
std::unique_ptr<PreferencesStore>& installed_store() {
  static std::unique_ptr<PreferencesStore> store;
  return store;
}
}  // namespace

// The reference to an installed store ends when set_preferences_store replaces it, so callers
// should not hold it across that call.
PreferencesStore& preferences_store() {
  static FilePreferencesStore file_store;
  auto& installed = installed_store();
  return installed ? *installed : file_store;
}

// Passing null brings back the file store.
void set_preferences_store(std::unique_ptr<PreferencesStore> store) {
  installed_store() = std::move(store);
}

}  // namespace platform
