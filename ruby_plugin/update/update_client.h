// The update check: one TLS connection to the update service, a handshake
// that proves both sides speak protocol 3, one update request naming the
// product edition and version, and one reply. Every message is one block of
// tls_channel.h. Failures are results and one line on the standard log
// stream; nothing is thrown and no secret is logged.
//
// Results:
//   0     the reply carried update information (text, possibly empty)
//   250   no reply: the connection failed or the reply ended before its
//         state and status (or announced more than it held)
//   251   no session: set-up, connection or handshake failed
//   255   the reply's state was not 2
//   other the service's status, as it came
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "update/tls_channel.h"
#include "update/update_settings.h"

constexpr int kUpdateNoReply = 250;
constexpr int kUpdateNoSession = 251;
constexpr int kUpdateBadReplyState = 255;

// While one lives, the lines a check logs on this thread are appended to
// lines (each with its newline) instead of going to the standard log stream,
// so a caller that may give up on a check running elsewhere decides whether
// they are shown, and a check it left behind writes nowhere.
class CheckLogCollector {
 public:
  explicit CheckLogCollector(std::string& lines);
  ~CheckLogCollector();
  CheckLogCollector(const CheckLogCollector&) = delete;
  CheckLogCollector& operator=(const CheckLogCollector&) = delete;

 private:
  std::string* previous_;
};

// The session id both sides derive from the server's seed.
uint32_t derive_session_id(uint32_t seed);

// The protocol's steps over a connected chain, apart from the connection so
// they can be checked (and fuzzed) over any BIO. Each logs as the check does.
// Reads the server hello; false on a failed read, a short hello or a
// protocol version below 3.
bool receive_server_hello(BIO* chain, uint32_t& seed);
// Sends the handshake answer carrying session_id.
bool send_handshake_answer(BIO* chain, uint32_t session_id);
// Reads the confirmation; false unless it is 6 bytes of state 1 and session_id.
bool receive_confirmation(BIO* chain, uint32_t session_id);
// Sends the update request.
bool send_update_request(BIO* chain, const std::string& title, const std::string& version);
// Reads the reply into text (cleared first); returns the check's result.
int receive_update_reply(BIO* chain, std::string& text);
// Sends the goodbye block.
bool send_goodbye(BIO* chain);

class GeneralOptimization {
 public:
  GeneralOptimization(UpdateSettings settings, std::string title, std::string version,
                      ChannelTimeouts timeouts = ChannelTimeouts());
  ~GeneralOptimization();
  GeneralOptimization(const GeneralOptimization&) = delete;
  GeneralOptimization& operator=(const GeneralOptimization&) = delete;

  // One whole check with the settings in force; text holds the update
  // information for result 0 and is empty otherwise.
  static int get_updates_from_server(const std::string& title, const std::string& version,
                                     std::string& text);
  // The same with the settings and limits given. It reads no setting and
  // touches nothing shared, so it may run on a thread that has let go of
  // the interpreter. A check cut short by its deadline or cancel descriptor
  // counts as a failed read: 251 before the handshake's end, 250 after.
  static int get_updates_from_server(const UpdateSettings& settings, const std::string& title,
                                     const std::string& version, const ChannelTimeouts& timeouts,
                                     std::string& text);

  // connect, handshake and request on this object.
  int get_updates(std::string& text);
  // Channel set up and connected, on the port or else the fallback port;
  // the host is looked up once for both, and the fallback port is not
  // tried once the deadline has passed or a cancel came.
  bool connect();
  bool perform_hand_shaking();
  int get_updates_internal(std::string& text);
  // Sends the goodbye block and closes the connection; the check itself
  // does not call it.
  void disconnect();
  // Builds the context, credentials and session; false (after one log line)
  // when anything is missing or refused. Nothing is connected yet.
  bool SSL_Init();
  void clear_ssl_variables();

  // For tests: whether any channel object is held.
  bool holds_channel() const {
    return context_ || ca_certificate_ || private_key_ || client_certificate_ || session_;
  }

 private:
  UpdateSettings settings_;
  std::unique_ptr<TLSv1Context> context_;
  std::unique_ptr<X509Certificate> ca_certificate_;
  std::unique_ptr<RSAPrivateKey> private_key_;
  std::unique_ptr<X509Certificate> client_certificate_;
  std::unique_ptr<TLSv1Session> session_;
  std::string title_;
  std::string version_;
  ChannelTimeouts timeouts_;
  uint32_t session_id_ = 0;
};
