// OpenSSL wrappers and block framing of the update channel.
#include "update/tls_channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

bool initialize_ssl_library(bool load_error_strings) {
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

// ---- Session ------------------------------------------------------------------------

namespace {

// A TCP connection to host:port within timeout_ms, as a blocking socket
// whose reads and writes give up after io_ms; -1 on failure (errno set).
int open_tcp(const std::string& host, uint16_t port, const ChannelTimeouts& timeouts) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    bool connected = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
    if (!connected && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int error = 0;
      socklen_t length = sizeof error;
      connected = poll(&p, 1, timeouts.connect_ms) == 1 &&
                  getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    if (!connected) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) return -1;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  timeval io{timeouts.io_ms / 1000, (timeouts.io_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &io, sizeof io);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &io, sizeof io);
  return fd;
}

bool is_ip_literal(const std::string& host) {
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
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

bool TLSv1Session::connect(const std::string& host, uint16_t port, const ChannelTimeouts& timeouts) {
  if (ssl_ == nullptr || connected_ || host.empty() || host.find('\0') != std::string::npos) {
    ERR_raise_data(ERR_LIB_SSL, ERR_R_PASSED_INVALID_ARGUMENT, "no usable update host");
    return false;
  }
  // The server's certificate must name host: an IP literal as an address,
  // anything else as a DNS name (and sent as the server name).
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
  if (is_ip_literal(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return false;
  } else {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) return false;
    if (SSL_set_tlsext_host_name(ssl_, host.c_str()) != 1) return false;
  }
  const int fd = open_tcp(host, port, timeouts);
  if (fd < 0) {
    ERR_raise_data(ERR_LIB_SYS, errno, "connect to %s:%u", host.c_str(), unsigned(port));
    return false;
  }
  BIO* socket = BIO_new_socket(fd, BIO_CLOSE);
  if (socket == nullptr) {
    close(fd);
    return false;
  }
  BIO_push(chain_, socket);
  connected_ = true;
  errno = 0;
  if (BIO_do_handshake(chain_) <= 0) {
    // A peer that went silent or hung up leaves no TLS error to report.
    // A socket time-out shows as EAGAIN.
    const int error = errno == 0 || errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno;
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
  // one write time-out.
  if (ssl_ && SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);
  BIO* socket = BIO_pop(chain_);
  BIO_free_all(socket);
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
