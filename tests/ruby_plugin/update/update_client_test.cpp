#include "update/update_client.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <sstream>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <thread>

#include "host/preferences.h"
#include "silent_name_server.h"
#include "update_test_support.h"

namespace {

using namespace update_test;

constexpr uint32_t kSeed = 0x5EED1234;

// A check against a loopback server with a short deadline.
int check(const UpdateSettings& settings, std::string& text, const std::string& title = "T") {
  ChannelTimeouts timeouts;
  timeouts.total_ms = 5000;
  GeneralOptimization client(settings, title, "1.37", timeouts);
  return client.get_updates(text);
}

class UpdateClient : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(credentials().empty()) << "openssl could not make the credentials"; }
};

// ---- Bytes on the wire ---------------------------------------------------------------

struct MemoryChain {
  MemoryChain() : bio(BIO_new(BIO_s_mem())) { BIO_set_mem_eof_return(bio, 0); }
  ~MemoryChain() { BIO_free(bio); }
  std::string taken() {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return std::string(data, std::size_t(n));
  }
  BIO* bio;
};

TEST(UpdateProtocol, MessagesTravelAsTheseBytes) {
  MemoryChain answer, request, goodbye;
  ASSERT_TRUE(send_handshake_answer(answer.bio, 0xA1B2C3D4));
  EXPECT_EQ(answer.taken(), std::string("\x0C\0\0\0\x01\0\x03\0\0\0\0\0\xD4\xC3\xB2\xA1", 16));
  ASSERT_TRUE(send_update_request(request.bio, "T", "1.37"));
  EXPECT_EQ(request.taken(),
            std::string("\x13\0\0\0\x02\0\x01\0\0\0T\x04\0\0\0" "1.37\x03\0\x09\x03", 23));
  ASSERT_TRUE(send_goodbye(goodbye.bio));
  EXPECT_EQ(goodbye.taken(), std::string("\x02\0\0\0\x04\0", 6));
}

TEST(UpdateProtocol, SessionIdDependsOnTheSeed) {
  // The service derives the same id: a change here breaks every check.
  EXPECT_EQ(derive_session_id(kSeed), 0xD8BA99DAu);
  EXPECT_EQ(derive_session_id(kSeed), derive_session_id(kSeed));
  EXPECT_NE(derive_session_id(kSeed), derive_session_id(kSeed + 1));
  EXPECT_NE(derive_session_id(0), derive_session_id(1));
}

// The reply's forms, parsed as they arrive from the channel.
TEST(UpdateProtocol, RepliesGiveTheirResults) {
  struct Case {
    std::string bytes;
    int result;
    std::string text;
  } cases[] = {
      {reply(0, "new version"), 0, "new version"},
      {reply(0, ""), 0, ""},
      {block(u16(2) + u32(0) + u32(0xFFFFFFFFu)), 0, ""},
      {block(u16(3) + u32(0) + str("x")), 255, ""},
      {block(u16(2) + u32(7) + str("ignored")), 7, ""},
      {reply(12, ""), 12, ""},
      {block(u16(2) + u16(0)), 250, ""},                   // a 4-byte reply
      {block(u16(2) + u32(0) + u32(50) + "short"), 250, ""},  // text count past the block
      {"", 250, ""},                                        // closed before the reply
      {u32(2u << 20), 250, ""},                             // a block over the cap
  };
  for (const auto& c : cases) {
    MemoryChain chain;
    BIO_write(chain.bio, c.bytes.data(), int(c.bytes.size()));
    std::string text = "stale";
    EXPECT_EQ(receive_update_reply(chain.bio, text), c.result) << c.bytes.size();
    EXPECT_EQ(text, c.text);
  }
}

// ---- Loopback with openssl s_server ----------------------------------------------------

