/*
 * Checks the wrappers that give a class member a typed default and otherwise let it be used like
 * the plain value. Reading goes through the call operator or a conversion, writing through
 * assignment, set or reference.
 */
#include "vesk/member.h"

#include <gtest/gtest.h>

#include <string>

using namespace vesk;

TEST(Member, DefaultsComeFromTheType) {
  // The first () builds the member, the second reads it. 1 and 2 are divided as floating point,
  // since integer division would give 0. The outer parentheses keep the commas away from the
  // macro.
  EXPECT_EQ((FloatMember<double, 1, 2>()()), 0.5);
  EXPECT_EQ((FloatMember<double, 1, 10>()()), 0.1);
  EXPECT_EQ((FloatMember<double, 1, 1>()()), 1.0);
  EXPECT_EQ((FloatMember<double, 100, 1>()()), 100.0);
  EXPECT_EQ((FloatMember<double, 0, 1>()()), 0.0);
  EXPECT_EQ((UIntMember<unsigned int, 1>()()), 1u);
  EXPECT_EQ((UIntMember<unsigned int, 50>()()), 50u);
  EXPECT_EQ((UIntMember<unsigned int, 400>()()), 400u);
  EXPECT_FALSE((UIntMember<bool, 0>()()));
  EXPECT_EQ((IntMember<unsigned int, 0>()()), 0u);
  EXPECT_EQ((IntMember<int, -3>()()), -3);
  EXPECT_TRUE((BoolMember<bool, true>()()));
  EXPECT_EQ(Member<std::string>()(), "");
  EXPECT_EQ(Member<int>()(), 0);
}

TEST(Member, ReadAndAssignedLikeThePlainValue) {
  FloatMember<double, 1, 2> weight;
  weight = 2.5;
  const double twice = weight * 2.0;
  EXPECT_EQ(twice, 5.0);
  weight.reference() += 1.0;
  EXPECT_EQ(weight(), 3.5);
  weight.set(-1.0);
  EXPECT_EQ(weight(), -1.0);

  // Copies hold their own value: 9 goes into copied while weight keeps -1.
  FloatMember<double, 1, 2> copied = weight;
  copied = 9.0;
  EXPECT_EQ(weight(), -1.0);

  Member<std::string> make("Maker");
  Member<std::string> other = make;
  other = "Other";
  const std::string& text = make;
  EXPECT_EQ(text, "Maker");
  EXPECT_EQ(other(), "Other");
}

TEST(Member, VectorAndPointerMembers) {
  VectorMemberWithSize<unsigned char, 5> identifier;
  ASSERT_EQ(identifier.size(), 5u);
  for (unsigned char byte : identifier) EXPECT_EQ(byte, 0);

  PointerMember<void*> data;
  EXPECT_EQ(data(), nullptr);
  int target = 0;
  data = &target;
  EXPECT_EQ(data(), &target);
}
