/*
 * Tests the length-prefixed block channel from the bottom up: field encodings, then the writer and
 * reader over in-memory BIOs, then deadline waits on real descriptors. The memory chains let a
 * test decide exactly which bytes have arrived, and the counting one also shows how the reader
 * asked for them. A reader gathers one block through ready() or wait(), and needs reset() before
 * the next block or after a failure. The deadline tests use a socket pair for data and an eventfd
 * for cancelling.
 */
#include "update/tls_channel.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>

#include "update_test_support.h"

namespace {

using update_test::block;
using update_test::u32;

// A memory BIO holding bytes, answering 0 (a closed connection) when empty.
struct MemoryChain {
  // By default an empty memory BIO answers -1 and asks for a retry, which would look like data
  // still on its way.
  MemoryChain() : bio(BIO_new(BIO_s_mem())) { BIO_set_mem_eof_return(bio, 0); }
  ~MemoryChain() { BIO_free(bio); }
  void add(const std::string& bytes) { BIO_write(bio, bytes.data(), int(bytes.size())); }
  std::string taken() {
    char* data = nullptr;
    // data points into the BIO's own buffer, so the bytes are copied out before the reset discards
    // them.
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, std::size_t(n));
    (void)BIO_reset(bio);
    return out;
  }
  BIO* bio;
};

// A memory chain that counts and bounds each read it is asked for.
struct CountingChain : MemoryChain {
  CountingChain() {
    method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "counting");
    // BIO callbacks are plain function pointers, so this lambda can capture nothing and finds its
    // object through the BIO's data pointer.
    BIO_meth_set_read(method, [](BIO* b, char* out, int n) {
      auto* self = static_cast<CountingChain*>(BIO_get_data(b));
      ++self->reads;
      self->largest_ask = std::max(self->largest_ask, n);
      const int r = BIO_read(self->bio, out, std::min(n, self->piece));
      return r < 0 ? 0 : r;
    });
    BIO_meth_set_ctrl(method, [](BIO*, int, long, void*) -> long { return 1; });
    // BIO_read refuses a BIO that is not marked as initialised.
    BIO_meth_set_create(method, [](BIO* b) { BIO_set_init(b, 1); return 1; });
    counting = BIO_new(method);
    BIO_set_data(counting, this);
  }
  // The method table must outlive the BIO that uses it; the inner memory BIO goes last, in the
  // base destructor.
  ~CountingChain() {
    BIO_free(counting);
    BIO_meth_free(method);
  }
  BIO_METHOD* method;
  BIO* counting;
  int reads = 0;
  int largest_ask = 0;
  // The most bytes one read may return; the default is too large to split anything here.
  int piece = 1 << 30;
};

TEST(BlockFields, EncodingsAreLittleEndianWithCountedStrings) {
  std::ostringstream out;
  write_u16(out, 0x0102);
  write_u32(out, 0x03040506);
  write_string(out, "abc");
  write_string(out, "");
  // The 17 bytes are 2 + 4 + (4 + 3) + 4. The length is explicit because of the embedded zeros,
  // and "abc" is a separate literal because its letters would otherwise extend the hex escape
  // before it.
  EXPECT_EQ(out.str(), std::string("\x02\x01\x06\x05\x04\x03\x03\x00\x00\x00" "abc" "\x00\x00\x00\x00", 17));
}

TEST(BlockFields, StringCountsAreCheckedAgainstTheBytesLeft) {
  struct Case {
    std::string bytes;
    bool ok;
    std::string text;
    // Position after the read: count plus text, so 4 + 3 = 7 for "abc". The -1 in failing cases is
    // not compared.
    std::streamoff consumed;
  } cases[] = {
      {u32(3) + "abcz", true, "abc", 7},
      {u32(0) + "z", true, "", 4},
      {u32(0xFFFFFFFFu) + "zz", true, "", 4},  // all bits set reads as empty
      {u32(5) + "abc", false, "", -1},         // more than the block holds
      {u32(0xFFFFFFFEu) + "abc", false, "", -1},
      {u32(2 << 20) + std::string(3 << 20, 'x'), false, "", -1},  // over the cap
      {std::string("\x01\x00", 2), false, "", -1},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.bytes, std::ios::binary);
    // The old value shows that a failed read clears the text too.
    std::string text = "old";
    EXPECT_EQ(read_string(in, text), c.ok) << c.bytes.size();
    EXPECT_EQ(text, c.text);
    if (c.ok) EXPECT_EQ(std::streamoff(in.tellg()), c.consumed);
    else EXPECT_TRUE(in.fail());
  }
}

