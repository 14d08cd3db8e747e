/*
 * Pins the edge behaviour of the fixed-capacity StaticVector and the arithmetic of the small
 * coordinate and rectangle types.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vesk/geometry.h"
#include "vesk/static_vector.h"

using vesk::Coordinate3D;
using vesk::StaticVector;
using P3 = Coordinate3D<double>;

TEST(StaticVector, CountFromConstructorIsClamped) {
  EXPECT_EQ((StaticVector<P3, 18>(25).size()), 18u);
  StaticVector<P3, 18> five(5);
  ASSERT_EQ(five.size(), 5u);
  // Slots counted by the constructor hold zero points, not leftover memory.
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(five[i], P3(0, 0, 0));
}

TEST(StaticVector, PushPastCapacityIsDropped) {
  StaticVector<P3, 18> v;
  // The push with x = 18 finds the vector full and changes nothing.
  for (int i = 0; i < 19; ++i) v.push_back(P3(i, 0, 0));
  ASSERT_EQ(v.size(), 18u);
  for (uint32_t i = 0; i < 18; ++i) EXPECT_EQ(v[i].x, double(i));
}

TEST(StaticVector, CopyKeepsSlotsAndCount) {
  StaticVector<int, 4> a;
  a.push_back(7);
  a.push_back(9);
  StaticVector<int, 4> b = a;
  // Clearing the source shows that the copy has its own count.
  a.clear();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[1], 9);
}

TEST(Coordinate3D, ArithmeticAndProducts) {
  const P3 a(1, 2, 3), b(4, 5, 6);
  EXPECT_EQ(a + b, P3(5, 7, 9));
  EXPECT_EQ(b - a, P3(3, 3, 3));
  EXPECT_EQ(2.0 * a, P3(2, 4, 6));
  EXPECT_EQ(b / 2.0, P3(2, 2.5, 3));
  // Between two points * is the dot product: 4 + 10 + 18 = 32.
  EXPECT_DOUBLE_EQ(a * b, 32.0);
  EXPECT_EQ(vesk::cross(P3(1, 0, 0), P3(0, 1, 0)), P3(0, 0, 1));
  EXPECT_DOUBLE_EQ(vesk::norm(P3(3, 4, 12)), 13.0);
}

TEST(Coordinate3D, DivisionByZeroIsNotGuarded) {
  P3 origin;
  // Each part is 0/0, which is NaN in IEEE arithmetic.
  origin /= 0.0;
  EXPECT_TRUE(std::isnan(origin.x) && std::isnan(origin.y) && std::isnan(origin.z));
}

TEST(Rectangle2D, WidthAndHeight) {
  vesk::Rectangle2D<float> r({2, 3}, {5, 4});
  // The arguments are two corners, so the width is 5 - 2.
  EXPECT_EQ(r.width(), 3);
  EXPECT_EQ(r.height(), 1);
}
