/*
 * Checks the generator against fixed outputs, a recurrence computed beside it and the ranges of
 * its scaled draws; draws advance the state, so the tests of Rnd start from new objects.
 */
#include "vesk/rnd.h"

#include <gtest/gtest.h>

using vesk::Rnd;

TEST(Rnd, PublishedValuesForSeedOneToSix) {
  Rnd rnd(1, 2, 3, 4, 5, 6);
  EXPECT_EQ(rnd.table(0), 2437187438u);
  EXPECT_EQ(rnd.table(255), 3612322741u);
  EXPECT_EQ(rnd.Kiss(), 373793628u);
  EXPECT_EQ(rnd.Kiss(), 2003891904u);
}

TEST(Rnd, UniScalesOneStep) {
  Rnd rnd(1, 2, 3, 4, 5, 6);
  // This is the first Kiss output for the same seed, 373793628, divided by 2^32.
  EXPECT_NEAR(rnd.Uni(), 0.0870305946834168, 1e-15);
}

TEST(Rnd, AllZeroSeedIsTheCongruentialSequenceAlone) {
  Rnd rnd(0, 0, 0, 0, 0, 0);
  EXPECT_EQ(rnd.Kiss(), 822423431u);
  // z, w and jsr stay 0: each output is jcong = 69069 * jcong + 1234567.
  uint32_t jcong = 822423431u;
  for (int i = 0; i < 1000; ++i) {
    jcong = 69069u * jcong + 1234567u;
    ASSERT_EQ(rnd.Kiss(), jcong);
  }
}

TEST(Rnd, OneWordSeedEqualsSixMultiples) {
  for (uint32_t s : {1u, 12345u, 0x80000001u, 0xFFFFFFFFu}) {
    Rnd one(s);
    // The products wrap modulo 2^32, so 0x80000001 doubles to 2.
    Rnd six(s, 2 * s, 3 * s, 4 * s, 5 * s, 6 * s);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(one.Kiss(), six.Kiss()) << "seed " << s;
  }
}

// The largest 32-bit word over 2^32 is 1 - 2^-32, which a double can hold but a float would round
// to 1.
TEST(Rnd, UniStaysBelowOne) {
  Rnd rnd(0xFFFFFFFFu);
  for (int i = 0; i < 100000; ++i) {
    const double u = rnd.Uni();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

TEST(Rnd, Rnd2StaysInItsRange) {
  for (int i = 0; i < 1000; ++i) {
    // Equal bounds are a range of one value, not an empty one.
    EXPECT_EQ(vesk::rnd2(5, 5), 5u);
    EXPECT_LE(vesk::rnd2(0, 9), 9u);
  }
}