TEST(SSLWriter, SendsLengthThenPayload) {
  MemoryChain chain;
  SSLWriter empty(chain.bio);
  ASSERT_TRUE(empty.send());
  EXPECT_EQ(chain.taken(), std::string(4, '\0'));
  SSLWriter writer(chain.bio);
  write_string(writer.stream(), "abc");
  ASSERT_TRUE(writer.send());
  // Two counts are nested: 7 for the whole payload, then 3 for the string inside it.
  EXPECT_EQ(chain.taken(), block(u32(3) + "abc"));
}

TEST(SSLReader, CollectsABlockAndLeavesTheNextInTheChain) {
  MemoryChain chain;
  // Both blocks are available at once, so a reader that read ahead would lose the start of the
  // second.
  chain.add(block("hello") + block("next"));
  SSLReader reader(chain.bio);
  ASSERT_TRUE(reader.wait());
  EXPECT_EQ(reader.stream().str(), "hello");
  reader.reset();
  ASSERT_TRUE(reader.wait());
  EXPECT_EQ(reader.stream().str(), "next");
}

TEST(SSLReader, EmptyBlockIsCompleteWithoutAPayloadRead) {
  CountingChain chain;
  chain.add(u32(0));
  SSLReader reader(chain.counting);
  EXPECT_TRUE(reader.ready());
  // The one read is the prefix. Another would find the chain empty and look like a closed
  // connection.
  EXPECT_EQ(chain.reads, 1);
  EXPECT_TRUE(reader.ready());  // still complete, nothing more read
  EXPECT_EQ(chain.reads, 1);
}

TEST(SSLReader, PrefixInPiecesAndPayloadInFragments) {
  CountingChain chain;
  const std::string payload(10000, '7');
  SSLReader reader(chain.counting);
  chain.add(block(payload).substr(0, 1));
  // One of the four prefix bytes leaves the block incomplete, which is not a failure.
  EXPECT_FALSE(reader.ready());
  EXPECT_FALSE(reader.failed());
  chain.add(block(payload).substr(1));
  chain.piece = 512;
  ASSERT_TRUE(reader.wait());
  EXPECT_EQ(reader.stream().str(), payload);
  EXPECT_GE(chain.reads, 3);
  EXPECT_LE(chain.largest_ask, 4096);
}

TEST(SSLReader, NeverAsksForMoreThanIsMissing) {
  CountingChain chain;
  chain.add(block(std::string(5000, 'a')) + block("b"));
  SSLReader reader(chain.counting);
  ASSERT_TRUE(reader.wait());
  // The prefix asks for 4 bytes and the 5000-byte payload for at most 4096 at a time.
  EXPECT_EQ(chain.largest_ask, 4096);
  reader.reset();
  chain.largest_ask = 0;
  ASSERT_TRUE(reader.wait());
  EXPECT_EQ(reader.stream().str(), "b");
  // The prefix is now the largest ask, as the payload is missing only 1 byte.
  EXPECT_EQ(chain.largest_ask, 4);
}

TEST(SSLReader, ClosedConnectionAndOversizedPrefixFail) {
  // In turn: nothing at all, 3 bytes of an announced 10, a prefix of 1048577, and all bits set,
  // which means empty for a string count but fails as a block length.
  const std::string inputs[] = {"", u32(10) + "abc", u32((1u << 20) + 1) + "x", u32(0xFFFFFFFFu)};
  for (const auto& input : inputs) {
    MemoryChain chain;
    chain.add(input);
    SSLReader reader(chain.bio);
    EXPECT_FALSE(reader.wait());
    EXPECT_TRUE(reader.failed());
    EXPECT_FALSE(reader.ready());  // stays failed
    reader.reset();
    EXPECT_FALSE(reader.failed());
    EXPECT_TRUE(reader.stream().str().empty());
  }
}

