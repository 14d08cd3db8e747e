// Settings of the update check: preferences with environment overrides, and
// the credential files they name.
#include "update/update_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdlib>

#include "host/preferences.h"
#include "update/tls_channel.h"

namespace {

std::string setting(const char* preference, const char* variable) {
  const char* from_environment = std::getenv(variable);
  if (from_environment && from_environment[0]) return from_environment;
  std::string stored;
  get_preferences_setting(preference, stored);
  return stored;
}

uint16_t port_setting(const char* preference, const char* variable, uint16_t fallback) {
  const std::string text = setting(preference, variable);
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return fallback;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  return value >= 1 && value <= 65535 ? uint16_t(value) : fallback;
}

// Who may have a hand in a credential file. Anyone who can write a
// certificate can swap the trust anchor or the client's identity; anyone
// who can read the key can act as the client.
enum class Guard {
  kWrittenOnlyByUs,  // owned by the caller or root; group and others may not write
  kPrivate,          // group and others may not read, write or run it
};

bool guarded(const struct stat& status, Guard guard) {
  if (guard == Guard::kPrivate) return (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
  return (status.st_uid == geteuid() || status.st_uid == 0) && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Reads a whole regular file of at most kMaxBlockLength bytes into bytes (one
// allocation, so no stray copy of a key is left behind by regrowth).
template <class Bytes>
bool read_credential(const std::string& path, Bytes& bytes, Guard guard) {
  bytes.clear();
  if (path.empty()) return false;
  // Opened without waiting: a FIFO or a device named here would otherwise
  // hold the check in open() for ever. Only a regular file is read.
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat status;
  bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
            status.st_size <= off_t(kMaxBlockLength) && guarded(status, guard);
  if (ok) {
    bytes.resize(std::size_t(status.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = read(fd, &bytes[got], bytes.size() - got);
      if (n <= 0) break;
      got += std::size_t(n);
    }
    ok = got == bytes.size();
    if (!ok) {
      OPENSSL_cleanse(&bytes[0], bytes.size());
      bytes.clear();
    }
  }
  close(fd);
  return ok;
}

}  // namespace

UpdateSettings read_update_settings() {
  UpdateSettings s;
  s.host = setting("update_host", "KORVU_UPDATE_HOST");
  s.port = port_setting("update_port", "KORVU_UPDATE_PORT", s.port);
  s.fallback_port = port_setting("update_fallback_port", "KORVU_UPDATE_FALLBACK_PORT", s.fallback_port);
  s.ca_file = setting("update_ca_file", "KORVU_UPDATE_CA_FILE");
  s.certificate_file = setting("update_certificate_file", "KORVU_UPDATE_CERTIFICATE_FILE");
  s.key_file = setting("update_key_file", "KORVU_UPDATE_KEY_FILE");
  return s;
}

bool read_ca_certificate_der(const UpdateSettings& settings, std::string& der) {
  return read_credential(settings.ca_file, der, Guard::kWrittenOnlyByUs);
}

bool read_client_certificate_der(const UpdateSettings& settings, std::string& der) {
  return read_credential(settings.certificate_file, der, Guard::kWrittenOnlyByUs);
}

bool read_client_key_der(const UpdateSettings& settings, std::vector<unsigned char>& der) {
  return read_credential(settings.key_file, der, Guard::kPrivate);
}
