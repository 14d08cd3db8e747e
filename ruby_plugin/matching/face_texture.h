// Rasterising a face's left triangle into its patch, and the debugging dump
// of a patch's two textures as PPM files.
#pragma once

#include <cstdint>
#include <string>

#include "matching/image_patch.h"
#include "vesk/geometry.h"
#include "vesk/image.h"

// (u, v) with p = A + u (B - A) + v (C - A); a degenerate triangle (|det| at
// most 1e-4) is treated as the segment along its longer edge.
template <typename T>
vesk::Coordinate2D<T> get_triangle_coordinate(const vesk::Coordinate2D<T>& p, const vesk::Coordinate2D<T>& A,
                                              const vesk::Coordinate2D<T>& B, const vesk::Coordinate2D<T>& C);

// The pixel operation of the left-texture scan: records each covered pixel
// of the left photo in the patch's grid.
struct CreateTexturePixOp {
  const vesk::RawImageBuffer* image = nullptr;
  ImagePatch* patch = nullptr;
  int32_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;

  // Sizes the patch grid to the left triangle's bounding box (truncated
  // corners, plus 2 on the far side) and clears every record. False, with
  // the grid untouched, when a corner is not finite or the box does not fit
  // 16 bits in each direction.
  bool set(const vesk::RawImageBuffer* image, ImagePatch* patch);
  // Row y, column x: records the left photo's pixel with its triangle
  // coordinates; pixels off the photo or off the grid are skipped.
  void process_pixel(int y, int x);
};

// Scan conversion of one half of a triangle: a-b is the long edge from the
// top vertex to the bottom one, c-d the short edge of this half; `upper` is
// true for the half above the middle vertex. A pixel belongs to the
// triangle when its integer point lies inside or on the border.
template <class PixOp, class T, int Tag, class S>
class TriangleRaster {
 public:
  PixOp op;
  void scan(const vesk::Coordinate2D<float>& a, const vesk::Coordinate2D<float>& b,
            const vesk::Coordinate2D<float>& c, const vesk::Coordinate2D<float>& d, bool upper);
};

// Sizes the patch grid and records the pixels of the left photo covered by
// the patch's left triangle. False when the grid cannot be laid out (see
// CreateTexturePixOp::set).
bool fill_left_texture(const vesk::RawImageBuffer& left, ImagePatch& patch);

// Folder and file-name start of patch dumps; empty (the default) means no
// dumps are written.
const std::string& dump_path_prefix();
void set_dump_path_prefix(const std::string& prefix);
// Dumps attempted so far in this process.
uint32_t dump_counter();

// Writes `image` as a binary PPM ("P6", an empty line, the size, 255) to
// `path`, replacing any file there only when the whole file was written.
// False when it could not.
bool write_dump_image(const std::string& path, const vesk::RawImageBuffer& image);
