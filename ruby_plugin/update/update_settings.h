// Where the update check connects and the credentials it presents. Nothing
// is compiled in: the host, the ports and the three DER files are settings of
// the deployment, stored in the preferences (group "Preferences") and
// overridden by the environment:
//
//   update_host              KORVU_UPDATE_HOST              (none)
//   update_port              KORVU_UPDATE_PORT              8927
//   update_fallback_port     KORVU_UPDATE_FALLBACK_PORT     443
//   update_ca_file           KORVU_UPDATE_CA_FILE           (none)
//   update_certificate_file  KORVU_UPDATE_CERTIFICATE_FILE  (none)
//   update_key_file          KORVU_UPDATE_KEY_FILE          (none)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct UpdateSettings {
  std::string host;
  uint16_t port = 8927;
  uint16_t fallback_port = 443;
  std::string ca_file;           // the CA that signs the server's certificate, DER
  std::string certificate_file;  // the client's certificate, DER
  std::string key_file;          // the client certificate's RSA key, DER
};

// The settings in force now: each environment variable that is set and not
// empty wins over the stored preference, which wins over the default. A port
// that is not a decimal number from 1 to 65535 keeps its default.
UpdateSettings read_update_settings();

// The bytes of the CA certificate file and of the client certificate file;
// false when the file is not named, cannot be read, is not a regular file,
// is larger than any certificate, or could be rewritten by someone else: a
// file owned by another user than the caller or root, or one its group or
// others may write.
bool read_ca_certificate_der(const UpdateSettings& settings, std::string& der);
bool read_client_certificate_der(const UpdateSettings& settings, std::string& der);

// The bytes of the client key file. False, as above, and also when the file
// grants any access to its group or to others: a key that others could read
// is not used. The caller wipes the bytes once parsed.
bool read_client_key_der(const UpdateSettings& settings, std::vector<unsigned char>& der);
