/*
 * Checks conversion between UTF-8 and Latin-1 or wide text in both directions: streamed into a
 * buffer or a file, converted whole in memory, and read back word by word. The stream tests lay a
 * UTF8OutputStream or UTF8InputStream over the buffer of an ordinary stream, so exact bytes can be
 * compared. The file tests each work in their own ScratchFolder, and one needs the iconv command
 * on the machine.
 */
#include "vesk/utf8_text.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_folder.h"

namespace vesk {
namespace {

// A stream buffer that records each write it receives, to see how the
// staging area hands text on.
class RecordingBuffer : public std::stringbuf {
 public:
  // Counts bulk writes only: a character stored through sputc does not pass through xsputn.
  int writes = 0;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    ++writes;
    return std::stringbuf::xsputn(s, n);
  }
};

// The sink is read while the stream is still alive and without a flush, so a string must have been
// handed on completely when << returns.
std::string utf8_of(const std::string& latin1) {
  std::ostringstream sink;
  UTF8OutputStream out(sink.rdbuf());
  out << latin1;
  return sink.str();
}

TEST(UTF8OutputStream, WritesLatin1BytesAsUtf8) {
  // Bytes below 0x80 stay single and the rest become two: 0xE9 is 11 101001 in bits, giving 0xC3
  // and 0xA9. The string with a zero inside needs its explicit length, or it would end at the
  // zero.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\xE9", "\xC3\xA9"}, {"A", "A"}, {"\x80", "\xC2\x80"}, {"\xFF", "\xC3\xBF"}, {"", ""},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_of(c.in), c.out);
}

TEST(UTF8OutputStream, LongTextGoesOutInSeveralWritesEqualToOneConversion) {
  RecordingBuffer buffer;
  UTF8OutputStream out(&buffer);
  out << std::string(600, '\xE9');
  std::string expected;
  for (int i = 0; i < 600; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(buffer.str(), expected);
  // Only "more than one" is required, so the size of the staging area may change without touching
  // this test.
  EXPECT_GT(buffer.writes, 1);
}

TEST(UTF8OutputStream, SingleBytesAndNumbersAreNotConverted) {
  std::ostringstream sink;
  UTF8OutputStream out(sink.rdbuf());
  // A lone char is passed on as a raw byte, unlike the same byte inside a string.
  out << '\xE9' << (unsigned short)65535 << ' ' << 2.5 << ' ' << -3;
  // The literal is split because a hex escape would otherwise swallow the digits that follow it.
  EXPECT_EQ(sink.str(), "\xE9" "65535 2.5 -3");
}

TEST(UTF8OutputStream, IndentationNestsByTheStep) {
  std::ostringstream sink;
  UTF8OutputStream out(sink.rdbuf());
  // The level counts blanks in steps of 2: 0, then 4 before b, 2 before c, and -2 before d, where
  // a negative level writes none.
  out << indent << "a\n" << indent_inc << indent_inc << indent << "b\n" << indent_dec << indent
      << "c\n" << indent_dec << indent_dec << indent << "d\n";
  EXPECT_EQ(sink.str(), "a\n    b\n  c\nd\n");
  EXPECT_EQ(out.indent_level, -2);
}

TEST(UTF8OutputFile, SixHundredLatin1BytesMatchIconv) {
  const ScratchFolder scratch;
  const std::string& dir = scratch.path();
  ASSERT_FALSE(dir.empty());
  const std::string latin1(600, '\xE9');
  write_bytes(dir + "/in.txt", latin1);
  {
    UTF8OutputFile out;
    ASSERT_TRUE(out.open(dir + "/ours.txt"));
    out << latin1;
    // Closing by hand gives a result to check; the destructor could not report a failure.
    ASSERT_TRUE(out.close());
  }
  const std::string command =
      "iconv -f latin1 -t utf-8 '" + dir + "/in.txt' > '" + dir + "/iconv.txt'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string ours = read_bytes(dir + "/ours.txt");
  EXPECT_EQ(ours.size(), 1200u);
  EXPECT_EQ(ours, read_bytes(dir + "/iconv.txt"));
}

TEST(UTF8OutputFile, OldFileStaysUntilTheNewOneIsComplete) {
  const ScratchFolder scratch;
  const std::string& dir = scratch.path();
  const std::string path = dir + "/scene.wrl";
  write_bytes(path, "old");
  {
    UTF8OutputFile out;
    ASSERT_TRUE(out.open(path));
    out << "new";
    // Even flushed text must not show under the final name yet.
    out.flush();
    EXPECT_EQ(read_bytes(path), "old");
    // Without this the destructor would replace the old file, as the next block shows.
    out.discard();
  }
  EXPECT_EQ(read_bytes(path), "old");
  {
    UTF8OutputFile out;
    ASSERT_TRUE(out.open(path));
    out << "new";
  }  // the destructor puts a good file in place
  EXPECT_EQ(read_bytes(path), "new");

  UTF8OutputFile nowhere;
  EXPECT_FALSE(nowhere.open(dir + "/missing/scene.wrl"));
  EXPECT_TRUE(nowhere.fail());
}

TEST(Utf8Buffers, CodePointsRoundTripAtEveryLengthBoundary) {
  // The codes sit on both sides of each length change, up to the six-byte form that covers 31
  // bits. For example 0x20AC splits into 0010, 000010 and 101100, which gives E2 82 AC.
  struct Case {
    uint32_t code;
    std::string bytes;
  } cases[] = {
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
      {0x200000, "\xF8\x88\x80\x80\x80"},
      {0x4000000, "\xFC\x84\x80\x80\x80\x80"},
      {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
  };
  for (const auto& c : cases) {
    std::string utf8;
    // The larger codes survive this cast only where wchar_t has 32 bits.
    write_to_utf8_buffer(std::wstring(1, wchar_t(c.code)), utf8);
    EXPECT_EQ(utf8, c.bytes) << std::hex << c.code;
    std::wstring back;
    read_from_utf8_buffer(utf8, back);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(uint32_t(back[0]), c.code);
  }
  std::string dropped;
  // A code that needs a 32nd bit has no encoding and is left out, while its neighbours stay.
  write_to_utf8_buffer(std::wstring{L'a', wchar_t(0x80000000u), L'b'}, dropped);
  EXPECT_EQ(dropped, "ab");
}

TEST(Utf8Buffers, MalformedInputReadsAsReplacementNeverGarbage) {
  // Each byte that cannot be decoded yields its own U+FFFD, and reading resumes at the next byte:
  // after a lone 0xC3 the A is still read as a letter.
  struct Case {
    std::string bytes;
    std::wstring text;
  } cases[] = {
      {"a\x80z", L"a\xFFFDz"},          // stray continuation byte
      {"\xBF\xBF", L"\xFFFD\xFFFD"},    // two of them
      {"a\xE2\x82", L"a\xFFFD\xFFFD"},  // cut off by the end: nothing read past it
      {"\xC3" "A", L"\xFFFD" L"A"},     // lead byte without its continuation
      {"x\0y", L"x"},                   // ends at a zero code point
      {"\xFE\xFF", L"\xFFFD\xFFFD"},    // would decode past 31 bits
  };
  for (const auto& c : cases) {
    std::wstring text;
    read_from_utf8_buffer(c.bytes, text);
    EXPECT_EQ(text, c.text);
  }
}

TEST(UTF8InputStream, ReadsWordsBackAsBytes) {
  std::istringstream source("  \xC3\xA9t\xC3\xA9 \x80x \xE2\x82\xAC  \xF0\x9F\x98\x80");
  UTF8InputStream in(source.rdbuf());
  std::string word;
  in >> word;
  EXPECT_EQ(word, "\xE9t\xE9");
  in >> word;
  // In a byte string a malformed byte reads as a question mark, not as 0xFD, the low byte of
  // U+FFFD.
  EXPECT_EQ(word, "?x");
  in >> word;
  EXPECT_EQ(word, "\xAC");  // the low byte of U+20AC
  std::wstring wide;
  in >> wide;
  // A wide string keeps the whole code point, where a byte string would keep only its low byte.
  EXPECT_EQ(wide, std::wstring(1, wchar_t(0x1F600)));
}

}  // namespace
}  // namespace vesk