TEST_F(UpdateClient, ServedTextArrivesInFragments) {
  const std::string information(10000, '5');
  SServer server({"-cert", credential("server.pem"), "-key", credential("server.key"), "-max_send_frag", "512"},
                 hello(3, kSeed) + confirmation(kSeed) + reply(0, information));
  std::string text;
  EXPECT_EQ(check(loopback_settings(server.port()), text), 0);
  EXPECT_EQ(text, information);
  // The server saw the handshake answer and the request as the client built them.
  EXPECT_TRUE(server.received(std::string("\x0C\0\0\0\x01\0\x03\0\0\0\0\0", 12) + u32(derive_session_id(kSeed))));
  EXPECT_TRUE(server.received(std::string("\x13\0\0\0\x02\0\x01\0\0\0T", 11)));
}

TEST_F(UpdateClient, UntrustedServersAndClientsGetNoSession) {
  const std::string served = hello(3, kSeed) + confirmation(kSeed) + reply(0, "secret");
  struct Case {
    const char* what;
    std::vector<std::string> server_options;
    std::string client_certificate, client_key;
  } cases[] = {
      {"server signed by another CA",
       {"-cert", credential("rogue_server.pem"), "-key", credential("rogue_server.key")}, "client", "client"},
      {"server certificate for another host",
       {"-cert", credential("wrong_host.pem"), "-key", credential("wrong_host.key")}, "client", "client"},
      {"server named in its common name only, without a subjectAltName",
       {"-cert", credential("cn_only.pem"), "-key", credential("cn_only.key")}, "client", "client"},
      {"server speaking TLS 1.0 only",
       {"-cert", credential("server.pem"), "-key", credential("server.key"), "-tls1", "-cipher",
        "DEFAULT:@SECLEVEL=0"},
       "client", "client"},
      {"client signed by another CA", {"-cert", credential("server.pem"), "-key", credential("server.key")},
       "rogue_client", "rogue_client"},
  };
  for (const auto& c : cases) {
    SServer server(c.server_options, served);
    UpdateSettings settings = loopback_settings(server.port());
    settings.certificate_file = credential(c.client_certificate + ".der");
    settings.key_file = credential(c.client_key + ".key.der");
    std::string text;
    EXPECT_EQ(check(settings, text), kUpdateNoSession) << c.what;
    EXPECT_EQ(text, "") << c.what;
  }
}

