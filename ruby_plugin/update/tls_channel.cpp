// OpenSSL wrappers and block framing of the update channel.
#include "update/tls_channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "update/fork_guard.h"
#include "update/name_lookup.h"

bool start_openssl_guarded_at_exit() {
  // Loading only the error texts registers OpenSSL's exit-time cleanup (on
  // the first start, here or in the host) and reads no configuration, so
  // this never waits on a file; the configuration is read by the next step
  // of a check, inside a guarded section, with the guard already in place.
  if (OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) return false;
  guard_openssl_at_exit();
  return true;
}

bool initialize_ssl_library(bool load_error_strings) {
  if (!start_openssl_guarded_at_exit()) return false;
  uint64_t options = 0;
  if (load_error_strings) options |= OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS;
  return OPENSSL_init_ssl(options, nullptr) == 1;
}

std::string get_ssl_last_error_string() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return std::string();
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// ---- Context, certificate, key ------------------------------------------------

TLSv1Context::TLSv1Context() {
  context_ = SSL_CTX_new(TLS_client_method());
  if (context_ == nullptr) return;
  // Older versions are refused outright; the store starts empty and only the
  // configured CA is ever added, so no system-wide authority is trusted.
  SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
  SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
}

TLSv1Context::~TLSv1Context() { SSL_CTX_free(context_); }

bool TLSv1Context::add_ca_certificate(const X509Certificate& certificate) {
  return context_ && certificate.handle() &&
         X509_STORE_add_cert(SSL_CTX_get_cert_store(context_), certificate.handle()) == 1;
}

bool TLSv1Context::use_certificate(const X509Certificate& certificate) {
  return context_ && certificate.handle() && SSL_CTX_use_certificate(context_, certificate.handle()) != 0;
}

bool TLSv1Context::use_private_key(const RSAPrivateKey& key) {
  return context_ && key.handle() && SSL_CTX_use_PrivateKey(context_, key.handle()) != 0;
}

bool TLSv1Context::is_private_key_valid() {
  return context_ && SSL_CTX_check_private_key(context_) == 1;
}

void TLSv1Context::set_verify_depth(int depth) {
  if (context_) SSL_CTX_set_verify_depth(context_, depth);
}

X509Certificate::X509Certificate(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  if (der.empty() || der.size() > kMaxBlockLength) return;
  certificate_ = d2i_X509(nullptr, &p, long(der.size()));
}

X509Certificate::~X509Certificate() { X509_free(certificate_); }

RSAPrivateKey::RSAPrivateKey(const std::vector<unsigned char>& der) {
  const unsigned char* p = der.data();
  if (der.empty() || der.size() > kMaxBlockLength) return;
  key_ = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, long(der.size()));
}

RSAPrivateKey::~RSAPrivateKey() { EVP_PKEY_free(key_); }

// ---- Deadline ---------------------------------------------------------------------------

ChannelDeadline::ChannelDeadline(int total_ms, int cancel_fd)
    : at_(std::chrono::steady_clock::now() + std::chrono::milliseconds(total_ms)), cancel_fd_(cancel_fd) {}

bool ChannelDeadline::expired() const {
  pollfd cancel{cancel_fd_, POLLIN, 0};
  if (cancel_fd_ >= 0 && poll(&cancel, 1, 0) == 1) {
    errno = ECANCELED;
    return true;
  }
  if (std::chrono::steady_clock::now() >= at_) {
    errno = ETIMEDOUT;
    return true;
  }
  return false;
}

bool ChannelDeadline::wait(int fd, short events) const {
  for (;;) {
    if (expired()) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(at_ - std::chrono::steady_clock::now()).count();
    pollfd p[2] = {{fd, events, 0}, {cancel_fd_, POLLIN, 0}};
    int ready = 0;
    {
      // A thread that only waits holds nothing of OpenSSL's: a fork may go ahead.
      const OpenSslPause pause;
      ready = poll(p, cancel_fd_ >= 0 ? 2 : 1, int(std::clamp<long long>(left, 1, 60000)));
    }
    if (ready < 0 && errno != EINTR) return false;
    // A cancel that came with the descriptor still wins: the loop's first
    // step reports it.
    if (ready > 0 && p[0].revents != 0 && (cancel_fd_ < 0 || p[1].revents == 0)) return true;
  }
}

// ---- Session ------------------------------------------------------------------------

namespace {

// A TCP connection to port at one of addresses as a non-blocking socket, or
// -1 with errno set. Every address is tried in turn within the deadline.
int open_tcp(const HostAddresses& addresses, uint16_t port, const ChannelDeadline& deadline) {
  int fd = -1;
  int error = ECONNREFUSED;
  for (const addrinfo* a = addresses.list(); a != nullptr && fd < 0; a = a->ai_next) {
    if (deadline.expired()) {
      error = errno;
      break;
    }
    sockaddr_storage address{};
    if (a->ai_addrlen > sizeof address) continue;
    std::memcpy(&address, a->ai_addr, a->ai_addrlen);
    if (address.ss_family == AF_INET) {
      reinterpret_cast<sockaddr_in&>(address).sin_port = htons(port);
    } else if (address.ss_family == AF_INET6) {
      reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(port);
    } else {
      continue;
    }
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), a->ai_addrlen) == 0;
    if (!connected && errno == EINPROGRESS && deadline.wait(fd, POLLOUT)) {
      int result = 0;
      socklen_t length = sizeof result;
      connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length) == 0 && result == 0;
      errno = result;
    }
    if (!connected) {
      error = errno;
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) errno = error;
  return fd;
}

