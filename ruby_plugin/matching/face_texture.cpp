// Left-texture rasterisation of a patch and the PPM patch dumps.
#include "matching/face_texture.h"

#include <cmath>
#include <sstream>
#include <vector>

#include "matching/face_matching.h"
#include "vesk/atomic_file.h"
#include "vesk/number_text.h"

using vesk::Coordinate2D;
using vesk::Coordinate3D;

// Rasterises a face's left triangle into its patch grid and writes a patch's two textures out as
// PPM images. fill_left_texture first lets the pixel operation size and clear the grid, then runs
// two half-triangle scans that hand covered pixels back to that operation, which stores the
// pixel's colour with its position in the triangle. The scan works in float and clips rows and
// columns before converting them to integers. The dump path is separate: it has the right texture
// computed, turns the records into two images and names them from a process-wide prefix and
// counter.
template <typename T>
Coordinate2D<T> get_triangle_coordinate(const Coordinate2D<T>& p, const Coordinate2D<T>& A, const Coordinate2D<T>& B,
                                        const Coordinate2D<T>& C) {
  // The same tolerance serves for the determinant and for single edge components, so it is
  // absolute and does not scale with the triangle.
  const T tolerance = T(1e-4);
  const Coordinate2D<T> e1 = B - A, e2 = C - A, q = p - A;
  const T det = e1.x * e2.y - e1.y * e2.x;
  T u = 0, v = 0;
  if (std::fabs(det) > tolerance) {
    // Cramer's rule on q = u e1 + v e2. With A (0,0), B (4,0), C (0,2) and p (1,1), det is 8, v =
    // (1*4 - 1*0) / 8 = 0.5 and u = (1 - 0*0.5) / 4 = 0.25.
    v = (q.y * e1.x - q.x * e1.y) / det;
    // u comes from whichever row of the equation has a usable divisor: x when e1 has a horizontal
    // extent, otherwise y.
    u = std::fabs(e1.x) > tolerance ? (q.x - e2.x * v) / e1.x : (q.y - e2.y * v) / e1.y;
  } else if (vesk::norm(e1) >= vesk::norm(e2)) {
    // On a collapsed triangle one coordinate is pinned to 0 and the other is measured along the
    // longer edge; if that edge has no extent either, the result is (0, 0).
    v = 0;
    u = std::fabs(e1.x) > tolerance ? q.x / e1.x : (std::fabs(e1.y) > tolerance ? q.y / e1.y : T(0));
  } else {
    u = 0;
    v = std::fabs(e2.x) > tolerance ? q.x / e2.x : (std::fabs(e2.y) > tolerance ? q.y / e2.y : T(0));
  }
  return Coordinate2D<T>(u, v);
}

// The template body lives in this source file, so other files can link only against the types
// instantiated here.
template Coordinate2D<double> get_triangle_coordinate<double>(const Coordinate2D<double>&, const Coordinate2D<double>&,
                                                              const Coordinate2D<double>&, const Coordinate2D<double>&);

namespace {

// Largest magnitude of a corner coordinate: its truncation plus 2 stays far
// inside 32 bits.
constexpr double kMaxCoordinate = 1073741824.0;

// The whole pixels from ceil(lo) to floor(hi) inside [first, last], found
// in floating point so that no out-of-range value is ever converted.
bool clip_span(float lo, float hi, int first, int last, int& from, int& to) {
  if (first > last) return false;
  const float a = std::ceil(lo), b = std::floor(hi);
  // The comparisons are written negated so that a NaN bound fails them and is refused before the
  // conversions below. For 2.3 to 5.8 within [0, 4], a is 3 and b is 5, giving the pixels 3 to 4.
  if (!(a <= b) || !(b >= float(first)) || !(a <= float(last))) return false;
  from = a > float(first) ? int(a) : first;
  to = b < float(last) ? int(b) : last;
  return from <= to;
}

template <class T>
T max_of(T a, T b) { return a > b ? a : b; }
template <class T>
T min_of(T a, T b) { return a < b ? a : b; }

// Truncates and keeps the low eight bits, so values wrap instead of saturating: 255.9 gives 255,
// 260 gives 4. NaN and values outside the 32-bit range give 0, since converting them could be
// undefined.
uint8_t low_byte(float value) {
  if (!(value > -2147483648.0f && value < 2147483648.0f)) return 0;
  return uint8_t(int64_t(value) & 0xFF);
}

// A function-local static is built on first use, so the setting is usable even from another file's
// static initialiser.
std::string& prefix_setting() {
  static std::string prefix;
  return prefix;
}

uint32_t& counter_value() {
  static uint32_t counter = 0;
  return counter;
}

}  // namespace