TEST_F(UpdateClient, FallbackPortIsTriedWithAFreshSession) {
  SServer server({"-cert", credential("server.pem"), "-key", credential("server.key")},
                 hello(3, kSeed) + confirmation(kSeed) + reply(0, "via fallback"));
  UpdateSettings settings = loopback_settings(closed_port());
  settings.fallback_port = server.port();
  std::string text;
  int result = -1;
  const std::string log = logged([&] { result = check(settings, text); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(text, "via fallback");
  const std::string line = "Error: Could not connect to localhost:" + std::to_string(settings.port) + " ";
  EXPECT_EQ(log.find(line), 0u) << log;
  EXPECT_EQ(log.find("Error: Could not connect", 1), std::string::npos) << log;
}

TEST_F(UpdateClient, BothPortsRefusedLogsOneLine) {
  UpdateSettings settings = loopback_settings(closed_port());
  settings.fallback_port = closed_port();
  std::string text;
  int result = -1;
  const std::string log = logged([&] { result = check(settings, text); });
  EXPECT_EQ(result, kUpdateNoSession);
  EXPECT_EQ(log.find("Error: Could not connect to localhost:" + std::to_string(settings.port)), 0u) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

// ---- Protocol errors from a scripted server ---------------------------------------------

struct ScriptCase {
  const char* what;
  TlsServer::Script script;
  int result;
  const char* message;  // expected in the log, or empty
};

void run_scripted(const ScriptCase& c) {
  TlsServer server(c.script);
  std::string text = "stale";
  int result = -1;
  const std::string log = logged([&] { result = check(loopback_settings(server.port()), text); });
  EXPECT_EQ(result, c.result) << c.what;
  EXPECT_EQ(text, "") << c.what;
  if (c.message[0]) {
    EXPECT_NE(log.find(c.message), std::string::npos) << c.what << ": " << log;
  }
}

// The client's answer to the hello, then the server's confirmation.
TlsServer::Script after_answer(const std::string& confirmation_bytes, const std::string& then = "") {
  return [=](SSL* ssl) {
    send_bytes(ssl, hello(3, kSeed));
    receive_block(ssl);
    send_bytes(ssl, confirmation_bytes);
    receive_block(ssl);
    send_bytes(ssl, then);
  };
}

TEST_F(UpdateClient, HandshakeErrorsGiveNoSession) {
  bool answered = false;
  const ScriptCase cases[] = {
      {"old protocol",
       [&](SSL* ssl) {
         send_bytes(ssl, hello(2, kSeed));
         bool ok = false;
         receive_block(ssl, &ok);
         answered = ok;
       },
       kUpdateNoSession, "ERROR: Client-server protocol mismatch!"},
      {"short hello", [](SSL* ssl) { send_bytes(ssl, block(str("hi") + u16(3))); }, kUpdateNoSession,
       "ERROR: Unreliable connection. Read error!"},
      {"greeting longer than its block", [](SSL* ssl) { send_bytes(ssl, block(u32(1000) + "x")); },
       kUpdateNoSession, "ERROR: Unreliable connection. Read error!"},
      {"confirmation of 7 bytes", after_answer(block(u16(1) + u32(derive_session_id(kSeed)) + "x")),
       kUpdateNoSession, "ERROR: Protocol block size mismatch!"},
      {"confirmation state 2", after_answer(block(u16(2) + u32(derive_session_id(kSeed)))), kUpdateNoSession,
       "ERROR: Protocol state mismatch!"},
      {"wrong session id", after_answer(block(u16(1) + u32(derive_session_id(kSeed) + 1))), kUpdateNoSession,
       "ERROR: Protocol session id mismatch!"},
      {"closed before the hello", [](SSL*) {}, kUpdateNoSession, ""},
  };
  for (const auto& c : cases) run_scripted(c);
  EXPECT_FALSE(answered) << "nothing may follow an old protocol's hello";
}

TEST_F(UpdateClient, ReplyErrorsGiveTheirResults) {
  const std::string confirmed = confirmation(kSeed);
  const ScriptCase cases[] = {
      {"state 3", after_answer(confirmed, block(u16(3) + u32(0) + str("x"))), kUpdateBadReplyState, ""},
      {"status 7", after_answer(confirmed, block(u16(2) + u32(7) + str("x"))), 7, ""},
      {"4-byte reply", after_answer(confirmed, block(u16(2) + u16(0))), kUpdateNoReply, ""},
      {"closed after the confirmation", after_answer(confirmed), kUpdateNoReply, ""},
      {"announced text over the cap", after_answer(confirmed, block(u16(2) + u32(0) + u32(2u << 20))),
       kUpdateNoReply, ""},
  };
  for (const auto& c : cases) run_scripted(c);
}

TEST_F(UpdateClient, VersionFourHelloIsAnsweredWithThree) {
  std::string answer;
  TlsServer server([&](SSL* ssl) {
    send_bytes(ssl, hello(4, kSeed));
    answer = receive_block(ssl);
    send_bytes(ssl, confirmation(kSeed));
    receive_block(ssl);
    send_bytes(ssl, reply(0, "ok"));
  });
  std::string text;
  EXPECT_EQ(check(loopback_settings(server.port()), text), 0);
  EXPECT_EQ(text, "ok");
  EXPECT_EQ(answer.substr(0, 4), u16(1) + u16(3));
}

// An address as the host is checked against the certificate's addresses,
// not its names.
TEST_F(UpdateClient, AddressHostsMatchCertificateAddresses) {
  const auto serve = [](SSL* ssl) {
    send_bytes(ssl, hello(3, kSeed));
    receive_block(ssl);
    send_bytes(ssl, confirmation(kSeed));
    receive_block(ssl);
    send_bytes(ssl, reply(0, "by address"));
  };
  {
    TlsServer server(serve, "server_ip");
    std::string text;
    EXPECT_EQ(check(loopback_settings(server.port(), "127.0.0.1"), text), 0);
    EXPECT_EQ(text, "by address");
  }
  {
    TlsServer server(serve, "server");  // names localhost only
    std::string text;
    EXPECT_EQ(check(loopback_settings(server.port(), "127.0.0.1"), text), kUpdateNoSession);
  }
}

TEST_F(UpdateClient, SilentServersTimeOut) {
  // One accepts the connection and never speaks TLS; one completes the
  // handshake and never sends its hello.
  Listener mute;
  TlsServer quiet([](SSL*) { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); });
  for (uint16_t port : {mute.port(), quiet.port()}) {
    UpdateSettings settings = loopback_settings(port);
    settings.fallback_port = closed_port();
    ChannelTimeouts timeouts;
    timeouts.total_ms = 500;
    GeneralOptimization client(settings, "T", "1.37", timeouts);
    std::string text;
    EXPECT_EQ(client.get_updates(text), kUpdateNoSession);
  }
}

// ---- Deadline and cancellation ------------------------------------------------------------

using Clock = std::chrono::steady_clock;

struct Timed {
  int result;
  double seconds;  // the whole check, the closing of its connection included
};

Timed timed_check(const UpdateSettings& settings, int total_ms, int cancel_fd = -1) {
  ChannelTimeouts timeouts;
  timeouts.total_ms = total_ms;
  timeouts.cancel_fd = cancel_fd;
  std::string text;
  const auto start = Clock::now();
  const int result = GeneralOptimization::get_updates_from_server(settings, "T", "1.37", timeouts, text);
  return {result, std::chrono::duration<double>(Clock::now() - start).count()};
}

// Blocks until the client goes away (or the server's own 20 s read limit).
void wait_for_close(SSL* ssl) {
  char c;
  while (ssl && SSL_read(ssl, &c, 1) > 0) {
  }
}

auto tls_byte_sender(SSL* ssl) {
  return [ssl](char c) { return send_bytes(ssl, std::string(1, c)); };
}

// A block that announces 1000 bytes and brings them at ten a second: a
// hundred seconds for anyone who waits per read.
const std::string kSlowBlock = u32(1000) + std::string(1000, 'x');
constexpr auto kByteInterval = std::chrono::milliseconds(100);

// Servers that would hold a check for twenty seconds or more, the trickling
// ones forever resetting any time-out per read, all cut off by one deadline
// of two seconds for the whole check. The bound on the time taken is five times the
// deadline: far from both the deadline and what the servers would hold.
TEST_F(UpdateClient, HostileServersAreCutOffAtTheDeadline) {
  constexpr int kDeadlineMs = 2000;
  constexpr double kBoundSeconds = 5 * kDeadlineMs / 1000.0;
  struct Case {
    const char* what;
    std::function<Timed()> run;
    int result;
  } cases[] = {
      {"silent after the TLS handshake",
       [] {
         TlsServer server(wait_for_close);
         return timed_check(loopback_settings(server.port()), kDeadlineMs);
       },
       kUpdateNoSession},
      {"one byte at a time after the TLS handshake",
       [] {
         TlsServer server([](SSL* ssl) { trickle(tls_byte_sender(ssl), kSlowBlock, kByteInterval); });
         return timed_check(loopback_settings(server.port()), kDeadlineMs);
       },
       kUpdateNoSession},
      {"one byte at a time in the reply",
       [] {
         TlsServer server([](SSL* ssl) {
           send_bytes(ssl, hello(3, kSeed));
           receive_block(ssl);
           send_bytes(ssl, confirmation(kSeed));
           receive_block(ssl);
           trickle(tls_byte_sender(ssl), kSlowBlock, kByteInterval);
         });
         return timed_check(loopback_settings(server.port()), kDeadlineMs);
       },
       kUpdateNoReply},
      {"plain TCP trickling a TLS record that never ends",
       [] {
         // A handshake record header announcing 16 KiB, then its body slowly.
         const std::string record = std::string("\x16\x03\x03\x40\x00", 5) + std::string(16384, 'x');
         TcpServer server([&](int fd) {
           trickle([fd](char c) { return send(fd, &c, 1, MSG_NOSIGNAL) == 1; }, record, kByteInterval);
         });
         return timed_check(loopback_settings(server.port()), kDeadlineMs);
       },
       kUpdateNoSession},
  };
  for (const auto& c : cases) {
    Timed t{-1, 0};
    logged([&] { t = c.run(); });
    EXPECT_EQ(t.result, c.result) << c.what;
    EXPECT_LT(t.seconds, kBoundSeconds) << c.what;
  }
}

// Ports that accept and then stay silent share one deadline: the first
// spends it all, and the fallback is not even dialled once it has passed.
TEST_F(UpdateClient, OneDeadlineCoversBothPorts) {
  Listener first, second;  // the system accepts for them; nobody ever speaks
  UpdateSettings settings = loopback_settings(first.port());
  settings.fallback_port = second.port();
  Timed t{-1, 0};
  const std::string log = logged([&] { t = timed_check(settings, 1000); });
  EXPECT_EQ(t.result, kUpdateNoSession);
  EXPECT_LT(t.seconds, 5.0);
  pollfd pending{second.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&pending, 1, 0), 0) << "the fallback port was dialled after the deadline";
  EXPECT_EQ(log.find("Error: Could not connect to localhost:" + std::to_string(first.port()) + " "), 0u) << log;
}

// A readable cancel descriptor ends the check at once, wherever it waits,
// and a check cancelled before it starts connects to nothing.
TEST_F(UpdateClient, CancelEndsTheCheckAtOnce) {
  constexpr int kDeadlineMs = 60000;  // never reached here
  const int cancel = eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(cancel, 0);
  const uint64_t one = 1;
  {
    std::promise<void> connected;
    std::future<void> client_in = connected.get_future();
    TlsServer server([&](SSL* ssl) {
      connected.set_value();
      wait_for_close(ssl);
    });
    std::thread canceller([&] {
      client_in.wait();
      EXPECT_EQ(write(cancel, &one, sizeof one), ssize_t(sizeof one));
    });
    Timed t{-1, 0};
    const std::string log = logged([&] { t = timed_check(loopback_settings(server.port()), kDeadlineMs, cancel); });
    canceller.join();
    EXPECT_EQ(t.result, kUpdateNoSession);
    EXPECT_LT(t.seconds, 10.0);
  }
  {
    // Still readable from the first case.
    std::atomic<bool> reached{false};
    TlsServer server([&](SSL*) { reached = true; });
    Timed t{-1, 0};
    const std::string log = logged([&] { t = timed_check(loopback_settings(server.port()), kDeadlineMs, cancel); });
    EXPECT_EQ(t.result, kUpdateNoSession);
    EXPECT_LT(t.seconds, 10.0);
    EXPECT_NE(log.find("Error: Could not connect to localhost:"), std::string::npos) << log;
    EXPECT_FALSE(reached);
  }
  close(cancel);
}

// ---- Name lookup -----------------------------------------------------------------------

// A name server that never answers holds the resolver for as long as its
// options say (40 s for "timeout:20 attempts:2"). The check must still end
// at its deadline or cancel, look the name up once whatever the ports do,
// and log the lookup's own error.
TEST_F(UpdateClient, SilentNameServerHoldsTheCheckNoLongerThanItsDeadlineOrCancel) {
  struct Case {
    const char* what;
    const char* options;
    int total_ms;
    int cancel_after_ms;  // -1: no cancel
    std::string error;    // what the log line ends with
  } cases[] = {
      {"deadline passes in a 40 s lookup", "timeout:20 attempts:2", 1000, -1, std::strerror(ETIMEDOUT)},
      {"cancel in a 40 s lookup", "timeout:20 attempts:2", 60000, 200, std::strerror(ECANCELED)},
      {"the resolver gives up within the deadline", "timeout:1 attempts:1", 20000, -1, gai_strerror(EAI_AGAIN)},
  };
  for (const auto& c : cases) {
    const SilentResolverRun run = run_with_silent_resolver(c.options, 15, [&] {
      UpdateSettings settings = loopback_settings(closed_port(), kSilentName);
      settings.fallback_port = closed_port();
      const int cancel = eventfd(0, EFD_CLOEXEC);
      std::thread canceller([&] {
        if (c.cancel_after_ms < 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(c.cancel_after_ms));
        const uint64_t one = 1;
        const ssize_t written = write(cancel, &one, sizeof one);
        (void)written;  // a failed cancel shows as a check that ran into its deadline
      });
      Timed t{-1, 0};
      const std::string log = logged([&] { t = timed_check(settings, c.total_ms, cancel); });
      canceller.join();
      close(cancel);
      return std::to_string(t.result) + " " + std::to_string(t.seconds) + " " + std::to_string(settings.port) +
             "\n" + log;
    });
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    ASSERT_TRUE(run.finished) << c.what << ": the check outlived the child's 15 s";
    std::istringstream report(run.report);
    int result = -1, port = 0;
    double seconds = 0;
    report >> result >> seconds >> port;
    report.ignore(1);
    const std::string log(std::istreambuf_iterator<char>(report), {});
    EXPECT_EQ(result, kUpdateNoSession) << c.what;
    EXPECT_LT(seconds, 5.0) << c.what;
    EXPECT_EQ(run.questions, 1) << c.what << ": one lookup for both ports";
    EXPECT_EQ(log, "Error: Could not connect to " + std::string(kSilentName) + ":" + std::to_string(port) +
                       " name lookup: " + c.error + "\n")
        << c.what;
  }
}

// A FIFO named as a credential would hold open() until a writer came; a
// folder cannot be read as a file. Both are refused at once. Should an open
// hang all the same, a guard lets it go after five seconds (by opening the
// FIFO's other end) so that the test ends, and the test fails.
TEST_F(UpdateClient, CredentialsThatAreNotRegularFilesAreRefusedWithoutWaiting) {
  ScratchFolder folder;
  const std::string fifo = folder.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::function<void(UpdateSettings&)> change;
    const char* message;
  } cases[] = {
      {"CA a FIFO", [&](UpdateSettings& s) { s.ca_file = fifo; }, "Error: Could not load CA certificate."},
      {"key a FIFO", [&](UpdateSettings& s) { s.key_file = fifo; }, "Error: Could not load private key."},
      {"certificate a FIFO", [&](UpdateSettings& s) { s.certificate_file = fifo; },
       "Error: Could not load local certificate."},
      {"CA a folder", [&](UpdateSettings& s) { s.ca_file = folder.path(); }, "Error: Could not load CA certificate."},
  };
  for (const auto& c : cases) {
    UpdateSettings settings = loopback_settings(closed_port());
    c.change(settings);
    std::atomic<bool> done{false}, released{false};
    std::thread guard([&] {
      for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      while (!done) {
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // fails while nobody reads
        if (fd >= 0) {
          released = true;
          close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    GeneralOptimization client(settings, "T", "1.37");
    bool ok = true;
    const std::string log = logged([&] { ok = client.SSL_Init(); });
    done = true;
    guard.join();
    EXPECT_FALSE(ok) << c.what;
    EXPECT_FALSE(released) << c.what << ": the open waited for a writer";
    EXPECT_EQ(log.find(c.message), 0u) << c.what << ": " << log;
  }
}

// ---- Set-up -------------------------------------------------------------------------------

// A copy of a credential with the given mode (and owner, when one is given
// and this process may give files away; empty then when it may not).
std::string credential_copy(const std::string& name, const std::string& copy, mode_t mode, uid_t owner = uid_t(-1)) {
  const std::string path = credentials() + "/" + copy;
  {
    std::ifstream from(credential(name), std::ios::binary);
    std::ofstream(path, std::ios::binary) << from.rdbuf();
  }
  chmod(path.c_str(), mode);
  if (owner != uid_t(-1) && chown(path.c_str(), owner, gid_t(-1)) != 0) return std::string();
  return path;
}

TEST_F(UpdateClient, SetUpRefusesMissingOrBadCredentialsWithOneLine) {
  const std::string key_copy = credential_copy("client.key.der", "shared.key.der", 0644);
  // Anyone who may rewrite a certificate could swap the trust anchor or the
  // client's identity: a CA or certificate file that group or others may
  // write, or that another user owns, is refused.
  const uid_t someone_else = 65534;  // nobody; only root may give a file away
  const std::string ca_for_all = credential_copy("ca.der", "ca_0666.der", 0666);
  const std::string ca_for_group = credential_copy("ca.der", "ca_0664.der", 0664);
  const std::string certificate_for_all = credential_copy("client.der", "client_0666.der", 0666);
  const std::string ca_of_another = credential_copy("ca.der", "ca_of_another.der", 0644, someone_else);
  if (ca_of_another.empty()) std::cerr << "the CA of another user is not tried: files cannot be given away here\n";
  struct Case {
    const char* what;
    std::function<void(UpdateSettings&)> change;
    const char* message;
  } cases[] = {
      {"no host", [](UpdateSettings& s) { s.host.clear(); }, "Error: No update host is configured."},
      {"no CA", [](UpdateSettings& s) { s.ca_file.clear(); }, "Error: Could not load CA certificate."},
      {"CA not DER", [](UpdateSettings& s) { s.ca_file = credential("ca.pem"); },
       "Error: Could not load CA certificate."},
      {"no key", [](UpdateSettings& s) { s.key_file = credential("missing"); }, "Error: Could not load private key."},
      {"key readable by others", [&](UpdateSettings& s) { s.key_file = key_copy; },
       "Error: Could not load private key."},
      {"no certificate", [](UpdateSettings& s) { s.certificate_file.clear(); },
       "Error: Could not load local certificate."},
      {"key of another certificate", [](UpdateSettings& s) { s.key_file = credential("other.key.der"); },
       "Error: "},
      {"CA writable by others", [&](UpdateSettings& s) { s.ca_file = ca_for_all; },
       "Error: Could not load CA certificate."},
      {"CA writable by its group", [&](UpdateSettings& s) { s.ca_file = ca_for_group; },
       "Error: Could not load CA certificate."},
      {"CA owned by another user", [&](UpdateSettings& s) { s.ca_file = ca_of_another; },
       "Error: Could not load CA certificate."},
      {"certificate writable by others", [&](UpdateSettings& s) { s.certificate_file = certificate_for_all; },
       "Error: Could not load local certificate."},
  };
  for (const auto& c : cases) {
    if (std::string(c.what) == "CA owned by another user" && ca_of_another.empty()) continue;
    UpdateSettings settings = loopback_settings(closed_port());
    c.change(settings);
    GeneralOptimization client(settings, "T", "1.37");
    bool ok = true;
    const std::string log = logged([&] { ok = client.SSL_Init(); });
    EXPECT_FALSE(ok) << c.what;
    EXPECT_EQ(log.find(c.message), 0u) << c.what << ": " << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << c.what << ": " << log;
    EXPECT_FALSE(client.holds_channel()) << c.what;
    std::string text = "stale";
    EXPECT_EQ(client.get_updates(text), kUpdateNoSession);
    EXPECT_EQ(text, "");
  }
}

TEST_F(UpdateClient, SettingsComeFromPreferencesAndTheEnvironment) {
  ScratchFolder config;
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  unsetenv("KORVU_UPDATE_HOST");
  unsetenv("KORVU_UPDATE_PORT");
  UpdateSettings s = read_update_settings();
  EXPECT_EQ(s.host, "");
  EXPECT_EQ(s.port, 8927);
  EXPECT_EQ(s.fallback_port, 443);
  ASSERT_TRUE(set_preferences_setting("update_host", "updates.example"));
  ASSERT_TRUE(set_preferences_setting("update_port", "9000"));
  ASSERT_TRUE(set_preferences_setting("update_key_file", "/keys/k.der"));
  s = read_update_settings();
  EXPECT_EQ(s.host, "updates.example");
  EXPECT_EQ(s.port, 9000);
  EXPECT_EQ(s.key_file, "/keys/k.der");
  setenv("KORVU_UPDATE_HOST", "localhost", 1);
  setenv("KORVU_UPDATE_PORT", "70000", 1);  // not a port: the default holds
  s = read_update_settings();
  EXPECT_EQ(s.host, "localhost");
  EXPECT_EQ(s.port, 8927);
  unsetenv("KORVU_UPDATE_HOST");
  unsetenv("KORVU_UPDATE_PORT");
}

}  // namespace
