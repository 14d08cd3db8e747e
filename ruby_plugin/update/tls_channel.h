// The update check's channel: small owning wrappers over the OpenSSL objects
// (client context, connected session, certificate, private key), and the
// length-prefixed binary blocks both sides exchange over one connection.
//
// A block is a little-endian u32 payload length, then the payload. Inside a
// payload, u16 and u32 are little-endian and a string is a u32 count and its
// bytes. Everything runs on the caller's thread, apart from the resolver
// (name_lookup.h); a session's waits (name lookup, connection, TLS, reads
// and writes) all end at one deadline, or at once when the caller's cancel
// descriptor turns readable, so a thread without the interpreter lock can be
// told to give up.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

// Announced lengths above this end the exchange: no block or string of the
// protocol comes near it, and a larger one would make the client hold
// whatever a hostile peer announces.
constexpr uint32_t kMaxBlockLength = 1u << 20;

// Starts OpenSSL, which registers its exit-time cleanup as it first starts,
// and puts the guard of the end of the process (fork_guard.h) after it;
// idempotent, and it never waits on a file. An end of the process that
// begins between the two runs the cleanup with no guard ahead of it, so the
// first call must come from a thread the end cannot overtake (the Ruby
// adapter calls it holding the interpreter lock, before a check's thread
// starts). False when OpenSSL does not start.
bool start_openssl_guarded_at_exit();

// Starts the library as above (idempotent) and, when asked, loads its error
// texts; this reads OpenSSL's configuration.
bool initialize_ssl_library(bool load_error_strings);

// The text of the oldest queued OpenSSL error, which leaves the queue; empty
// when none is queued.
std::string get_ssl_last_error_string();

// A client context: TLS 1.2 or later, the peer's certificate verified
// against the CA certificates added here and nothing else.
class TLSv1Context {
 public:
  TLSv1Context();
  ~TLSv1Context();
  TLSv1Context(const TLSv1Context&) = delete;
  TLSv1Context& operator=(const TLSv1Context&) = delete;

  SSL_CTX* handle() const { return context_; }  // nullptr when creation failed

  bool add_ca_certificate(const class X509Certificate& certificate);
  bool use_certificate(const class X509Certificate& certificate);
  bool use_private_key(const class RSAPrivateKey& key);
  // True when the key in use belongs to the certificate in use.
  bool is_private_key_valid();
  void set_verify_depth(int depth);

 private:
  SSL_CTX* context_ = nullptr;
};

// One parsed DER certificate; null handle when the bytes do not parse.
class X509Certificate {
 public:
  explicit X509Certificate(const std::string& der);
  ~X509Certificate();
  X509Certificate(const X509Certificate&) = delete;
  X509Certificate& operator=(const X509Certificate&) = delete;
  X509* handle() const { return certificate_; }

 private:
  X509* certificate_ = nullptr;
};

// One parsed DER RSA private key; null handle when the bytes do not parse.
class RSAPrivateKey {
 public:
  explicit RSAPrivateKey(const std::vector<unsigned char>& der);
  ~RSAPrivateKey();
  RSAPrivateKey(const RSAPrivateKey&) = delete;
  RSAPrivateKey& operator=(const RSAPrivateKey&) = delete;
  EVP_PKEY* handle() const { return key_; }

 private:
  EVP_PKEY* key_ = nullptr;
};

// How long one whole update check may take: the connection on either port,
// the TLS handshake, the request and the reply together. A service that
// answers at all answers well within it; anything slower is treated as gone.
constexpr int kUpdateCheckDeadlineMs = 30000;

// Limits of one check's waits.
struct ChannelTimeouts {
  int total_ms = kUpdateCheckDeadlineMs;
  // A descriptor that turns readable when the caller wants the check ended
  // (an eventfd or a pipe's read end, never read here); -1 for none.
  int cancel_fd = -1;
};

// The moment a check gives up, with the descriptor that ends it early.
class ChannelDeadline {
 public:
  // total_ms from now; a negative total has already passed.
  ChannelDeadline(int total_ms, int cancel_fd);
  // Blocks until fd is ready for events (poll flags; an error or hang-up
  // counts as ready, so the next call reports it). False with errno
  // ETIMEDOUT once the deadline has passed, ECANCELED once the cancel
  // descriptor is readable (checked first, so a cancel always wins).
  bool wait(int fd, short events) const;
  // The same answer without waiting for a descriptor.
  bool expired() const;