bool is_ip_literal(const std::string& host) {
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// The bottom of a session's chain: a socket BIO of our own whose reads and
// writes wait through the session's deadline instead of blocking in the
// kernel, so the TLS layer above sees a plain blocking transport that fails
// once the check must end.
using Socket = TLSv1Session::Socket;

int socket_read(BIO* bio, char* out, int size) {
  auto* s = static_cast<Socket*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  // The deadline is checked before every call too: a peer that always has
  // bytes ready (a flood of empty TLS records) never makes us wait.
  while (!s->deadline.expired()) {
    const ssize_t n = recv(s->fd, out, std::size_t(size), 0);
    if (n >= 0) return int(n);  // 0: the peer closed
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) break;
    if (errno != EINTR && !s->deadline.wait(s->fd, POLLIN)) break;
  }
  s->error = errno;
  return -1;
}

int socket_write(BIO* bio, const char* in, int size) {
  auto* s = static_cast<Socket*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  while (!s->deadline.expired()) {
    // MSG_NOSIGNAL: a peer that hung up fails the write instead of
    // raising SIGPIPE in the host.
    const ssize_t n = send(s->fd, in, std::size_t(size), MSG_NOSIGNAL);
    if (n >= 0) return int(n);
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) break;
    if (errno != EINTR && !s->deadline.wait(s->fd, POLLOUT)) break;
  }
  s->error = errno;
  return -1;
}

long socket_control(BIO*, int command, long, void*) {
  // Writes go straight to the kernel, so there is never anything to flush
  // or pending; every other request is not supported.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int socket_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* socket_method() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "update check socket");
    if (m == nullptr) return m;
    BIO_meth_set_read(m, socket_read);
    BIO_meth_set_write(m, socket_write);
    BIO_meth_set_ctrl(m, socket_control);
    BIO_meth_set_create(m, socket_create);
    return m;
  }();
  return method;
}

}  // namespace

TLSv1Session::TLSv1Session(TLSv1Context& context) {
  if (context.handle() == nullptr) return;
  chain_ = BIO_new_ssl(context.handle(), 1);
  if (chain_ == nullptr) return;
  BIO_get_ssl(chain_, &ssl_);
  if (ssl_) SSL_set_mode(ssl_, SSL_MODE_AUTO_RETRY);
}

TLSv1Session::~TLSv1Session() {
  disconnect();
  BIO_free_all(chain_);
}

bool TLSv1Session::connect(const std::string& host, const HostAddresses& addresses, uint16_t port,
                           const ChannelDeadline& deadline) {
  if (ssl_ == nullptr || connected_ || host.empty() || host.find('\0') != std::string::npos) {
    ERR_raise_data(ERR_LIB_SSL, ERR_R_PASSED_INVALID_ARGUMENT, "no usable update host");
    return false;
  }
  // The server's certificate must name host: an IP literal as an address,
  // anything else as a DNS name (and sent as the server name). Names are
  // looked for in the subjectAltName only: a certificate whose common name
  // happens to read like the host proves nothing about it.
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  if (is_ip_literal(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return false;
  } else {
    if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) return false;
    if (SSL_set_tlsext_host_name(ssl_, host.c_str()) != 1) return false;
  }
  socket_.deadline = deadline;
  socket_.error = 0;
  socket_.fd = open_tcp(addresses, port, deadline);
  if (socket_.fd < 0) {
    ERR_raise_data(ERR_LIB_SYS, errno, "connect to %s:%u", host.c_str(), unsigned(port));
    return false;
  }
  BIO* socket = socket_method() ? BIO_new(socket_method()) : nullptr;
  if (socket == nullptr) {
    close(socket_.fd);
    socket_.fd = -1;
    return false;
  }
  BIO_set_data(socket, &socket_);
  BIO_push(chain_, socket);
  connected_ = true;
  errno = 0;
  if (BIO_do_handshake(chain_) <= 0) {
    // A peer that went silent or hung up leaves no TLS error to report.
    const int error = socket_.error != 0 ? socket_.error : errno == 0 ? ETIMEDOUT : errno;
    if (ERR_peek_error() == 0) ERR_raise_data(ERR_LIB_SYS, error, "TLS handshake");
    return false;
  }
  X509* peer = SSL_get1_peer_certificate(ssl_);
  const bool verified = peer != nullptr && SSL_get_verify_result(ssl_) == X509_V_OK;
  X509_free(peer);
  return verified;
}

