/*
 * Exercises a key-value store kept as text files in one folder, from the escaped text form up to
 * several processes writing at once. The text functions come first, since the file store's
 * contents are parsed with them; then come reads, writes, refusals and file modes. State lives on
 * disk, so a second store object or a child process given the same folder works on the same
 * values. Each file test therefore takes its own ScratchFolder. The in-memory store is held to the
 * same read and write behaviour at the end.
 */
#include "platform/preferences_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "child_process.h"
#include "scratch_folder.h"

using platform::FilePreferencesStore;
using platform::PreferenceScope;

namespace {

const char kDomain[] = "com.example.Some App Name";

// Values that a line-based file could lose or split.
const std::vector<std::string> kAwkwardValues = {
    "plain",        "Türkçe",          "two\nlines",    "cr\rhere", "a=b=c",
    "back\\slash",  "\\n not a break", std::string("nul\0byte", 8), "\x01\x7f\t",
    "trailing\\",   " spaced ",        "%s%n",
};

}  // namespace

TEST(PreferencesText, AnyKeyAndValueRoundTrip) {
  std::map<std::string, std::string> values;
  // Each awkward string serves once as a value and once as a key. Keys are the harder half: a line
  // is split at its first equals sign, so one inside a key such as "a=b=c" has to be escaped or
  // the key would end at "a".
  for (std::size_t i = 0; i < kAwkwardValues.size(); ++i) {
    values["key" + std::to_string(i)] = kAwkwardValues[i];
    values[kAwkwardValues[i]] = "as key";
  }
  values[""] = "empty key";
  EXPECT_EQ(platform::parse_preferences(platform::format_preferences(values)), values);
}

TEST(PreferencesText, OneLinePerEntryAndUtf8Readable) {
  const std::string text = platform::format_preferences({{"a.b", "x\ny"}, {"lang", "Türkçe"}});
  EXPECT_EQ(text, "a.b=x\\ny\nlang=Türkçe\n");
}

TEST(PreferencesText, ToleratesHandEditedAndDamagedText) {
  // Damage costs as little as possible. A line without an equals sign is dropped, a repeated key
  // takes its last value, and a lone "=" is an empty key with an empty value. Unknown or cut-off
  // escapes, here \q, \x4 and a final backslash, stay as literal text, and k3 keeps the second
  // equals sign in its value.
  const auto values = platform::parse_preferences(
      "no equals sign\r\nk1=v1\r\nk2=\\q\\x4\\\nk1=later\n=\nk3=a=b");
  const std::map<std::string, std::string> expected = {
      {"k1", "later"}, {"k2", "\\q\\x4\\"}, {"", ""}, {"k3", "a=b"}};
  EXPECT_EQ(values, expected);
}

TEST(PreferencesFileName, StaysInsideItsFolder) {
  for (const std::string domain : {"../../etc/passwd", "..", ".", "a/b", "x\ny", "a@b"}) {
    const std::string name = platform::preferences_file_name(domain);
    SCOPED_TRACE(domain);
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_EQ(name.find('\n'), std::string::npos);
    EXPECT_NE(name[0], '.');
  }
  EXPECT_EQ(platform::preferences_file_name("com.vandr.Korvu VR"), "com.vandr.Korvu VR");
  // An empty result means the domain has no usable file name: it is empty, or too long, as 300
  // bytes is for the usual 255-byte limit on a name.
  EXPECT_EQ(platform::preferences_file_name(""), "");
  EXPECT_EQ(platform::preferences_file_name(std::string(300, 'a')), "");
}

TEST(FilePreferencesStore, ValuesSurviveIntoAFreshReader) {
  ScratchFolder scratch;
  const std::string folder = scratch / "config/korvu";
  FilePreferencesStore writer(folder);
  for (std::size_t i = 0; i < kAwkwardValues.size(); ++i)
    ASSERT_TRUE(writer.write(kDomain, "Preferences.k" + std::to_string(i),
                             PreferenceScope::any_host, kAwkwardValues[i]));
  // A second store object has nothing of the writer's in memory, so these values must come from
  // the file.
  FilePreferencesStore reader(folder);
  for (std::size_t i = 0; i < kAwkwardValues.size(); ++i) {
    std::string value;
    EXPECT_TRUE(reader.read(kDomain, "Preferences.k" + std::to_string(i),
                            PreferenceScope::any_host, value));
    EXPECT_EQ(value, kAwkwardValues[i]);
  }
}

