// The fixed colour list and the random colours past it.
#include "measurements/color_table.h"

#include <algorithm>
#include <cstdlib>

using vesk::RGBColor8bit;

// The constructor copies the whole array, so entry i has the same colour in each table whatever n
// is. The size 25 is repeated there as the minimum, so the two must change together.
const RGBColor8bit kFixedColors[25] = {
    {255, 0, 0},     {0, 0, 255},     {0, 255, 0},     {255, 0, 255},   {255, 127, 36},
    {122, 55, 139},  {255, 255, 0},   {0, 255, 255},   {255, 255, 255}, {128, 128, 128},
    {47, 79, 79},    {70, 130, 180},  {25, 25, 112},   {0, 100, 0},     {205, 92, 92},
    {205, 155, 155}, {139, 26, 26},   {255, 218, 185}, {30, 144, 255},  {46, 139, 87},
    {32, 178, 170},  {189, 183, 107}, {160, 82, 45},   {216, 191, 216}, {139, 28, 98},
};

ColorTable::ColorTable(unsigned n) {
  // n = 10 still gives 25 colours; n = 40 gives the 25 fixed ones and 15 random ones.
  const unsigned size = std::max(n, 25u);
  colors.assign(std::begin(kFixedColors), std::end(kFixedColors));
  colors.reserve(size);
  while (colors.size() < size) {
    RGBColor8bit c;
    bool repeated = true;
    while (repeated) {
      // Separate declarators fix the order of the three draws, which function arguments would not,
      // so a given seed repeats the same colours.
      const int first = std::rand(), second = std::rand(), third = std::rand();
      c = RGBColor8bit(static_cast<unsigned char>(third & 0xFF), static_cast<unsigned char>(second & 0xFF),
                       static_cast<unsigned char>(first & 0xFF), 255);
      // Alpha is left out of the comparison.
      repeated = std::any_of(colors.begin(), colors.end(),
                             [&](const RGBColor8bit& o) { return o.r == c.r && o.g == c.g && o.b == c.b; });
    }
    colors.push_back(c);
  }
}