void TLSv1Session::disconnect() {
  if (!connected_) return;
  // Tell the peer we are done; a peer that no longer listens costs at most
  // what is left of the deadline, nothing once the check was cancelled.
  if (ssl_ && SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);
  BIO* socket = BIO_pop(chain_);
  BIO_free_all(socket);
  close(socket_.fd);
  socket_.fd = -1;
  connected_ = false;
}

std::string TLSv1Session::get_current_cipher() const {
  char text[256] = {0};
  if (ssl_ == nullptr) return std::string();
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_);
  if (cipher == nullptr) return std::string();
  SSL_CIPHER_description(cipher, text, sizeof text);
  return text;
}

void TLSv1Session::set_connect_state() {
  if (ssl_) SSL_set_connect_state(ssl_);
}

// ---- Fields -------------------------------------------------------------------------

void write_u16(std::ostream& out, uint16_t value) {
  const char bytes[2] = {char(value & 0xFF), char(value >> 8)};
  out.write(bytes, 2);
}

void write_u32(std::ostream& out, uint32_t value) {
  const char bytes[4] = {char(value & 0xFF), char((value >> 8) & 0xFF), char((value >> 16) & 0xFF),
                         char(value >> 24)};
  out.write(bytes, 4);
}

void write_string(std::ostream& out, const std::string& text) {
  write_u32(out, uint32_t(text.size()));
  if (!text.empty()) out.write(text.data(), std::streamsize(text.size()));
}

bool read_u16(std::istream& in, uint16_t& value) {
  unsigned char bytes[2];
  if (!in.read(reinterpret_cast<char*>(bytes), 2)) return false;
  value = uint16_t(bytes[0] | (bytes[1] << 8));
  return true;
}

bool read_u32(std::istream& in, uint32_t& value) {
  unsigned char bytes[4];
  if (!in.read(reinterpret_cast<char*>(bytes), 4)) return false;
  value = uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
  return true;
}

bool read_string(std::istream& in, std::string& text) {
  text.clear();
  uint32_t count = 0;
  if (!read_u32(in, count)) return false;
  if (count == 0 || count == 0xFFFFFFFFu) return true;
  // What is left of the block bounds the count before any memory is taken.
  const std::istream::pos_type here = in.tellg();
  in.seekg(0, std::ios_base::end);
  const std::istream::pos_type end = in.tellg();
  in.seekg(here);
  if (here < 0 || end < here || count > kMaxBlockLength || std::streamoff(count) > end - here) {
    in.setstate(std::ios_base::failbit);
    return false;
  }
  text.resize(count);
  return bool(in.read(&text[0], std::streamsize(count)));
}

// ---- Blocks ---------------------------------------------------------------------------

SSLWriter::SSLWriter(BIO* chain) : chain_(chain) { write_u32(stream_, 0); }

bool SSLWriter::send() {
  std::string block = stream_.str();
  if (chain_ == nullptr || block.size() < 4 || block.size() - 4 > kMaxBlockLength) return false;
  const uint32_t length = uint32_t(block.size() - 4);
  for (int i = 0; i < 4; ++i) block[std::size_t(i)] = char((length >> (8 * i)) & 0xFF);
  std::size_t sent = 0;
  while (sent < block.size()) {
    const int n = BIO_write(chain_, block.data() + sent, int(block.size() - sent));
    if (n <= 0) return false;
    sent += std::size_t(n);
  }
  return BIO_flush(chain_) > 0;
}

bool SSLReader::ready() {
  if (chain_ == nullptr) failed_ = true;
  if (failed_) return false;
  if (prefix_bytes_ < 4) {
    const int n = BIO_read(chain_, buffer_ + prefix_bytes_, int(4 - prefix_bytes_));
    if (n <= 0) {
      failed_ = true;
      return false;
    }
    prefix_bytes_ += unsigned(n);
    if (prefix_bytes_ < 4) return false;
    length_ = uint32_t(buffer_[0]) | (uint32_t(buffer_[1]) << 8) | (uint32_t(buffer_[2]) << 16) |
              (uint32_t(buffer_[3]) << 24);
    if (length_ > kMaxBlockLength) {
      failed_ = true;
      return false;
    }
    if (length_ == 0) return true;
  }
  if (received_ == length_) return true;
  const uint32_t wanted = std::min<uint32_t>(length_ - received_, sizeof buffer_);
  const int n = BIO_read(chain_, buffer_, int(wanted));
  if (n <= 0) {
    failed_ = true;
    return false;
  }
  stream_.write(reinterpret_cast<const char*>(buffer_), n);
  received_ += uint32_t(n);
  return received_ == length_;
}

bool SSLReader::wait() {
  while (!ready()) {
    if (failed_) return false;
  }
  return true;
}

void SSLReader::reset() {
  length_ = 0;
  received_ = 0;
  prefix_bytes_ = 0;
  failed_ = false;
  stream_.str(std::string());
  stream_.clear();
}
