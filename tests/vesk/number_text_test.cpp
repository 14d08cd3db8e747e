// Number text read and written in the "C" form whatever locale the host set.
#include "vesk/number_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

#include "comma_locale.h"

namespace {

using vesk::text_to_double;
using vesk::text_to_long_double;

struct ParseCase {
  const char* text;
  double value;
  std::size_t used;  // characters read
};

// Worked out by hand; the same under any locale.
const ParseCase kParseCases[] = {
    {"2100", 2100, 4},
    {"5.27", 5.27, 4},
    {"  -1.5e3 mm", -1500, 8},
    {"1,5", 1, 1},  // a comma ends the number
    {"1.024,5", 1.024, 5},
    {"+.25", 0.25, 4},
    {"0x1p3", 8, 5},
    {"inf", HUGE_VAL, 3},
    {"-Infinity", -HUGE_VAL, 9},
    {"", 0, 0},
    {"abc", 0, 0},
    {"1e400", HUGE_VAL, 5},
};

void expect_parses(const char* where) {
  for (const ParseCase& c : kParseCases) {
    char* end = nullptr;
    EXPECT_EQ(text_to_double(c.text, &end), c.value) << where << ": " << c.text;
    EXPECT_EQ(std::size_t(end - c.text), c.used) << where << ": " << c.text;
    char* long_end = nullptr;
    text_to_long_double(c.text, &long_end);
    EXPECT_EQ(long_end, end) << where << ": " << c.text;
  }
  EXPECT_EQ(text_to_long_double("5.27"), 5.27L);
  EXPECT_EQ(text_to_long_double("-1.5e3"), -1500.0L);
  EXPECT_TRUE(std::isnan(text_to_double("nan")));
  EXPECT_EQ(text_to_double("7.25"), 7.25);  // no end pointer asked for
  EXPECT_EQ(text_to_long_double("2100.25"), 2100.25L);
}

TEST(NumberText, ReadsAsTheCLocaleDoes) { expect_parses("C locale"); }

// Under a decimal comma strtod reads "5.27" as 5 and "2100.25" as 2100:
// these must not.
TEST(NumberText, ReadsTheSameUnderADecimalComma) {
  CommaNumericLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma can be had here";
  ASSERT_EQ(std::strtod("5.27", nullptr), 5.0);  // the locale is in force
  expect_parses("decimal comma");
}

TEST(NumberText, StreamsWriteAndReadTheCFormUnderACommaGlobalLocale) {
  CommaGlobalLocale comma;
  std::ostringstream host;
  host << 1024.5;
  ASSERT_EQ(host.str(), "1.024,5");  // what a stream made now writes

  std::ostringstream out;
  vesk::use_classic_numbers(out);
  out.precision(20);
  out << 1024.5 << ' ' << 1234567 << ' ' << 0.1;
  EXPECT_EQ(out.str(), "1024.5 1234567 0.10000000000000000555");

  std::istringstream in("1.024 2048 5.27");
  vesk::use_classic_numbers(in);
  double a = 0, c = 0;
  unsigned b = 0;
  in >> a >> b >> c;
  EXPECT_FALSE(in.fail());
  EXPECT_EQ(a, 1.024);
  EXPECT_EQ(b, 2048u);
  EXPECT_EQ(c, 5.27);
}

}  // namespace