 private:
  std::chrono::steady_clock::time_point at_;
  int cancel_fd_ = -1;
};

class HostAddresses;

// One TLS connection: an SSL filter BIO (the chain) over a non-blocking TCP
// socket whose every wait goes through the session's deadline.
class TLSv1Session {
 public:
  explicit TLSv1Session(TLSv1Context& context);
  ~TLSv1Session();
  TLSv1Session(const TLSv1Session&) = delete;
  TLSv1Session& operator=(const TLSv1Session&) = delete;

  SSL* ssl() const { return ssl_; }  // nullptr when creation failed
  BIO* chain() const { return chain_; }

  // Opens a TCP connection to port at the first of host's addresses (from
  // look_up_host) that answers, and runs the TLS handshake with the server
  // name sent and the server's certificate checked against host (through
  // its subjectAltName only). True only when the handshake completed, the
  // certificate verified and one was presented. An empty host is refused. A
  // session connects at most once; everything it does until it is
  // destroyed, reads and writes of the chain included, ends at the deadline.
  bool connect(const std::string& host, const HostAddresses& addresses, uint16_t port,
               const ChannelDeadline& deadline);
  // Shuts the TLS session down (within the deadline) and closes the connection.
  void disconnect();
  // One-line description of the negotiated cipher.
  std::string get_current_cipher() const;
  void set_connect_state();

  // What a socket under the chain needs; public only for the BIO's callbacks.
  struct Socket {
    int fd = -1;
    ChannelDeadline deadline{0, -1};
    int error = 0;  // errno of the wait or call that failed, 0 while none has
  };

 private:
  BIO* chain_ = nullptr;  // owns the SSL filter and, once connected, the socket BIO below it
  SSL* ssl_ = nullptr;
  Socket socket_;
  bool connected_ = false;
};

// The reader's store of received payload bytes.
class BinaryStringStream : public std::stringstream {
 public:
  BinaryStringStream()
      : std::stringstream(std::ios_base::in | std::ios_base::out | std::ios_base::binary) {}
};

// A block under construction: a u32 placeholder for the length, then fields.
class OutBinaryStringStream : public std::ostringstream {
 public:
  OutBinaryStringStream() : std::ostringstream(std::ios_base::out | std::ios_base::binary) {}
};

// Field encodings.
void write_u16(std::ostream& out, uint16_t value);
void write_u32(std::ostream& out, uint32_t value);
void write_string(std::ostream& out, const std::string& text);
// Reads set the stream's fail state when the bytes run out. A string's count
// of 0 or 0xFFFFFFFF reads as empty and consumes only the count; a count
// above the bytes left (or kMaxBlockLength) fails without reserving memory.
bool read_u16(std::istream& in, uint16_t& value);
bool read_u32(std::istream& in, uint32_t& value);
bool read_string(std::istream& in, std::string& text);

// Builds one block and sends it whole.
class SSLWriter {
 public:
  explicit SSLWriter(BIO* chain);
  std::ostream& stream() { return stream_; }
  // Writes the length over the placeholder and sends every byte, completing
  // partial writes; false when the chain refused or timed out.
  bool send();

 private:
  BIO* chain_;
  OutBinaryStringStream stream_;
};

// Collects one block. ready() is called until it answers true or failed()
// is set; each call reads what is missing of the prefix or payload, never
// past the block, so a following block stays in the chain.
class SSLReader {
 public:
  explicit SSLReader(BIO* chain) : chain_(chain) {}
  bool ready();
  bool failed() const { return failed_; }
  uint32_t announced_length() const { return length_; }
  BinaryStringStream& stream() { return stream_; }
  void reset();
  // Calls ready() until the block is complete; false when the reader failed.
  bool wait();

 private:
  BIO* chain_;
  BinaryStringStream stream_;
  unsigned char buffer_[4096];
  uint32_t length_ = 0;
  uint32_t received_ = 0;
  bool failed_ = false;
  unsigned prefix_bytes_ = 0;  // of the length prefix, kept in buffer_
};