// Keeps both pointers without owning them; the image and the patch must outlive the scans that use
// this operation.
bool CreateTexturePixOp::set(const vesk::RawImageBuffer* image_, ImagePatch* patch_) {
  image = image_;
  patch = patch_;
  int64_t lo_x = INT64_MAX, lo_y = INT64_MAX, hi_x = INT64_MIN, hi_y = INT64_MIN;
  for (int k = 0; k < 3; ++k) {
    const double x = patch->triangle[0][k].x, y = patch->triangle[0][k].y;
    // Written so that NaN fails as well; the integer conversions below rely on this bound.
    if (!(std::fabs(x) < kMaxCoordinate) || !(std::fabs(y) < kMaxCoordinate)) return false;
    lo_x = min_of<int64_t>(lo_x, int64_t(x));
    lo_y = min_of<int64_t>(lo_y, int64_t(y));
    // The far side is exclusive. Corners at x = 10.7, 14.2 and 12.0 give 10 and 16, a grid six
    // wide for columns 10 to 15.
    hi_x = max_of<int64_t>(hi_x, int64_t(x + 2));
    hi_y = max_of<int64_t>(hi_y, int64_t(y + 2));
  }
  // Tested in 64 bits before narrowing, because the image size below is passed as 16-bit numbers.
  if (hi_x - lo_x > 65535 || hi_y - lo_y > 65535) return false;
  min_x = int32_t(lo_x);
  min_y = int32_t(lo_y);
  max_x = int32_t(hi_x);
  max_y = int32_t(hi_y);
  vesk::VKImageInfo info(uint16_t(max_x - min_x), uint16_t(max_y - min_y), 8, 3);
  patch->pixels.begin(info);
  if (!patch->pixels.has_pixels()) return false;
  // A grid of the same size keeps its storage: records of an earlier face
  // must not survive into this one.
  patch->clear_pixels();
  return true;
}

void CreateTexturePixOp::process_pixel(int y, int x) {
  // A negative index becomes a huge unsigned number, so one comparison refuses both ends.
  if (unsigned(y) >= image->height() || unsigned(x) >= image->width()) return;
  const int64_t gy = int64_t(y) - min_y, gx = int64_t(x) - min_x;
  if (gy < 0 || gx < 0 || gy >= patch->pixels.height() || gx >= patch->pixels.width()) return;
  // Uses the double-precision corners, while the scan chose the pixel with float ones, so a border
  // pixel may get a u or v slightly outside 0 to 1.
  const Coordinate2D<double> uv = get_triangle_coordinate(Coordinate2D<double>(x, y), patch->triangle[0][0],
                                                          patch->triangle[0][1], patch->triangle[0][2]);
  ImagePatch::PixelInfo& record = patch->pixels[int(gy)][int(gx)];
  const vesk::RGBColor8bit& c = (*image)[y][x];
  // Only the left colour is known at this point, so the right photo's slot is marked empty.
  record.valid[0] = 1;
  record.valid[1] = 0;
  record.u = float(uv.x);
  record.v = float(uv.y);
  record.colour[0] = Coordinate3D<float>(c.r, c.g, c.b);
  record.colour[1] = Coordinate3D<float>(0, 0, 0);
}

