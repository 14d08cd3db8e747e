#include "vesk/object_pointer.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using vesk::ObjectPointer;
using vesk::ObjectPointerVectorElement;

namespace {

int alive = 0;

struct Node {
  Node() { ++alive; }
  virtual ~Node() { --alive; }
  virtual int kind() const { return 0; }
  int value = 1;
};

struct FaceSet : Node {
  int kind() const override { return 1; }
  std::vector<int> indices = std::vector<int>(100, 7);  // leaks show under ASan
};

struct LineSet : Node {
  int kind() const override { return 2; }
};

struct Geometry {
  virtual ~Geometry() = default;
  virtual int corners() const = 0;
};

struct Triangle : Geometry {
  int corners() const override { return 3; }
};

class ObjectPointerTest : public ::testing::Test {
 protected:
  void SetUp() override { alive = 0; }
  void TearDown() override { EXPECT_EQ(alive, 0) << "every child is destroyed exactly once"; }
};

}  // namespace

TEST_F(ObjectPointerTest, CreatedOnFirstUse) {
  ObjectPointer<Node> pointer;
  EXPECT_TRUE(pointer.null());
  EXPECT_EQ(pointer.get(), nullptr);
  pointer->value = 5;
  EXPECT_FALSE(pointer.null());
  EXPECT_EQ(alive, 1);
  EXPECT_EQ((*pointer).value, 5);
  EXPECT_EQ(pointer->kind(), 0);
}

TEST_F(ObjectPointerTest, InitializeChildCreatesOnceAndKeepsIt) {
  ObjectPointer<Node> geometry;
  FaceSet& first = geometry.initialize_child<FaceSet>();
  first.indices.push_back(9);
  FaceSet& second = geometry.initialize_child<FaceSet>();
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(second.indices.size(), 101u);
  EXPECT_EQ(geometry->kind(), 1);
  EXPECT_EQ(alive, 1);

  // An abstract base is only ever filled through initialize_child.
  ObjectPointer<Geometry> shape;
  EXPECT_EQ(shape.initialize_child<Triangle>().corners(), 3);
  EXPECT_EQ(shape->corners(), 3);
}

// Asking for another class than the one held replaces the child instead of
// misreading it.
TEST_F(ObjectPointerTest, InitializeChildOfAnotherClassReplacesTheChild) {
  ObjectPointer<Node> pointer;
  pointer.initialize_child<FaceSet>();
  EXPECT_EQ(pointer.initialize_child<LineSet>().kind(), 2);
  EXPECT_EQ(alive, 1);
}

TEST_F(ObjectPointerTest, MovingHandsTheChildOver) {
  ObjectPointer<Node> source;
  source.initialize_child<FaceSet>().value = 42;
  Node* child = source.get();
  ObjectPointer<Node> target(std::move(source));
  EXPECT_TRUE(source.null());
  EXPECT_EQ(target.get(), child);

  ObjectPointer<Node> other;
  other.initialize_child<LineSet>();
  EXPECT_EQ(alive, 2);
  other = std::move(target);  // the line set goes, the face set moves in
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(other->value, 42);
  EXPECT_TRUE(target.null());
}

// A list of elements that grows many times, with empty elements in between,
// still owns each child once and destroys each once.
TEST_F(ObjectPointerTest, VectorElementsKeepTheirChildrenWhileTheListGrows) {
  {
    std::vector<ObjectPointerVectorElement<Node>> list;
    std::vector<Node*> children;
    for (int i = 0; i < 100; ++i) {
      list.emplace_back();
      if (i % 3 == 0) continue;  // an empty slot
      Node& node = i % 2 == 0 ? static_cast<Node&>(list.back().initialize_child<FaceSet>())
                              : static_cast<Node&>(list.back().initialize_child<LineSet>());
      node.value = i;
      children.push_back(&node);
    }
    std::size_t k = 0;
    for (int i = 0; i < 100; ++i) {
      if (i % 3 == 0) {
        EXPECT_TRUE(list[i].null());
        continue;
      }
      EXPECT_EQ(list[i].get(), children[k++]);
      EXPECT_EQ(list[i]->value, i);
      EXPECT_EQ(list[i]->kind(), i % 2 == 0 ? 1 : 2);
    }
    ObjectPointerVectorElement<Node> taken = std::move(list[1]);
    EXPECT_TRUE(list[1].null());
    list.erase(list.begin(), list.begin() + 10);
    EXPECT_EQ(alive, 61);  // five of the first ten were destroyed, one was taken
  }
}
