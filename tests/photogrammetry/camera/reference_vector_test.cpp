/*
 * Checks that a ReferenceVector keeps pointers to the caller's own objects, whether built from a
 * std::vector or filled by push_back.
 */
#include "camera/reference_vector.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ReferenceVector, PointsAtTheCallersElementsInOrder) {
  std::vector<int> values = {4, 5, 6};
  ReferenceVector<int> refs(values);
  ASSERT_EQ(refs.size(), 3u);
  for (uint32_t i = 0; i < refs.size(); ++i) EXPECT_EQ(refs[i], &values[i]);
  *refs[1] = 50;  // writes reach the caller's object
  EXPECT_EQ(values[1], 50);

  std::vector<int> none;
  EXPECT_EQ(ReferenceVector<int>(none).size(), 0u);
}

TEST(ReferenceVector, GrowsByAppending) {
  int a = 1, b = 2;
  ReferenceVector<int> refs;
  refs.reserve(2);
  // Appending b before a shows that insertion order counts, not declaration or value.
  refs.push_back(&b);
  refs.push_back(&a);
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(*refs[0], 2);
  EXPECT_EQ(*refs.back(), 1);
}

}  // namespace
