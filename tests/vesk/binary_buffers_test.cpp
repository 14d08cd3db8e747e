/*
 * Checks the buffered binary readers and writers: byte order, refills from short sources,
 * positions, and the moment staged bytes reach the sink. Writers push into a RecordingSink, whose
 * separate pushes show when a flush happened, while readers draw from a ChunkedSource, a file or a
 * memory block. A pass over a stream sets the stream, calls begin, moves the data and calls end;
 * two tests also read or write outside such a pass, and a memory block needs no begin. The < and >
 * operators stream values here and compare nothing.
 */
#include "vesk/binary_buffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "scratch_folder.h"
#include "vesk/file_streams.h"

using vesk::BinaryIstreamBuffer;
using vesk::BinaryOstreamBuffer;
using vesk::DynamicEndianBinaryIstreamBuffer;
using vesk::ReverseEndianBinaryIstreamBuffer;
using vesk::ReverseEndianBinaryOstreamBuffer;

namespace {

using Bytes = std::vector<unsigned char>;

// A sink that keeps every push separately, so tests see when bytes moved.
class RecordingSink : public vesk::OutputStreamInterface {
 public:
  bool begin() override {
    ++begins;
    return true;
  }
  void end(bool release) override {
    ++ends;
    last_release = release;
  }
  // Copies the bytes on arrival, so the record stays right when the caller reuses its memory after
  // the call.
  void push_bytes(const unsigned char* bytes, const unsigned& count) override {
    pushes.emplace_back(bytes, bytes + count);
    all.insert(all.end(), bytes, bytes + count);
  }
  bool is_file() const override { return false; }

  // One entry per push_bytes call, while all holds the same bytes joined: compare pushes to test
  // when data moved, and all to test only what was written.
  std::vector<Bytes> pushes;
  Bytes all;
  int begins = 0;
  int ends = 0;
  bool last_release = false;
};

// A source over a byte vector that never delivers more than `chunk` bytes a
// call, as a pipe or a decoder stage may.
class ChunkedSource : public vesk::InputStreamInterface {
 public:
  ChunkedSource(Bytes data, unsigned chunk) : data_(std::move(data)), chunk_(chunk) {}
  bool begin() override { return true; }
  void end(bool) override {}
  // Delivers the smallest of the request, the chunk and what is left, so ten bytes in chunks of
  // three come as 3, 3, 3, 1 and then 0. The explicit size_t lets std::min take the mixed argument
  // types.
  unsigned pull_bytes(unsigned char* buffer, const unsigned& size) override {
    ++pulls;
    const unsigned n = std::min<std::size_t>({size, chunk_, data_.size() - at_});
    std::copy(data_.begin() + at_, data_.begin() + at_ + n, buffer);
    at_ += n;
    return n;
  }
  bool is_file() const override { return false; }

  int pulls = 0;

 private:
  Bytes data_;
  unsigned chunk_;
  std::size_t at_ = 0;
};

Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes bytes(n);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
  return bytes;
}

// Runs one full pass for a single value. The value is far smaller than the staging buffer, so it
// is end(true) that brings it to the sink, and the result must be taken after that call.
template <typename Writer, typename T>
Bytes written_bytes(const T& value) {
  RecordingSink sink;
  Writer out;
  out.set_output_stream(&sink, 512);
  out.begin();
  out < value;
  out.end(true);
  return sink.all;
}

}  // namespace

// ---------------------------------------------------------------------------
// Byte order

