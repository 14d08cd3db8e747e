// Colours for drawing matched points: 25 fixed, well-told-apart colours and,
// past them, random ones that differ from every earlier entry.
#pragma once

#include <vector>

#include "vesk/image.h"

class ColorTable {
 public:
  // max(n, 25) colours: the fixed ones, then colours drawn with rand() (no
  // seed is set here), each redrawn until it is new.
  explicit ColorTable(unsigned n);
  std::vector<vesk::RGBColor8bit> colors;
};

// The fixed colours, alpha 255.
extern const vesk::RGBColor8bit kFixedColors[25];
