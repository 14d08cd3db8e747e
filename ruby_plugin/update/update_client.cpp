// The update check's protocol and client.
#include "update/update_client.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <iostream>
#include <utility>
#include <vector>

#include "update/name_lookup.h"
#include "vesk/rnd.h"

namespace {

// Runs one update check over TLS. The static get_updates_from_server builds a GeneralOptimization,
// whose get_updates connects, shakes hands, then sends the request and turns the reply into a
// result code. The free functions each carry one message over a BIO chain and keep no state; the
// object holds the context, credentials and session they depend on. The order is fixed: SSL_Init
// must fill those members before a connection, and the handshake must pass before the request. Log
// lines go through a per-thread pointer that a CheckLogCollector can redirect.
constexpr uint16_t kProtocolVersion = 3;
constexpr uint16_t kStateHandshake = 1;
constexpr uint16_t kStateRequest = 2;
constexpr uint16_t kStateGoodbye = 4;
constexpr uint16_t kRequestUpdateCheck = 777;
constexpr int kSessionIdSteps = 16;

// Not owned: the string must outlive the collector that points here. Being per thread, a collector
// catches only lines logged on the thread that created it.
thread_local std::string* collected_lines = nullptr;

void log_line(const std::string& text) {
  if (collected_lines) {
    collected_lines->append(text).push_back('\n');
  } else {
    std::clog << text << std::endl;
  }
}

void log_unreliable() { log_line("ERROR: Unreliable connection. Read error!"); }

}  // namespace

// previous_ takes the old pointer before the body replaces it, so collectors can nest; they must
// be destroyed in reverse order, on the thread that made them.
CheckLogCollector::CheckLogCollector(std::string& lines) : previous_(collected_lines) { collected_lines = &lines; }

CheckLogCollector::~CheckLogCollector() { collected_lines = previous_; }

// Returns the 16th output of the generator and discards the first 15. Both sides must arrive at
// the same number, so the generator and the step count are part of the protocol.
uint32_t derive_session_id(uint32_t seed) {
  vesk::Rnd generator(seed);
  uint32_t id = 0;
  for (int i = 0; i < kSessionIdSteps; ++i) id = generator.Kiss();
  return id;
}

// seed may already be overwritten when this returns false, so use it only after true.
bool receive_server_hello(BIO* chain, uint32_t& seed) {
  SSLReader reader(chain);
  if (!reader.wait()) return false;
  std::string greeting;
  uint16_t protocol = 0;
  std::istream& in = reader.stream();
  if (!read_string(in, greeting) || !read_u16(in, protocol) || !read_u32(in, seed)) {
    log_unreliable();
    reader.reset();
    return false;
  }
  reader.reset();
  // Newer servers are accepted: 3 and 4 pass, 2 is refused.
  if (protocol < kProtocolVersion) {
    log_line("ERROR: Client-server protocol mismatch!");
    return false;
  }
  return true;
}

bool send_handshake_answer(BIO* chain, uint32_t session_id) {
  SSLWriter writer(chain);
  write_u16(writer.stream(), kStateHandshake);
  write_u16(writer.stream(), kProtocolVersion);
  write_u32(writer.stream(), 0);
  write_u32(writer.stream(), session_id);
  return writer.send();
}

bool receive_confirmation(BIO* chain, uint32_t session_id) {
  SSLReader reader(chain);
  if (!reader.wait()) return false;
  // Two bytes of state plus four of session id; a longer block is refused as well as a shorter
  // one.
  if (reader.announced_length() != 6) {
    log_line("ERROR: Protocol block size mismatch!");
    return false;
  }
  uint16_t state = 0;
  uint32_t confirmed = 0;
  if (!read_u16(reader.stream(), state) || !read_u32(reader.stream(), confirmed)) {
    log_unreliable();
    reader.reset();
    return false;
  }
  reader.reset();
  if (state != kStateHandshake) {
    log_line("ERROR: Protocol state mismatch!");
    return false;
  }
  if (confirmed != session_id) {
    log_line("ERROR: Protocol session id mismatch!");
    return false;
  }
  return true;
}