// Walks the integer rows shared by the long and the short edge and fills the columns between them.
// The row through the middle vertex can be visited by both halves, which is harmless because a
// second visit writes the same record.
template <>
void TriangleRaster<CreateTexturePixOp, float, 0, float>::scan(const Coordinate2D<float>& a,
                                                               const Coordinate2D<float>& b,
                                                               const Coordinate2D<float>& c,
                                                               const Coordinate2D<float>& d, bool upper) {
  // Only pixels on the photo and in the grid can be recorded.
  const int col_first = max_of<int32_t>(op.min_x, 0);
  // max_x is exclusive, hence the minus one; the photo's width is treated the same way.
  const int col_last = min_of<int64_t>(int64_t(op.max_x) - 1, int64_t(op.image->width()) - 1);
  const int row_first = max_of<int32_t>(op.min_y, 0);
  const int row_last = min_of<int64_t>(int64_t(op.max_y) - 1, int64_t(op.image->height()) - 1);
  auto flat_row = [&](const Coordinate2D<float>& p, const Coordinate2D<float>& q) {
    // A horizontal edge meets pixel centres only if its y is a whole number.
    if (p.y - std::trunc(p.y) != 0.0f) return;
    int row, unused, from, to;
    if (!clip_span(p.y, p.y, row_first, row_last, row, unused)) return;
    if (!clip_span(min_of(p.x, q.x), max_of(p.x, q.x), col_first, col_last, from, to)) return;
    for (int x = from; x <= to; ++x) op.process_pixel(row, x);
  };
  // The long edge has no height, so the slope division below would divide by zero.
  if (a.y == b.y) {
    flat_row(a, b);
    return;
  }
  // A half without height is just its short edge; the other scan covers the rest of the triangle.
  if (c.y == d.y) {
    flat_row(c, d);
    return;
  }
  int y0, y1;
  if (!clip_span(max_of(a.y, c.y), min_of(b.y, d.y), row_first, row_last, y0, y1)) return;
  const float sab = (b.x - a.x) / (b.y - a.y);
  const float scd = (d.x - c.x) / (d.y - c.y);
  // In the upper half both edges leave the top vertex, so the smaller slope is on the left; in the
  // lower half they meet at the bottom, so the larger one is. For top (4,0), middle (0,4), bottom
  // (4,8), the slopes are 0 and -1 above, 0 and 1 below: short edge left both times, and row 2
  // spans columns 2 to 4.
  const bool short_left = (upper && sab > scd) || (!upper && scd > sab);
  for (int y = y0; y <= y1; ++y) {
    const float fy = float(y);
    const float x_ab = (fy - a.y) * sab + a.x;
    const float x_cd = (fy - c.y) * scd + c.x;
    const float xl = short_left ? x_cd : x_ab, xr = short_left ? x_ab : x_cd;
    int from, to;
    // A narrow row may hold no whole column while later rows still do, so the loop goes on.
    if (!clip_span(xl, xr, col_first, col_last, from, to)) continue;
    for (int x = from; x <= to; ++x) op.process_pixel(y, x);
  }
}

bool fill_left_texture(const vesk::RawImageBuffer& left, ImagePatch& patch) {
  TriangleRaster<CreateTexturePixOp, float, 0, float> raster;
  // Must come before the scans: it sets the bounds they clip to and the grid they write to.
  if (!raster.op.set(&left, &patch)) return false;
  Coordinate2D<float> P[3];
  for (int k = 0; k < 3; ++k) P[k] = Coordinate2D<float>(float(patch.triangle[0][k].x), float(patch.triangle[0][k].y));
  int top = 0, bottom = 0;
  for (int k = 1; k < 3; ++k) {
    // Strict comparisons leave both indices at 0 only if the three heights are equal, which the
    // test below relies on.
    if (P[k].y < P[top].y) top = k;
    if (P[k].y > P[bottom].y) bottom = k;
  }
  int middle;
  if (top == bottom) {
    top = 0, middle = 1, bottom = 2;
  } else {
    // The indices add up to 3, so top 2 and bottom 0 leave 1.
    middle = 3 - top - bottom;
  }
  raster.scan(P[top], P[bottom], P[top], P[middle], true);
  raster.scan(P[top], P[bottom], P[middle], P[bottom], false);
  // Success means the grid was laid out; a triangle wholly off the photo also returns true, with
  // no valid record.
  return true;
}