TEST(SSLReader, WithoutAChainFails) {
  SSLReader reader(nullptr);
  EXPECT_FALSE(reader.ready());
  EXPECT_TRUE(reader.failed());
}

// ---- Deadline ------------------------------------------------------------------------

// A connected pair of local sockets and a cancel counter, closed at the end.
struct WaitFixture {
  WaitFixture() {
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    cancel = eventfd(0, EFD_CLOEXEC);
  }
  ~WaitFixture() {
    for (int fd : {pair[0], pair[1], cancel})
      if (fd >= 0) close(fd);
  }
  void send_byte() { EXPECT_EQ(write(pair[1], "x", 1), 1); }
  void cancel_now() {
    // An eventfd takes writes of eight bytes, and stays readable until its counter is read, so a
    // cancel persists.
    const uint64_t one = 1;
    EXPECT_EQ(write(cancel, &one, sizeof one), ssize_t(sizeof one));
  }
  int pair[2] = {-1, -1};
  int cancel = -1;
};

// The cases fix the precedence: a cancel outranks a passed deadline, and either outranks waiting
// data.
TEST(ChannelDeadline, WaitAnswersReadinessUnlessTimeOrCancelEndedIt) {
  struct Case {
    const char* what;
    bool data, hang_up, cancelled;
    int total_ms;
    bool ready;
    int error;  // errno when not ready
  } cases[] = {
      {"data waiting", true, false, false, 60000, true, 0},
      {"peer hung up: ready, the read reports it", false, true, false, 60000, true, 0},
      {"nothing arrives", false, false, false, 50, false, ETIMEDOUT},
      {"deadline already passed, data waiting", true, false, false, -1, false, ETIMEDOUT},
      {"cancelled, data waiting", true, false, true, 60000, false, ECANCELED},
      {"cancelled, nothing arrives", false, false, true, 60000, false, ECANCELED},
      {"cancelled after the deadline passed", false, false, true, -1, false, ECANCELED},
  };
  for (const auto& c : cases) {
    WaitFixture f;
    if (c.data) f.send_byte();
    if (c.hang_up) {
      close(f.pair[1]);
      // Keeps the destructor from closing this number again, when it might belong to another
      // descriptor.
      f.pair[1] = -1;
    }
    if (c.cancelled) f.cancel_now();
    const ChannelDeadline deadline(c.total_ms, f.cancel);
    errno = 0;
    EXPECT_EQ(deadline.wait(f.pair[0], POLLIN), c.ready) << c.what;
    if (!c.ready) {
      EXPECT_EQ(errno, c.error) << c.what;
      EXPECT_TRUE(deadline.expired()) << c.what;
      // Checked again because expired() must keep the reason in errno, not just answer true.
      EXPECT_EQ(errno, c.error) << c.what;
    }
  }
}

TEST(ChannelDeadline, WithoutCancelDescriptorOnlyTimeEndsAWait) {
  WaitFixture f;
  const ChannelDeadline deadline(50, -1);
  EXPECT_FALSE(deadline.expired());
  errno = 0;
  EXPECT_FALSE(deadline.wait(f.pair[0], POLLIN));
  EXPECT_EQ(errno, ETIMEDOUT);
}

// The cancel comes from another thread while the wait blocks; the deadline
// is a minute away, so only the cancel can end the wait with ECANCELED.
TEST(ChannelDeadline, CancelFromAnotherThreadWakesABlockedWait) {
  WaitFixture f;
  const ChannelDeadline deadline(60000, f.cancel);
  std::thread canceller([&] {
    // Gives the wait time to block first. Should the cancel win the race, the result is the same,
    // as the counter stays readable.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    f.cancel_now();
  });
  errno = 0;
  EXPECT_FALSE(deadline.wait(f.pair[0], POLLIN));
  EXPECT_EQ(errno, ECANCELED);
  // The thread uses f by reference and must end before f does; destroying an unjoined thread would
  // also terminate the program.
  canceller.join();
}

}  // namespace