// The order of the writes is the wire layout: state 2, title, version, protocol 3, then request
// 777.
bool send_update_request(BIO* chain, const std::string& title, const std::string& version) {
  SSLWriter writer(chain);
  write_u16(writer.stream(), kStateRequest);
  write_string(writer.stream(), title);
  write_string(writer.stream(), version);
  write_u16(writer.stream(), kProtocolVersion);
  write_u16(writer.stream(), kRequestUpdateCheck);
  return writer.send();
}

// The text is read only for status 0. State 2 with status 7 returns 7 and leaves text empty, state
// 4 returns 255 whatever the status, and a block too short for both fields returns 250.
int receive_update_reply(BIO* chain, std::string& text) {
  text.clear();
  SSLReader reader(chain);
  if (!reader.wait()) return kUpdateNoReply;
  uint16_t state = 0;
  uint32_t status = 0;
  if (!read_u16(reader.stream(), state) || !read_u32(reader.stream(), status)) {
    reader.reset();
    return kUpdateNoReply;
  }
  if (state != kStateRequest) {
    reader.reset();
    return kUpdateBadReplyState;
  }
  // A text that announces more than the block holds is a cut reply.
  if (status == 0 && !read_string(reader.stream(), text)) {
    text.clear();
    reader.reset();
    return kUpdateNoReply;
  }
  reader.reset();
  return int(status);
}

bool send_goodbye(BIO* chain) {
  SSLWriter writer(chain);
  write_u16(writer.stream(), kStateGoodbye);
  return writer.send();
}

// ---- Client ------------------------------------------------------------------------

GeneralOptimization::GeneralOptimization(UpdateSettings settings, std::string title, std::string version,
                                         ChannelTimeouts timeouts)
    : settings_(std::move(settings)),
      title_(std::move(title)),
      version_(std::move(version)),
      timeouts_(timeouts) {}

GeneralOptimization::~GeneralOptimization() { clear_ssl_variables(); }

int GeneralOptimization::get_updates_from_server(const std::string& title, const std::string& version,
                                                 std::string& text) {
  text.clear();
  // The overload called below catches its own exceptions; this block also covers reading the
  // settings.
  try {
    return get_updates_from_server(read_update_settings(), title, version, ChannelTimeouts(), text);
  } catch (...) {
    text.clear();
    return kUpdateNoSession;
  }
}

int GeneralOptimization::get_updates_from_server(const UpdateSettings& settings, const std::string& title,
                                                 const std::string& version, const ChannelTimeouts& timeouts,
                                                 std::string& text) {
  text.clear();
  try {
    // A local object, so its destructor releases the channel on every way out, exceptions
    // included.
    GeneralOptimization check(settings, title, version, timeouts);
    return check.get_updates(text);
  } catch (...) {
    text.clear();
    return kUpdateNoSession;
  }
}

int GeneralOptimization::get_updates(std::string& text) {
  text.clear();
  if (!connect()) return kUpdateNoSession;
  if (!perform_hand_shaking()) {
    // connect cleans up after its own failures, but the handshake does not, so the channel is
    // dropped here. After a completed handshake it stays held until the destructor or the next
    // SSL_Init.
    clear_ssl_variables();
    return kUpdateNoSession;
  }
  return get_updates_internal(text);
}

bool GeneralOptimization::connect() {
  if (!SSL_Init()) return false;
  // OpenSSL's error queue is per thread and keeps old entries; emptying it stops a leftover from
  // set-up being reported as the connection's failure.
  ERR_clear_error();
  // One deadline for everything from here to the reply, the name lookup and
  // both ports included: a step that eats it leaves nothing for the next.
  // The name is looked up once; the fallback port differs, not the host.
  const ChannelDeadline deadline(timeouts_.total_ms, timeouts_.cancel_fd);
  const std::string target =
      "Error: Could not connect to " + settings_.host + ":" + std::to_string(settings_.port) + " ";
  HostAddresses addresses;
  std::string lookup_error;
  if (!look_up_host(settings_.host, deadline, addresses, lookup_error)) {
    log_line(target + "name lookup: " + lookup_error);
    clear_ssl_variables();
    return false;
  }
  if (session_->connect(settings_.host, addresses, settings_.port, deadline)) return true;
  // The error text must be fetched before the queue is cleared on the next line.
  log_line(target + get_ssl_last_error_string());
  ERR_clear_error();
  // A session that failed once cannot connect again: the fallback port gets
  // a fresh one on the same context, unless the check is already over.
  session_.reset();
  if (!deadline.expired()) {
    session_ = std::make_unique<TLSv1Session>(*context_);
    if (session_->ssl() && session_->connect(settings_.host, addresses, settings_.fallback_port, deadline))
      return true;
  }
  ERR_clear_error();
  clear_ssl_variables();
  return false;
}