TEST(BinaryBuffers, ScalarsGoOutInTheBuffersByteOrder) {
  EXPECT_EQ(written_bytes<BinaryOstreamBuffer>(std::uint16_t(0x1234)), (Bytes{0x34, 0x12}));
  EXPECT_EQ(written_bytes<ReverseEndianBinaryOstreamBuffer>(std::uint16_t(0x1234)), (Bytes{0x12, 0x34}));
  EXPECT_EQ(written_bytes<BinaryOstreamBuffer>(std::uint32_t(0x01020304)), (Bytes{4, 3, 2, 1}));
  EXPECT_EQ(written_bytes<ReverseEndianBinaryOstreamBuffer>(std::uint32_t(0x01020304)), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(written_bytes<ReverseEndianBinaryOstreamBuffer>(std::uint64_t(0x0102030405060708ull)),
            (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  // In 16 bits -2 is 0xFFFE, so the high byte 0xFF leads.
  EXPECT_EQ(written_bytes<ReverseEndianBinaryOstreamBuffer>(std::int16_t(-2)), (Bytes{0xFF, 0xFE}));
  EXPECT_EQ(written_bytes<ReverseEndianBinaryOstreamBuffer>(1.0), (Bytes{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(written_bytes<BinaryOstreamBuffer>(1.0f), (Bytes{0, 0, 0x80, 0x3F}));
  // Each coordinate is reversed on its own: x, y and z keep their order, and -2.0 begins with
  // 0xC0, which holds its sign bit.
  EXPECT_EQ(written_bytes<ReverseEndianBinaryOstreamBuffer>(vesk::Coordinate3D<double>(1.0, -2.0, 0.0)),
            (Bytes{0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// Every reader decodes what the writer of its order wrote, through chained
// record operators, and a DynamicEndian reader follows its switch.
TEST(BinaryBuffers, RecordsRoundTripInBothOrders) {
  struct Record {
    std::uint8_t a = 0xA5;
    std::int16_t b = -12345;
    std::uint32_t c = 0xDEADBEEF;
    std::int64_t d = -0x123456789ALL;
    float e = 3.25f;
    double f = -1.0 / 3.0;
    vesk::Coordinate3D<double> g{1e300, -0.0, 5e-324};
  } in;
  RecordingSink little_sink, big_sink;
  BinaryOstreamBuffer little;
  ReverseEndianBinaryOstreamBuffer big;
  little.set_output_stream(&little_sink, 512);
  big.set_output_stream(&big_sink, 512);
  little.begin();
  big.begin();
  little < in.a < in.b < in.c < in.d < in.e < in.f < in.g;
  big < in.a < in.b < in.c < in.d < in.e < in.f < in.g;
  little.end(true);
  big.end(true);
  // The fields are packed into 51 bytes with no padding between them.
  ASSERT_EQ(little_sink.all.size(), 1u + 2 + 4 + 8 + 4 + 8 + 24);
  ASSERT_NE(little_sink.all, big_sink.all);

  auto check = [&](const Record& out) {
    EXPECT_EQ(out.a, in.a);
    EXPECT_EQ(out.b, in.b);
    EXPECT_EQ(out.c, in.c);
    EXPECT_EQ(out.d, in.d);
    EXPECT_EQ(out.e, in.e);
    EXPECT_EQ(out.f, in.f);
    EXPECT_EQ(out.g, in.g);
  };
  // Each read starts from zeros and not from the defaults of Record, which equal the expected
  // values and would hide a field that was never read.
  Record zero{0, 0, 0, 0, 0, 0, {}};
  {
    Record out = zero;
    BinaryIstreamBuffer reader;
    reader.set_input_data(little_sink.all.data(), unsigned(little_sink.all.size()));
    reader > out.a > out.b > out.c > out.d > out.e > out.f > out.g;
    check(out);
    EXPECT_FALSE(reader.failed());
  }
  {
    Record out = zero;
    ReverseEndianBinaryIstreamBuffer reader;
    reader.set_input_data(big_sink.all.data(), unsigned(big_sink.all.size()));
    reader > out.a > out.b > out.c > out.d > out.e > out.f > out.g;
    check(out);
  }
  for (bool reverse : {false, true}) {
    Record out = zero;
    const Bytes& bytes = reverse ? big_sink.all : little_sink.all;
    DynamicEndianBinaryIstreamBuffer reader;
    reader.set_input_data(bytes.data(), unsigned(bytes.size()));
    reader.set_reverse_endian(reverse);
    reader > out.a > out.b > out.c > out.d > out.e > out.f > out.g;
    check(out);
  }
}

// ---------------------------------------------------------------------------
// Reader

TEST(BinaryBuffers, ReaderRaisesASmallBufferTo512) {
  ChunkedSource source(Bytes(2000, 7), 4096);
  BinaryIstreamBuffer reader;
  reader.set_input_stream(&source, 100);
  reader.begin();
  EXPECT_EQ(reader.buffer_size(), 512u);
  // The source holds 2000 bytes and may give 4096 a call, so one fill gets all 512 bytes it has
  // room for and does not count as a short read.
  reader.fill_buffer();
  EXPECT_EQ(reader.valid_count(), 512u);
  EXPECT_FALSE(reader.short_read());
}

// A field that runs past the end of the data keeps its value: the bytes that
// were there are consumed, the failure shows in the reader.
TEST(BinaryBuffers, FieldPastTheEndKeepsItsValue) {
  const unsigned char block[3] = {1, 2, 3};
  for (bool reverse : {false, true}) {
    DynamicEndianBinaryIstreamBuffer reader;
    reader.set_input_data(block, 3);
    reader.set_reverse_endian(reverse);
    // Three bytes cannot fill this value, so the marker must survive whole and not be partly
    // overwritten.
    std::uint32_t value = 0xCAFEF00D;
    reader > value;
    EXPECT_EQ(value, 0xCAFEF00Du);
    EXPECT_TRUE(reader.end_of_data());
    EXPECT_TRUE(reader.failed());
    EXPECT_TRUE(reader.exhausted());
    std::uint8_t byte = 9;
    // The failed read used up the three bytes, so even a single byte finds nothing and 9 stays.
    reader > byte;
    EXPECT_EQ(byte, 9);
  }
  // The same through a stream source whose data ends inside a value.
  ChunkedSource source(Bytes{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, 4096);
  ReverseEndianBinaryIstreamBuffer reader;
  reader.set_input_stream(&source, 1024);
  reader.begin();
  // Six bytes give first its four and leave only 0xEE and 0xFF for second, which keeps its marker.
  std::uint32_t first = 0, second = 0x11111111;
  reader > first > second;
  EXPECT_EQ(first, 0xAABBCCDDu);
  EXPECT_EQ(second, 0x11111111u);
  EXPECT_TRUE(reader.failed());
}

// A source that delivers a few bytes at a time is read to the end: a refill
// that brings less than a value needs is followed by another.
TEST(BinaryBuffers, ValuesSpanShortRefills) {
  const Bytes data{0, 0, 0, 1, 0, 0, 0, 2, 0x12, 0x34};
  // Neither chunk size fills a four-byte value in one pull: a needs four pulls of one byte, or two
  // pulls of three with two bytes left over for b.
  for (unsigned chunk : {1u, 3u}) {
    ChunkedSource source(data, chunk);
    ReverseEndianBinaryIstreamBuffer reader;
    reader.set_input_stream(&source, 512);
    reader.begin();
    std::uint32_t a = 0, b = 0;
    std::uint16_t c = 0;
    reader > a > b > c;
    EXPECT_EQ(a, 1u) << "chunk " << chunk;
    EXPECT_EQ(b, 2u) << "chunk " << chunk;
    EXPECT_EQ(c, 0x1234u) << "chunk " << chunk;
    EXPECT_FALSE(reader.failed());
  }
}

// Bulk reads in pieces of every awkward size, mixed with small reads, give
// the file's bytes in order.
TEST(BinaryBuffers, BulkReadThroughSmallBufferEqualsFile) {
  const ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string path = folder / "source.bin";
  const Bytes source = random_bytes(10000, 42);
  {
    // The inner block closes the stream, so the bytes are flushed to the file before it is opened
    // for reading.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(source.data()), std::streamsize(source.size()));
  }
  std::ifstream direct(path, std::ios::binary);
  const Bytes expected((std::istreambuf_iterator<char>(direct)), std::istreambuf_iterator<char>());
  ASSERT_EQ(expected, source);

  {
    vesk::FileInputStream file(path);
    ASSERT_FALSE(file.fail());
    BinaryIstreamBuffer reader;
    reader.set_input_stream(&file, 1024);
    reader.begin();
    Bytes all(10000, 0);
    EXPECT_EQ(reader.pull_bytes(all.data(), 10000), 10000u);
    EXPECT_EQ(all, expected);
    reader.end(true);
  }
  // Sizes below, at and just above the 1024-byte buffer, and one that spans several buffers, make
  // the pieces end at shifting places within it.
  for (unsigned piece : {1u, 7u, 1023u, 1024u, 1025u, 3000u}) {
    vesk::FileInputStream file(path);
    BinaryIstreamBuffer reader;
    reader.set_input_stream(&file, 1024);
    reader.begin();
    Bytes got;
    Bytes chunk(piece);
    bool small_turn = false;
    // Alternates bulk and one-byte reads until one comes up short. With pieces of 3000, three
    // rounds take 9003 bytes and the fourth bulk read returns the last 997.
    while (true) {
      if (small_turn) {
        std::uint8_t byte;
        if (!reader.read_little(byte)) break;
        got.push_back(byte);
      } else {
        const unsigned n = reader.pull_bytes(chunk.data(), piece);
        // Only the first n bytes are new; the rest of chunk is left from an earlier pull.
        got.insert(got.end(), chunk.begin(), chunk.begin() + n);
        if (n < piece) break;
      }
      small_turn = !small_turn;
    }
    EXPECT_EQ(got, expected) << "piece " << piece;
    EXPECT_TRUE(reader.exhausted());
  }
}

// Runs the same steps on a file and on a memory block, which must agree in positions and values.
TEST(BinaryBuffers, SkipUngetAndReturnToAPosition) {
  const ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string path = folder / "positions.bin";
  const Bytes source = random_bytes(3000, 5);
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(source.data()), std::streamsize(source.size()));
  }
  vesk::FileInputStream file(path);
  vesk::ReverseEndianBinaryIstreamBuffer on_file;
  on_file.set_input_stream(&file, 1024);
  on_file.begin();
  vesk::ReverseEndianBinaryIstreamBuffer in_memory;
  in_memory.set_input_data(source.data(), unsigned(source.size()));

  for (vesk::ReverseEndianBinaryIstreamBuffer* reader : {&on_file, &in_memory}) {
    SCOPED_TRACE(reader->is_attached() ? "memory block" : "file");
    EXPECT_TRUE(reader->is_file() || reader->is_attached());
    // A skip of 1500 bytes is longer than the 1024-byte buffer, so the file reader cannot do it
    // within one buffer load.
    EXPECT_EQ(reader->skip_bytes(1500), 1500u);
    EXPECT_EQ(reader->position(), 1500);
    std::uint8_t byte = 0, again = 0;
    *reader > byte;
    EXPECT_EQ(byte, source[1500]);
    // Stepping back makes the next read return byte 1500 again and leaves the position at 1501 for
    // the word.
    EXPECT_TRUE(reader->unget_byte());
    *reader > again;
    EXPECT_EQ(again, byte);
    std::uint32_t word = 0;
    *reader > word;
    // Builds the word high byte first, as this reader decodes it. The cast keeps the top byte from
    // being shifted into the sign bit of an int.
    const std::uint32_t expected_word =
        std::uint32_t(source[1501]) << 24 | source[1502] << 16 | source[1503] << 8 | source[1504];
    EXPECT_EQ(word, expected_word);
    // Past the end: only what is left is skipped.
    EXPECT_EQ(reader->skip_bytes(5000), 3000u - 1505u);
    // One byte and one word after 1500 put the position at 1505, so 1495 bytes were left to skip.
    EXPECT_TRUE(reader->exhausted());
    // Going back must also lift the end of data, because the word at 1501 is read again below.
    ASSERT_TRUE(reader->set_position(1501));
    EXPECT_FALSE(reader->end_of_data());
    std::uint32_t reread = 0;
    *reader > reread;
    EXPECT_EQ(reread, expected_word);
    EXPECT_FALSE(reader->failed());
  }
  // A position past the end of a block leaves nothing to read.
  EXPECT_FALSE(in_memory.set_position(3001));
  std::uint8_t byte = 77;
  in_memory > byte;
  EXPECT_EQ(byte, 77);
  EXPECT_TRUE(in_memory.failed());
}

// Reading before begin() or after end(true) is safe: nothing is read from
// freed or missing storage.
TEST(BinaryBuffers, ReaderWithoutAPass) {
  ChunkedSource source(Bytes{1, 2, 3, 4}, 4096);
  BinaryIstreamBuffer reader;
  reader.set_input_stream(&source, 16);
  std::uint32_t value = 0;
  reader > value;
  EXPECT_EQ(value, 0x04030201u);
  reader.end(true);
  // After end(true) a read leaves its target alone, and a bulk read returns 0 and writes nothing.
  value = 5;
  reader > value;
  EXPECT_EQ(value, 5u);
  Bytes bulk(10, 0xEE);
  EXPECT_EQ(reader.pull_bytes(bulk.data(), 10), 0u);
  EXPECT_EQ(bulk, Bytes(10, 0xEE));
  BinaryIstreamBuffer empty;
  std::uint16_t half = 3;
  empty > half;
  EXPECT_EQ(half, 3);
}

// ---------------------------------------------------------------------------
// Writer

TEST(BinaryBuffers, WriterFlushesStagedBytesBeforeAWriteThatDoesNotFit) {
  RecordingSink sink;
  BinaryOstreamBuffer out;
  out.set_output_stream(&sink, 512);
  out.begin();
  EXPECT_EQ(sink.begins, 1);
  const Bytes staged = random_bytes(511, 3);
  // Leaves one free byte in the 512-byte buffer: nothing is pushed yet, but the two-byte value
  // below does not fit.
  out.push_bytes(staged.data(), 511);
  EXPECT_TRUE(sink.pushes.empty());
  out < std::uint16_t(0xBEEF);
  ASSERT_EQ(sink.pushes.size(), 1u);
  EXPECT_EQ(sink.pushes[0], staged);
  // total counts the bytes flushed from staging and write_position those still in it: 511 and 2
  // here, and a total of 513 after end.
  EXPECT_EQ(out.total(), 511u);
  EXPECT_EQ(out.write_position(), 2u);
  out.end(true);
  EXPECT_EQ(sink.ends, 1);
  EXPECT_TRUE(sink.last_release);
  ASSERT_EQ(sink.pushes.size(), 2u);
  EXPECT_EQ(sink.pushes[1], (Bytes{0xEF, 0xBE}));
  EXPECT_EQ(out.total(), 513u);
}

// A block larger than the staging buffer skips it, but the staged bytes must go first so that the
// sink sees the writes in order.
TEST(BinaryBuffers, WriterHandsLargeBlocksStraightToTheSink) {
  RecordingSink sink;
  ReverseEndianBinaryOstreamBuffer out;
  out.set_output_stream(&sink, 100);
  out.begin();
  EXPECT_EQ(out.staging_size(), 512u);
  out < std::uint32_t(7);
  const Bytes large = random_bytes(600, 9);
  out.push_bytes(large.data(), 600);
  ASSERT_EQ(sink.pushes.size(), 2u);
  EXPECT_EQ(sink.pushes[0], (Bytes{0, 0, 0, 7}));
  EXPECT_EQ(sink.pushes[1], large);
  EXPECT_EQ(out.total(), 4u);  // the straight block is not counted
  out.push_bytes(large.data(), 0);
  EXPECT_EQ(sink.pushes.size(), 2u);
}

// Small writes outside a pass, when there is no staging buffer, go straight
// to the sink in order instead of into memory the writer does not have.
TEST(BinaryBuffers, SmallWritesOutsideAPassReachTheSink) {
  RecordingSink sink;
  ReverseEndianBinaryOstreamBuffer out;
  out.set_output_stream(&sink, 1024);
  out < std::uint16_t(0x0102) < std::uint8_t(3);
  out.begin();
  out < std::uint32_t(0x04050607);
  out.end(true);
  // The staging buffer is gone after end(true), so the two writes that follow are outside a pass
  // again.
  EXPECT_EQ(out.staging_size(), 0u);
  out < std::uint64_t(0x08090A0B0C0D0E0Full) < 1.0;
  // Bytes 1 to 15 in sequence show that writes before, within and after the pass kept their order.
  EXPECT_EQ(sink.all, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
}

// Changing the sink first hands the staged bytes to the old one.
TEST(BinaryBuffers, ChangingTheSinkFlushesToTheOldOne) {
  RecordingSink first, second;
  BinaryOstreamBuffer out;
  out.set_output_stream(&first, 512);
  out.begin();
  out < std::uint8_t(1) < std::uint8_t(2);
  // No flush is called here: replacing the sink must do it, and total starts again at 0 for the
  // new one.
  out.set_output_stream(&second, 512);
  EXPECT_EQ(first.all, (Bytes{1, 2}));
  EXPECT_EQ(out.total(), 0u);
  out < std::uint8_t(3);
  out.flush();
  EXPECT_EQ(second.all, (Bytes{3}));
  EXPECT_EQ(out.total(), 1u);
}