TEST(FilePreferencesStore, FileIsPrivateAndFolderMadeOnWrite) {
  ScratchFolder scratch;
  const std::string folder = scratch / "deep/er/korvu";
  FilePreferencesStore store(folder);
  // Starts non-empty to show that a failed read clears the output, so a caller cannot take an old
  // value for a stored one.
  std::string value = "stale";
  EXPECT_FALSE(store.read(kDomain, "k", PreferenceScope::any_host, value));
  EXPECT_EQ(value, "");
  ASSERT_TRUE(store.write(kDomain, "k", PreferenceScope::any_host, "v"));
  EXPECT_EQ(file_mode(store.file_path(kDomain, PreferenceScope::any_host)), 0600u);
  EXPECT_EQ(file_mode(folder), 0700u);
  // Nothing but the domain's file is left behind (no temporary files).
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST(FilePreferencesStore, ScopesAndKeysAreSeparate) {
  ScratchFolder scratch;
  FilePreferencesStore store(scratch / "korvu");
  ASSERT_TRUE(store.write(kDomain, "a", PreferenceScope::any_host, "everywhere"));
  ASSERT_TRUE(store.write(kDomain, "a", PreferenceScope::this_host, "here"));
  ASSERT_TRUE(store.write(kDomain, "b", PreferenceScope::any_host, "other"));
  ASSERT_TRUE(store.write("other.domain", "a", PreferenceScope::any_host, "elsewhere"));
  std::string value;
  ASSERT_TRUE(store.read(kDomain, "a", PreferenceScope::any_host, value));
  EXPECT_EQ(value, "everywhere");
  ASSERT_TRUE(store.read(kDomain, "a", PreferenceScope::this_host, value));
  EXPECT_EQ(value, "here");
  ASSERT_TRUE(store.read(kDomain, "b", PreferenceScope::any_host, value));
  EXPECT_EQ(value, "other");
  // The key exists for any_host, yet a this_host read does not fall back to it. A caller wanting
  // that fallback has to ask twice.
  EXPECT_FALSE(store.read(kDomain, "b", PreferenceScope::this_host, value));
}

TEST(FilePreferencesStore, FailedWriteSaysSoAndKeepsOldValues) {
  ScratchFolder scratch;
  // A file where the folder should be: nothing can be written.
  write_bytes(scratch / "blocked", "x");
  FilePreferencesStore blocked(scratch / "blocked/korvu");
  EXPECT_FALSE(blocked.write(kDomain, "k", PreferenceScope::any_host, "v"));

  // A domain file that cannot be read (a folder stands there) is not replaced.
  FilePreferencesStore store(scratch / "korvu");
  ASSERT_TRUE(store.write(kDomain, "k", PreferenceScope::any_host, "old"));
  const std::string path = store.file_path("busy", PreferenceScope::any_host);
  std::filesystem::create_directories(path);
  EXPECT_FALSE(store.write("busy", "k", PreferenceScope::any_host, "v"));
  EXPECT_TRUE(std::filesystem::is_directory(path));
  // The failure in one domain must leave the other domain's file in the same folder as it was.
  std::string value;
  ASSERT_TRUE(store.read(kDomain, "k", PreferenceScope::any_host, value));
  EXPECT_EQ(value, "old");
}

// The reader's size limit holds for writers too: a value that would push the
// file past it is refused and the store keeps working; a file already past
// it (grown by hand) is started afresh by the next setter.
TEST(FilePreferencesStore, FileNeverOutgrowsItsReader) {
  ScratchFolder scratch;
  FilePreferencesStore store(scratch / "korvu");
  ASSERT_TRUE(store.write(kDomain, "kept", PreferenceScope::any_host, "yes"));
  // Every control byte takes four bytes in the file.
  const std::string huge(5u << 20, '\x01');
  EXPECT_FALSE(store.write(kDomain, "huge", PreferenceScope::any_host, huge));
  std::string value;
  ASSERT_TRUE(store.read(kDomain, "kept", PreferenceScope::any_host, value));
  EXPECT_EQ(value, "yes");
  EXPECT_TRUE(store.write(kDomain, "after", PreferenceScope::any_host, "works"));

  const std::string path = store.file_path(kDomain, PreferenceScope::any_host);
  write_bytes(path, "grown=" + std::string(17u << 20, 'x') + "\n");
  EXPECT_FALSE(store.read(kDomain, "grown", PreferenceScope::any_host, value));
  // An oversized file gives way to a new one, unlike the folder standing in a file's place, which
  // makes the write fail. Otherwise no setting in this domain could be saved again.
  ASSERT_TRUE(store.write(kDomain, "repaired", PreferenceScope::any_host, "1"));
  ASSERT_TRUE(store.read(kDomain, "repaired", PreferenceScope::any_host, value));
  EXPECT_EQ(value, "1");
}

// Only a folder of the user's own is used, and it is made private; a folder
// someone else owns (its values may be planted) is neither read nor written.
TEST(FilePreferencesStore, UsesOnlyTheUsersOwnFolder) {
  ScratchFolder scratch;
  const std::string folder = scratch / "korvu";
  FilePreferencesStore store(folder);
  ASSERT_TRUE(store.write(kDomain, "k", PreferenceScope::any_host, "mine"));
  // Opens the folder to everyone; the owner's next read is enough to bring it back to 0700.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  std::string value;
  ASSERT_TRUE(store.read(kDomain, "k", PreferenceScope::any_host, value));
  EXPECT_EQ(file_mode(folder), 0700u);

  // Taking on another user's identity needs root, so an ordinary run ends here with the owner's
  // half checked.
  if (!can_take_second_user()) {
    std::printf("second user not tried: the test does not run as root\n");
    return;
  }
  // The same folder seen by another user: it is not theirs.
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  // The read above made the folder private again, so it has to be reopened, along with the file,
  // before the second user can reach them.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(store.file_path(kDomain, PreferenceScope::any_host).c_str(), 0666), 0);
  // The child's exit code tells the outcomes apart: 2 means the file was out of reach and the
  // trial proves nothing, 1 means the store read or wrote it, 0 means both were refused.
  EXPECT_EQ(run_in_child(
                [&] {
                  // The folder is within reach: only ownership can keep them out.
                  if (::access(store.file_path(kDomain, PreferenceScope::any_host).c_str(), R_OK | W_OK) != 0)
                    return 2;
                  FilePreferencesStore theirs(folder);
                  std::string planted;
                  const bool read = theirs.read(kDomain, "k", PreferenceScope::any_host, planted);
                  const bool wrote = theirs.write(kDomain, "k", PreferenceScope::any_host, "x");
                  return read || wrote ? 1 : 0;
                },
                20, true),
            0);
  // Checked before the owner reads again, because that read would set 0700 and hide whether the
  // other user's store had touched the mode.
  EXPECT_EQ(file_mode(folder), 0777u);
  ASSERT_TRUE(store.read(kDomain, "k", PreferenceScope::any_host, value));
  EXPECT_EQ(value, "mine");
}

TEST(FilePreferencesStore, ConcurrentWritersLoseNothing) {
  ScratchFolder scratch;
  const std::string folder = scratch / "korvu";
  constexpr int kWriters = 6, kKeysEach = 20;
  std::vector<pid_t> children;
  // Separate processes share no memory or in-process lock, so the writers can meet only through
  // the files. All keys go into one domain file, and a writer that saved over it from an outdated
  // copy would drop its neighbours' entries.
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      FilePreferencesStore store(folder);
      bool ok = true;
      // The write stands left of && so that one failure is remembered without skipping the
      // remaining writes.
      for (int k = 0; k < kKeysEach; ++k)
        ok = store.write(kDomain, std::to_string(w) + "." + std::to_string(k),
                         PreferenceScope::any_host, "v") && ok;
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  FilePreferencesStore reader(folder);
  const auto values = platform::parse_preferences(
      read_bytes(reader.file_path(kDomain, PreferenceScope::any_host)));
  // Keys such as "3.17" differ between writers, so 6 writers with 20 keys each must leave 120
  // entries; fewer means an update was lost.
  EXPECT_EQ(values.size(), std::size_t(kWriters * kKeysEach));
}

TEST(FilePreferencesStore, DefaultFolderFollowsTheEnvironment) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
  };
  // XDG_CONFIG_HOME counts only as an absolute path; relative, empty and unset all lead to .config
  // under HOME.
  const Case cases[] = {
      {"/cfg", "/home/u", "/cfg/korvu"},
      {"relative/cfg", "/home/u", "/home/u/.config/korvu"},
      {"", "/home/u", "/home/u/.config/korvu"},
      {nullptr, "/home/u", "/home/u/.config/korvu"},
  };
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* old_home = std::getenv("HOME");
  // Copied because setenv may invalidate what getenv returned. The old pointers are later tested
  // only for null, which tells an unset variable from an empty one.
  const std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";
  for (const Case& c : cases) {
    if (c.xdg)
      ::setenv("XDG_CONFIG_HOME", c.xdg, 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", c.home, 1);
    EXPECT_EQ(FilePreferencesStore::default_folder(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
  if (old_xdg)
    ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
  if (old_home)
    ::setenv("HOME", saved_home.c_str(), 1);
  else
    ::unsetenv("HOME");
}

TEST(MemoryPreferencesStore, KeepsValuesAndCanRefuse) {
  platform::MemoryPreferencesStore store;
  std::string value = "stale";
  EXPECT_FALSE(store.read(kDomain, "k", PreferenceScope::any_host, value));
  EXPECT_EQ(value, "");
  ASSERT_TRUE(store.write(kDomain, "k", PreferenceScope::any_host, "v"));
  EXPECT_FALSE(store.read(kDomain, "k", PreferenceScope::this_host, value));
  // Refusal covers writes alone: reads go on, and the refused "w" leaves "v" in place. This lets a
  // test play a failing disk without touching files.
  store.set_refuse_writes(true);
  EXPECT_FALSE(store.write(kDomain, "k", PreferenceScope::any_host, "w"));
  ASSERT_TRUE(store.read(kDomain, "k", PreferenceScope::any_host, value));
  EXPECT_EQ(value, "v");
}
