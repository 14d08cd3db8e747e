// Loopback servers and credentials for the update-check tests: the
// credentials are made once per test binary with the openssl command line;
// servers are `openssl s_server` children and a small TLS server on a
// thread of this process. Everything listens on 127.0.0.1 only.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scratch_folder.h"
#include "update/update_client.h"

namespace update_test {

// The folder of credentials, made on first use and kept for the binary's run.
inline const std::string& credentials() {
  static ScratchFolder folder;
  static const bool made = [] {
    // A client writing to a server that hung up must fail the write, not
    // end the test binary (the interpreter ignores the signal the same way).
    signal(SIGPIPE, SIG_IGN);
    const std::string command = std::string("sh ") + KORVU_SOURCE_DIR +
                                "/tests/support/make_update_credentials.sh '" + folder.path() + "'";
    return std::system(command.c_str()) == 0;
  }();
  static const std::string none;
  return made ? folder.path() : none;
}

inline std::string credential(const std::string& name) { return credentials() + "/" + name; }

// Settings for a loopback server on port with the good client credentials.
inline UpdateSettings loopback_settings(uint16_t port, const std::string& host = "localhost") {
  UpdateSettings s;
  s.host = host;
  s.port = port;
  s.fallback_port = port;
  s.ca_file = credential("ca.der");
  s.certificate_file = credential("client.der");
  s.key_file = credential("client.key.der");
  return s;
}

// A listening socket on 127.0.0.1 with a port the system chose.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { close_now(); }
  uint16_t port() const { return port_; }
  int fd() const { return fd_; }
  void close_now() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A port nobody listens on (refused at once).
inline uint16_t closed_port() {
  Listener l;
  return l.port();
}

// ---- Blocks as a server writes and reads them -----------------------------------

inline std::string u16(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
inline std::string u32(uint32_t v) {
  return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}
inline std::string str(const std::string& s) { return u32(uint32_t(s.size())) + s; }
inline std::string block(const std::string& payload) { return u32(uint32_t(payload.size())) + payload; }

inline std::string hello(uint16_t protocol, uint32_t seed, const std::string& greeting = "update service") {
  return block(str(greeting) + u16(protocol) + u32(seed));
}
inline std::string confirmation(uint32_t seed) { return block(u16(1) + u32(derive_session_id(seed))); }
inline std::string reply(uint32_t status, const std::string& text) {
  return block(u16(2) + u32(status) + (status == 0 ? str(text) : std::string()));
}

// ---- openssl s_server ----------------------------------------------------------------

// An `openssl s_server` child on 127.0.0.1 that sends `to_send` to the first
// client and records what it receives; ended by its pid when destroyed.
class SServer {
 public:
  SServer(const std::vector<std::string>& options, const std::string& to_send) {
    Listener probe;
    port_ = probe.port();
    probe.close_now();
    out_path_ = folder_ / "out";
    int input[2];
    if (pipe(input) != 0) return;
    std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port_),
                                     "-ign_eof", "-CAfile", credential("ca.pem"), "-Verify", "1",
                                     "-verify_return_error"};
    args.insert(args.end(), options.begin(), options.end());
    pid_ = fork();
    if (pid_ == 0) {
      dup2(input[0], 0);
      close(input[1]);
      const int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execvp("openssl", argv.data());
      _exit(127);
    }
    close(input[0]);
    input_ = input[1];
    // Everything goes into the pipe now; the server reads it once a client is in.
    std::size_t sent = 0;
    while (sent < to_send.size()) {
      const ssize_t n = write(input_, to_send.data() + sent, to_send.size() - sent);
      if (n <= 0) break;
      sent += std::size_t(n);
    }
    // Ready once it says so (bounded).
    for (int i = 0; i < 200 && output().find("ACCEPT") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~SServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) close(input_);
  }
  uint16_t port() const { return port_; }
  // Waits (bounded) until the server has printed bytes, and answers whether
  // it did: it prints what it receives as it arrives.
  bool received(const std::string& bytes) const {
    for (int i = 0; i < 100; ++i) {
      if (output().find(bytes) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // What the server printed, including the bytes it received.
  std::string output() const {
    std::ifstream in(out_path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  ScratchFolder folder_;
  std::string out_path_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  int input_ = -1;
};

// ---- In-process TLS server ------------------------------------------------------------

// Accepts one client on a thread and runs script on the TLS connection
// (nullptr when the handshake failed). The thread is joined on destruction.
class TlsServer {
 public:
  using Script = std::function<void(SSL*)>;

  explicit TlsServer(Script script, const std::string& certificate = "server") {
    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(context_, credential(certificate + ".pem").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(context_, credential(certificate + ".key").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_load_verify_locations(context_, credential("ca.pem").c_str(), nullptr);
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    thread_ = std::thread([this, script] {
      const int fd = accept(listener_.fd(), nullptr, nullptr);
      if (fd < 0) return;
      timeval limit{20, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      SSL* ssl = SSL_new(context_);
      SSL_set_fd(ssl, fd);
      const bool ok = SSL_accept(ssl) == 1;
      script(ok ? ssl : nullptr);
      if (ok) SSL_shutdown(ssl);
      SSL_free(ssl);
      close(fd);
    });
  }
  ~TlsServer() {
    // A script that waits for a client that never came ends with the listener.
    shutdown(listener_.fd(), SHUT_RDWR);
    thread_.join();
    SSL_CTX_free(context_);
  }
  uint16_t port() const { return listener_.port(); }

 private:
  Listener listener_;
  SSL_CTX* context_ = nullptr;
  std::thread thread_;
};

// Accepts one client on a thread and runs script on the plain TCP
// connection. The thread is joined on destruction.
class TcpServer {
 public:
  using Script = std::function<void(int fd)>;

  explicit TcpServer(Script script) {
    thread_ = std::thread([this, script] {
      const int fd = accept(listener_.fd(), nullptr, nullptr);
      if (fd < 0) return;
      script(fd);
      close(fd);
    });
  }
  ~TcpServer() {
    shutdown(listener_.fd(), SHUT_RDWR);
    thread_.join();
  }
  uint16_t port() const { return listener_.port(); }

 private:
  Listener listener_;
  std::thread thread_;
};

// Sends bytes one at a time, one every interval, until they are all gone or
// the client has gone away: a peer that is never silent long enough for a
// time-out per read to fire.
template <class SendOne>
void trickle(SendOne&& send_one, const std::string& bytes, std::chrono::milliseconds interval) {
  for (const char byte : bytes) {
    if (!send_one(byte)) return;
    std::this_thread::sleep_for(interval);
  }
}

inline bool send_bytes(SSL* ssl, const std::string& bytes) {
  return ssl && (bytes.empty() || SSL_write(ssl, bytes.data(), int(bytes.size())) == int(bytes.size()));
}

// Reads one block's payload; empty with ok false when the client went away.
inline std::string receive_block(SSL* ssl, bool* ok = nullptr) {
  auto read_exactly = [ssl](std::size_t n, std::string& out) {
    out.resize(n);
    std::size_t got = 0;
    while (got < n) {
      const int r = SSL_read(ssl, &out[got], int(n - got));
      if (r <= 0) return false;
      got += std::size_t(r);
    }
    return true;
  };
  std::string prefix, payload;
  bool good = ssl && read_exactly(4, prefix);
  if (good) {
    const uint32_t n = uint32_t(uint8_t(prefix[0])) | uint32_t(uint8_t(prefix[1])) << 8 |
                       uint32_t(uint8_t(prefix[2])) << 16 | uint32_t(uint8_t(prefix[3])) << 24;
    good = n <= (1u << 20) && read_exactly(n, payload);
  }
  if (ok) *ok = good;
  return good ? payload : std::string();
}

// Captures the standard log stream (the standard error) around a call.
template <class F>
std::string logged(F&& f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

}  // namespace update_test
