/*
 * Checks iterators that walk a window reaching past the edges of an image, where positions outside
 * are mirrored back about the edge pixel without repeating it. position_image stores each pixel's
 * own coordinates as its colour, so the red or green values met on a walk tell which columns or
 * rows were visited. The tests go from single rows, through stacks of rows, to windows clipped
 * both ways and moved one column to the right, and end with plain rows.
 */
#include "vesk/clip_iterators.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace vesk {
namespace {

typedef whole_sample_symmetry_extension WS;

// Pixel (x, y) holds red x and green y, so a visited sample names its place.
RawImageBuffer position_image(int w, int h) {
  // Coordinates are kept in eight bits, so places are distinct only up to 256 pixels a side.
  RawImageBuffer image;
  image.begin(VKImageInfo((unsigned short)w, (unsigned short)h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image[y][x] = RGBColor8bit(uint8_t(x), uint8_t(y), 0, 255);
  return image;
}

template <class Row>
std::vector<int> columns_of(const Row& row) {
  std::vector<int> visited;
  for (auto it = row.begin(); it != row.end(); ++it) visited.push_back((*it).r);
  return visited;
}

// The window runs from x0 up to but not including x1 in an image w pixels wide; columns lists the
// source column expected at each step.
struct WalkCase {
  int w, x0, x1;
  std::vector<int> columns;
};
// GoogleTest finds this function by its name and prints a case with it, such as w6_-2to3.
void PrintTo(const WalkCase& c, std::ostream* os) {
  *os << "w" << c.w << "_" << c.x0 << "to" << c.x1;
}

class LeftClippedWalk : public testing::TestWithParam<WalkCase> {};

// Column -k reads column k, so a window from -2 to 3 visits 2, 1, 0, 1, 2.
TEST_P(LeftClippedWalk, MirrorsAboutColumnZeroWithoutRepeatingIt) {
  const WalkCase& c = GetParam();
  const RawImageBuffer image = position_image(c.w, 3);
  RowIterator_clip_left<const RGBColor8bit, WS> first, last;
  clip_left_ws_row_iterators(image, c.x0, 1, c.x1, 3, first, last);
  EXPECT_EQ(columns_of(first), c.columns);
  EXPECT_EQ((*first.begin()).g, 1);
}

INSTANTIATE_TEST_SUITE_P(ClipIterators, LeftClippedWalk,
                         testing::Values(WalkCase{6, -2, 3, {2, 1, 0, 1, 2}},
                                         WalkCase{6, -1, 4, {1, 0, 1, 2, 3}},
                                         WalkCase{6, 0, 3, {0, 1, 2}},
                                         WalkCase{3, -2, 3, {2, 1, 0, 1, 2}}));

class RightClippedWalk : public testing::TestWithParam<WalkCase> {};

// Past the last column the walk folds back: with width 10, column 10 reads 2 * 9 - 10 = 8.
TEST_P(RightClippedWalk, TurnsBackAtTheLastColumnWithoutRepeatingIt) {
  const WalkCase& c = GetParam();
  const RawImageBuffer image = position_image(c.w, 2);
  RowIterator_clip_right<const RGBColor8bit, WS> first, last;
  clip_right_ws_row_iterators(image, c.x0, 0, c.x1, 2, first, last);
  EXPECT_EQ(columns_of(first), c.columns);
}

INSTANTIATE_TEST_SUITE_P(ClipIterators, RightClippedWalk,
                         testing::Values(WalkCase{10, 6, 11, {6, 7, 8, 9, 8}},
                                         WalkCase{10, 7, 10, {7, 8, 9}},
                                         WalkCase{10, 9, 11, {9, 8}},
                                         WalkCase{5, 2, 7, {2, 3, 4, 3, 2}},
                                         WalkCase{2, 1, 3, {1, 0}}));

TEST(RowWalks, WindowAboveTheTopVisitsMirroredRows) {
  const RawImageBuffer image = position_image(4, 6);
  RowIterator<const RGBColor8bit> first, last;
  row_iterators(image, 1, 0, 3, 3, first, last);
  // Rows -2..2: reverse from row 2 up to row 0, forward from row 0 to row 3.
  RowIterator<const RGBColor8bit> row2 = first;
  // The steps match the rows above the image: two of them reach row 2, the mirror of row -2, where
  // the reversed part starts.
  ++row2;
  ++row2;
  clip_iterator_left<RowIterator<const RGBColor8bit>, WS> walk(
      reverse_iterator<RowIterator<const RGBColor8bit>>(row2), first),
      end(reverse_iterator<RowIterator<const RGBColor8bit>>(first), last);
  std::vector<int> rows;
  for (; walk != end; ++walk) {
    rows.push_back(walk->begin()->g);
    EXPECT_EQ(columns_of(*walk), std::vector<int>({1, 2}));
  }
  EXPECT_EQ(rows, std::vector<int>({2, 1, 0, 1, 2}));
}

TEST(RowWalks, WindowBelowTheBottomVisitsMirroredRows) {
  const int h = 7;
  const RawImageBuffer image = position_image(5, h);
  clip_iterator_right<RowIterator<const RGBColor8bit>, WS> first, last;
  // Asks for rows 4 to 8 of a seven-row image; rows 7 and 8 mirror about row 6 to rows 5 and 4.
  clip_bottom_ws_row_iterators(image, 2, h - 3, 4, h + 2, first, last);
  std::vector<int> rows;
  for (auto walk = first; walk != last; ++walk) {
    rows.push_back(walk->begin()->g);
    EXPECT_EQ(columns_of(*walk), std::vector<int>({2, 3}));
  }
  EXPECT_EQ(rows, std::vector<int>({h - 3, h - 2, h - 1, h - 2, h - 3}));
}

TEST(RowWalks, BottomRightWindowMirrorsBothWays) {
  const int w = 6, h = 5;
  const RawImageBuffer image = position_image(w, h);
  clip_iterator_right<RowIterator_clip_right<const RGBColor8bit, WS>, WS> first, last;
  // Column 6 reads column 4 and row 5 reads row 3, so each direction turns back once.
  clip_bottomright_ws_row_iterators(image, w - 2, h - 2, w + 1, h + 1, first, last);
  std::vector<int> rows;
  auto walk = first;
  for (int r = 0; r < 3; ++r, ++walk) {
    rows.push_back(walk->ptr->g);
    EXPECT_EQ(columns_of(*walk), std::vector<int>({w - 2, w - 1, w - 2}));
  }
  EXPECT_EQ(rows, std::vector<int>({h - 2, h - 1, h - 2}));
}

TEST(MoveToRight, TopLeftWindowShiftsOneColumnAndRestarts) {
  const RawImageBuffer image = position_image(6, 6);
  typedef RowIterator_clip_left<const RGBColor8bit, WS> Row;
  Row row0, row3;
  clip_left_ws_row_iterators(image, -2, 0, 3, 3, row0, row3);
  Row row2 = row0;
  ++row2;
  ++row2;
  clip_iterator_left<Row, WS> window(reverse_iterator<Row>(row2), row0);
  // The window covered columns -2 to 2 and now covers -1 to 3, so its mirrored part is one sample
  // shorter.
  window.move_to_right();
  auto walk = window;
  std::vector<int> rows;
  for (int r = 0; r < 5; ++r, ++walk) {
    rows.push_back(walk->ptr->g);
    std::vector<int> columns;
    // Walks by count here and by begin and end below, so an end that did not move along would
    // show.
    auto sample = walk->begin();
    for (int c = 0; c < 5; ++c, ++sample) columns.push_back((*sample).r);
    EXPECT_EQ(columns, std::vector<int>({1, 0, 1, 2, 3}));
    EXPECT_EQ(columns_of(*walk), columns);
  }
  EXPECT_EQ(rows, std::vector<int>({2, 1, 0, 1, 2}));
}

TEST(MoveToRight, BottomRightWindowShiftsOneColumn) {
  const int w = 7, h = 4;
  const RawImageBuffer image = position_image(w, h);
  clip_iterator_right<RowIterator_clip_right<const RGBColor8bit, WS>, WS> first, last;
  clip_bottomright_ws_row_iterators(image, w - 4, h - 3, w + 1, h + 2, first, last);
  // Columns 3 to 7 become 4 to 8, and with 6 as the last column, column 8 reads 4. The first row
  // must stay at 1.
  first.move_to_right();
  EXPECT_EQ(columns_of(*first), std::vector<int>({w - 3, w - 2, w - 1, w - 2, w - 3}));
  EXPECT_EQ(first->ptr->g, h - 3);
}

TEST(ClipAccessors, PlainRowsCoverTheSegmentAndStepDown) {
  RawImageBuffer image = position_image(5, 4);
  RowIterator<RGBColor8bit> first, last;
  row_iterators(image, 1, 1, 4, 3, first, last);
  int rows = 0;
  for (auto row = first; row != last; ++row, ++rows) {
    EXPECT_EQ(row.end() - row.begin(), 3);
    // Writes through to the image. Blue starts at 0, so the 0 left in row 3 shows that the walk
    // stopped before it.
    row.begin()->b = 9;
  }
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(image[2][1].b, 9);
  EXPECT_EQ(image[3][1].b, 0);

  ImageBuffer<float, true> grey;
  grey.begin(VKImageInfo(3, 3));
  RowIterator<float> g0, g1;
  row_iterators(grey, 0, 2, 3, 3, g0, g1);
  EXPECT_EQ(g0.begin(), grey[2]);

  // An image without pixels must give a null begin.
  const RawImageBuffer empty;
  RowIterator<const RGBColor8bit> e0, e1;
  row_iterators(empty, 0, 0, 1, 1, e0, e1);
  EXPECT_EQ(e0.begin(), nullptr);
}

}  // namespace
}  // namespace vesk