const std::string& dump_path_prefix() { return prefix_setting(); }
void set_dump_path_prefix(const std::string& prefix) { prefix_setting() = prefix; }
uint32_t dump_counter() { return counter_value(); }

bool write_dump_image(const std::string& path, const vesk::RawImageBuffer& image) {
  std::ostringstream header;
  // A host locale with digit grouping could otherwise write 1024 as 1,024 and spoil the header.
  vesk::use_classic_numbers(header);
  header << "P6\n\n" << image.width() << ' ' << image.height() << "\n255\n";
  const std::string text = header.str();
  std::vector<unsigned char> bytes(text.begin(), text.end());
  // PPM stores red, green, blue, so an exchanged image has its first and third channels swapped on
  // output.
  const bool swap = image.is_exchanged();
  bytes.reserve(bytes.size() + std::size_t(image.width()) * image.height() * 3);
  for (int y = 0; y < image.height(); ++y) {
    const vesk::RGBColor8bit* row = image[y];
    for (int x = 0; x < image.width(); ++x) {
      bytes.push_back(swap ? row[x].b : row[x].r);
      bytes.push_back(row[x].g);
      bytes.push_back(swap ? row[x].r : row[x].b);
    }
  }
  vesk::AtomicFile file;
  if (!file.open(path)) return false;
  if (!file.write(bytes.data(), bytes.size())) {
    file.discard();
    return false;
  }
  return file.commit();
}

void FaceMatching::dump_image_patch(ImagePatch& patch, const vesk::RawImageBuffer& right, double first,
                                    double second) {
  // Taken before any early return, so calls that write nothing still use up a number and file
  // names can have gaps.
  const uint32_t number = counter_value()++;
  // Runs even when no prefix is set, so the call can change the patch without writing a file.
  if (compute_face_texture_right(patch, right) == 0) return;
  const std::string& prefix = prefix_setting();
  if (prefix.empty()) return;
  const int w = patch.pixels.width(), h = patch.pixels.height();
  vesk::RawImageBuffer images[2];
  for (int i = 0; i < 2; ++i) {
    images[i].begin(vesk::VKImageInfo(uint16_t(w), uint16_t(h), 8, 3));
    for (int y = 0; y < h && images[i].has_pixels(); ++y)
      for (int x = 0; x < w; ++x) images[i][y][x] = vesk::RGBColor8bit(0, 0, 0, 0);
  }
  if (!images[0].has_pixels() || !images[1].has_pixels()) return;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const ImagePatch::PixelInfo& p = patch.pixels[y][x];
      for (int i = 0; i < 2; ++i) {
        // Pixels without a colour from photo i keep the black background.
        if (!p.valid[i]) continue;
        images[i][y][x] =
            vesk::RGBColor8bit(low_byte(p.colour[i].x), low_byte(p.colour[i].y), low_byte(p.colour[i].z), 255);
      }
    }
  }
  // The file name must not follow a host's locale: 0.5, never 0,5.
  std::ostringstream tail;
  vesk::use_classic_numbers(tail);
  tail << first << '_' << second << ".ppm";
  // With prefix "out/p", number 7 and the values 0.5 and 2, the left file is
  // out/p7_left_0.5_2.ppm.
  const std::string start = prefix + std::to_string(number);
  write_dump_image(start + "_left_" + tail.str(), images[0]);
  write_dump_image(start + "_right_" + tail.str(), images[1]);
}