bool GeneralOptimization::perform_hand_shaking() {
  if (!session_) return false;
  uint32_t seed = 0;
  if (!receive_server_hello(session_->chain(), seed)) return false;
  session_id_ = derive_session_id(seed);
  // The send's result is not checked; the step is judged by the confirmation that follows.
  send_handshake_answer(session_->chain(), session_id_);
  return receive_confirmation(session_->chain(), session_id_);
}

int GeneralOptimization::get_updates_internal(std::string& text) {
  text.clear();
  if (!session_) return kUpdateNoReply;
  // A failed send shows as a failed read of the reply.
  send_update_request(session_->chain(), title_, version_);
  return receive_update_reply(session_->chain(), text);
}

// Does nothing without a session. The session object stays held afterwards; only
// clear_ssl_variables releases it.
void GeneralOptimization::disconnect() {
  if (!session_) return;
  send_goodbye(session_->chain());
  session_->disconnect();
}

bool GeneralOptimization::SSL_Init() {
  // Starting from empty members lets connect run again on the same object, and makes a null
  // pointer below mean that this run failed to load the item.
  clear_ssl_variables();
  auto fail = [this](const std::string& message) {
    log_line(message);
    clear_ssl_variables();
    return false;
  };
  if (settings_.host.empty()) return fail("Error: No update host is configured.");
  if (!initialize_ssl_library(true)) return fail("Error: Could not initialize OpenSSL library. ");

  context_ = std::make_unique<TLSv1Context>();
  if (context_->handle() == nullptr) return fail("Error: Could not create context. " + get_ssl_last_error_string());

  std::string der;
  if (read_ca_certificate_der(settings_, der)) ca_certificate_ = std::make_unique<X509Certificate>(der);
  // A null pointer means the file could not be read, a null handle that its bytes gave no
  // certificate; both end in the same message.
  if (!ca_certificate_ || ca_certificate_->handle() == nullptr) return fail("Error: Could not load CA certificate.");
  if (!context_->add_ca_certificate(*ca_certificate_)) return fail("Error: Could not add CA certificate.");

  std::vector<unsigned char> key;
  const bool key_read = read_client_key_der(settings_, key);
  // Reuses the buffer that held the CA certificate. The read clears it first, so a failure cannot
  // leave the CA's bytes to pass as the client's.
  const bool certificate_read = read_client_certificate_der(settings_, der);
  if (key_read) {
    private_key_ = std::make_unique<RSAPrivateKey>(key);
    // Freeing the vector would leave the key bytes in memory. OPENSSL_cleanse overwrites them in a
    // way the compiler does not optimise out.
    OPENSSL_cleanse(key.data(), key.size());
  }
  if (!private_key_ || private_key_->handle() == nullptr) return fail("Error: Could not load private key.");
  if (certificate_read) client_certificate_ = std::make_unique<X509Certificate>(der);
  if (!client_certificate_ || client_certificate_->handle() == nullptr)
    return fail("Error: Could not load local certificate.");
  if (!context_->use_certificate(*client_certificate_) || !context_->use_private_key(*private_key_))
    return fail("Error: Could not use local certificate.");
  if (!context_->is_private_key_valid()) return fail("Error: Private key does not certify public key");

  // Created last because an SSL object takes its certificate and key from the context at creation;
  // credentials added to the context later would not reach it.
  session_ = std::make_unique<TLSv1Session>(*context_);
  if (session_->ssl() == nullptr) return fail("Error: Could not create SSL session. " + get_ssl_last_error_string());
  return true;
}

// Releases in reverse order of dependence, the session before the context it was built on.
// Resetting an empty pointer does nothing, so repeated calls are harmless.
void GeneralOptimization::clear_ssl_variables() {
  session_.reset();
  context_.reset();
  client_certificate_.reset();
  private_key_.reset();
  ca_certificate_.reset();
}
