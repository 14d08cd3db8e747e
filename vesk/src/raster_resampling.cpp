// Resampling of RawImageBuffer rasters into new sizes and regions.
#include "vesk/raster_resampling.h"

#include <cmath>
#include <cstdint>

#include "vesk/assert.h"
#include "vesk/raster_maps.h"
#include "vesk/raster_sampling.h"

namespace vesk {

namespace {

// Opaque black: the fill begin_at uses for a source without pixels, and what zoom_to writes
// outside the source.
const RGBColor8bit kBlack(0, 0, 0, 255);
// Largest side that survives the cast to unsigned short in begin_at; 65536 would wrap to 0.
const std::int64_t kLargestSide = 65535;

// The source the precondition reports of this file name, with their lines.
const char* const kSource = "vesk/src/RawImageBuffer";

// Truncation toward zero that cannot overflow: NaN gives 0 and values
// beyond the int range stop at its ends.
std::int64_t truncated(double value) {
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  if (value <= -2147483647.0) return -2147483647;
  return std::int64_t(value);
}

// n must be at least 1, since an empty side would turn index 0 into -1. zoomed_region gets here
// only after begin_at has confirmed that the source has samples.
int clamp_index(std::int64_t i, int n) { return i < 0 ? 0 : i >= n ? n - 1 : int(i); }

bool has_samples(const RawImageBuffer& image) {
  return image.has_pixels() && image.width() > 0 && image.height() > 0;
}

// Resizing the destination would destroy a source that is the destination,
// so such a source is read from a copy.
const RawImageBuffer& readable_source(const RawImageBuffer& source,
                                      const RawImageBuffer& destination, RawImageBuffer& copy) {
  // Identity is decided by address. The result may refer to copy, so the caller declares copy in
  // its own scope and keeps it alive until the last pixel is written.
  if (&source != &destination) return source;
  copy = source;
  return copy;
}

// Begins the destination with the source's description at the new size. True
// when there are pixels to fill; a size beyond the 16-bit sides (or a negative
// one) leaves an empty destination. A source without pixels fills the
// destination with black and answers false.
bool begin_at(const RawImageBuffer& source, RawImageBuffer& destination, std::int64_t width,
              std::int64_t height) {
  // The description is read before destination.begin replaces the buffer. Callers run
  // readable_source first for the same reason: after begin, a source that is also the destination
  // no longer holds its old pixels.
  VKImageInfo info = source.get_image_info();
  const bool fits = width > 0 && height > 0 && width <= kLargestSide && height <= kLargestSide;
  info.width = fits ? (unsigned short)width : 0;
  info.height = fits ? (unsigned short)height : 0;
  destination.begin(info);
  // The fill loops index by the requested size, so the buffer must report exactly that size before
  // a row is touched.
  if (!fits || !destination.has_pixels() || destination.width() != width ||
      destination.height() != height)
    return false;
  if (has_samples(source)) return true;
  RGBColor8bit* out = destination.pixels();
  for (std::size_t i = 0, n = destination.pixel_count(); i < n; ++i) out[i] = kBlack;
  return false;
}

// Mean of a whole-pixel block rounded up; the block lies inside the image.
RGBColor8bit block_mean(const RawImageBuffer& image, int x0, int y0, int x1, int y1,
                        std::int64_t count) {
  // 64-bit sums are needed for large blocks: a 32-bit int would overflow past 8,421,504 samples of
  // value 255.
  std::int64_t sum[3] = {0, 0, 0};
  for (int y = y0; y < y1; ++y) {
    const RGBColor8bit* row = image[y];
    for (int x = x0; x < x1; ++x) {
      sum[0] += row[x].r;
      sum[1] += row[x].g;
      sum[2] += row[x].b;
    }
  }
  // Adding count - 1 before dividing rounds up: a sum of 10 over 4 pixels gives 13 / 4 = 3. A sum
  // is at most 255 * count, so the result stays within a byte, provided count is the exact number
  // of pixels in the block. Alpha is set to 255, not averaged.
  return RGBColor8bit((unsigned char)((sum[0] + count - 1) / count),
                      (unsigned char)((sum[1] + count - 1) / count),
                      (unsigned char)((sum[2] + count - 1) / count), 255);
}

// How a fractional source position becomes a colour: floor and round read one pixel, interpolate
// blends neighbours.
enum class Pick { floor, round, interpolate };

// The report lines of the three zoomed forms: the region's start, its
// order, and the last source position.
struct ZoomLines {
  int start, order, inside;
};
ZoomLines zoom_lines(Pick pick) {
  switch (pick) {
    case Pick::floor:
      return {903, 904, 909};
    case Pick::round:
      return {934, 935, 940};
    default:
      return {966, 967, 972};
  }
}

// The region is in destination coordinates: destination column j reads source position (p0.x + j)
// / zoom.width, and rows work alike. With zoom 2, column 5 lands on 2.5, so floor reads source
// column 2, round reads 3, and interpolate mixes the two.
void zoomed_region(const RawImageBuffer& source, const Rectangle2D<int>& region,
                   RawImageBuffer& destination, const Size<float>& zoom, Pick pick) {
  const ZoomLines lines = zoom_lines(pick);
  ASSERT_AT((region.p0.x >= 0) && (region.p0.y >= 0), kSource, lines.start,
            "(dest_region.p0.x() >= 0) && (dest_region.p0.y() >= 0)");
  ASSERT_AT((region.p0.x < region.p1.x) && (region.p0.y < region.p1.y), kSource, lines.order,
            "(dest_region.p0.x() < dest_region.p1.x()) && (dest_region.p0.y() < "
            "dest_region.p1.y())");
  RawImageBuffer copy;
  const RawImageBuffer& src = readable_source(source, destination, copy);
  const int w = src.width(), h = src.height();

  // The half is added in double because float would round the largest value below 0.5 up to 1 and
  // pick the next pixel. Interpolation uses the rounding branch too, but only for the bounds check
  // below.
  auto source_index = [pick](float position) {
    return pick == Pick::floor ? truncated(position) : truncated(double(position) + 0.5);
  };
  // p1 is exclusive, so the last column is p1.x - 1, computed in 64 bits to avoid int overflow.
  // For a source 10 wide at zoom 2, a region ending at 20 has its last position at 9.5: floor
  // gives 9 and passes, round gives 10 and is reported.
  const std::int64_t last_x = source_index(float(std::int64_t(region.p1.x) - 1) / zoom.width);
  const std::int64_t last_y = source_index(float(std::int64_t(region.p1.y) - 1) / zoom.height);
  ASSERT_AT(last_x >= 0 && last_y >= 0 && last_y < h && last_x < w, kSource, lines.inside,
            "source.inside(y1, x1)");

  // Corners far apart could overflow an int difference. Once begin_at has accepted the sizes they
  // fit 16 bits, so the int casts in the loops lose nothing.
  const std::int64_t width = std::int64_t(region.p1.x) - region.p0.x;
  const std::int64_t height = std::int64_t(region.p1.y) - region.p0.y;
  if (!begin_at(src, destination, width, height)) return;
  for (int i = 0; i < int(height); ++i) {
    RGBColor8bit* out = destination[i];
    const float v = float(std::int64_t(region.p0.y) + i) / zoom.height;
    for (int j = 0; j < int(width); ++j) {
      const float u = float(std::int64_t(region.p0.x) + j) / zoom.width;
      // Positions past the source (after a failed precondition) take its
      // nearest edge instead of reading outside it.
      if (pick == Pick::interpolate) {
        // Clamping happens before sampling, with w - 1 as the last valid position. A NaN position
        // fails u > 0 and reads column 0.
        const float uc = u > 0 ? (u < float(w - 1) ? u : float(w - 1)) : 0.0f;
        const float vc = v > 0 ? (v < float(h - 1) ? v : float(h - 1)) : 0.0f;
        out[j] = bilinear_interpolate(src, uc, vc);
      } else {
        out[j] = src[clamp_index(source_index(v), h)][clamp_index(source_index(u), w)];
      }
    }
  }
}

// Every short fits an int, so the short overloads can share the int implementations without
// changing a corner.
Rectangle2D<int> widened(const Rectangle2D<short>& r) {
  return Rectangle2D<int>(Coordinate2D<int>(r.p0.x, r.p0.y), Coordinate2D<int>(r.p1.x, r.p1.y));
}

}  // namespace

// Averages whole-pixel blocks when neither axis grows; if either one does, both axes are
// interpolated.
void scale_to(const RawImageBuffer& source, RawImageBuffer& destination, unsigned width,
              unsigned height) {
  RawImageBuffer copy;
  const RawImageBuffer& src = readable_source(source, destination, copy);
  if (!begin_at(src, destination, width, height)) return;
  const int w = src.width(), h = src.height();
  // The block is the truncated ratio: 10 columns into 4 gives 2.5, so blocks are 2 wide and cover
  // columns 0 to 7. Truncating keeps width * bw within w, which block_mean needs because it does
  // no clipping.
  const std::int64_t bw = truncated(float(w) / float(width));
  const std::int64_t bh = truncated(float(h) / float(height));
  if (bw >= 1 && bh >= 1) {
    for (unsigned i = 0; i < height; ++i)
      for (unsigned j = 0; j < width; ++j)
        destination[int(i)][j] = block_mean(src, int(j * bw), int(i * bh), int((j + 1) * bw),
                                            int((i + 1) * bh), bw * bh);
    return;
  }
  // A single destination column or row samples the first source column or row.
  const float sx = width > 1 ? float(w - 1) / float(width - 1) : 0.0f;
  const float sy = height > 1 ? float(h - 1) / float(height - 1) : 0.0f;
  // The steps map first sample to first and last to last: 3 columns into 5 give a step of 2 / 4 =
  // 0.5 and positions 0, 0.5, 1, 1.5 and 2.
  for (unsigned i = 0; i < height; ++i)
    for (unsigned j = 0; j < width; ++j)
      destination[int(i)][j] = bilinear_interpolate(src, float(j) * sx, float(i) * sy);
}

// Nearest-sample resize in integer arithmetic, for enlarging and shrinking alike, so the output
// holds only colours present in the source.
void zoom_to(const RawImageBuffer& source, RawImageBuffer& destination, unsigned width,
             unsigned height) {
  RawImageBuffer copy;
  const RawImageBuffer& src = readable_source(source, destination, copy);
  if (!begin_at(src, destination, width, height)) return;
  const unsigned w = src.width(), h = src.height();
  // begin_at has already refused zero sides, so these divisions are defined. For 5 columns into 3,
  // qx is 1 and rx is 2: cx runs 3, 1, then -1, which adds an extra step and resets it to 2, so
  // the columns read are 0, 1 and 3.
  const unsigned qx = w / width, rx = w % width, qy = h / height, ry = h % height;
  // Each countdown stops once it reaches or passes 0, so the remainder is
  // spread over the whole destination: column j reads floor(j * w / width).
  unsigned y = 0;
  // Signed, because the countdown may pass below 0 before the destination side is added back; an
  // unsigned one would wrap and miss the extra step.
  std::int64_t cy = height;
  for (unsigned i = 0; i < height; ++i) {
    unsigned x = 0;
    std::int64_t cx = width;
    RGBColor8bit* out = destination[int(i)];
    for (unsigned j = 0; j < width; ++j) {
      const bool inside = y < h && x < w;
      ASSERT_AT(inside, kSource, 200, "inside(y1, x1)");
      out[j] = inside ? src[int(y)][x] : kBlack;
      x += qx;
      cx -= rx;
      if (cx <= 0) {
        x += 1;
        cx += width;
      }
    }
    y += qy;
    cy -= ry;
    if (cy <= 0) {
      y += 1;
      cy += height;
    }
  }
}

void downscale_to(const RawImageBuffer& source, RawImageBuffer& destination, unsigned width,
                  unsigned height) {
  // The sides are taken before the destination is begun, which matters when both arguments are the
  // same image.
  const unsigned w = source.width(), h = source.height();
  ASSERT_AT(width <= w, kSource, 114, "newwidth <= width()");
  ASSERT_AT(height <= h, kSource, 115, "newheight <= height()");
  // Sides beyond 16 bits cannot be made; one past the limit keeps them
  // refused without overflowing the region's int corners.
  const int x1 = int(width < 65536u ? width : 65536u);
  const int y1 = int(height < 65536u ? height : 65536u);
  // The exact fractional ratio is the block size, so unlike scale_to the blocks span the full
  // source: 10 columns into 4 use blocks 2.5 wide.
  downscale_rectangular(source, Rectangle2D<int>(Coordinate2D<int>(0, 0), Coordinate2D<int>(x1, y1)),
                        destination, Size<float>(float(w) / float(width), float(h) / float(height)));
}

void downscale_to(const RawImageBuffer& source, RawImageBuffer& destination,
                  const Size<float>& block) {
  // The destination size follows from the block: a source 10 wide with blocks of 3 gives 3.33 and
  // thus 3 columns.
  scale_rectangular(source,
                    Rectangle2D<int>(Coordinate2D<int>(0, 0),
                                     Coordinate2D<int>(source.width(), source.height())),
                    destination, block);
}

// dest_region counts destination pixels, each the mean of one block of the source. With bw 2.5,
// column 3 averages source columns 7.5 to 10, with partly covered pixels weighted by their share.
void downscale_rectangular(const RawImageBuffer& source, const Rectangle2D<int>& dest_region,
                           RawImageBuffer& destination, const Size<float>& block_size) {
  const float bw = block_size.width, bh = block_size.height;
  ASSERT_AT((bw > 0) && (bh > 0), kSource, 865, "(block_size.width() > 0) && (block_size.height() > 0)");
  ASSERT_AT((bw >= 1.0) && (bh >= 1.0), kSource, 866,
            "(block_size.width() >= 1.0) && (block_size.height() >= 1.0)");
  ASSERT_AT((dest_region.p0.x >= 0) && (dest_region.p0.y >= 0), kSource, 867,
            "(dest_region.p0.x() >= 0) && (dest_region.p0.y() >= 0)");
  ASSERT_AT((dest_region.p0.x < dest_region.p1.x) && (dest_region.p0.y < dest_region.p1.y), kSource, 868,
            "(dest_region.p0.x() < dest_region.p1.x()) && (dest_region.p0.y() < "
            "dest_region.p1.y())");
  // This is the rounded start of the last block, not its end. A block running over the border
  // passes, and average clips it to the image; one starting at or beyond the border comes out
  // black. Double holds products that an int could not.
  const double reach_x = std::trunc(double(float(std::int64_t(dest_region.p1.x) - 1) * bw) + 0.5);
  const double reach_y = std::trunc(double(float(std::int64_t(dest_region.p1.y) - 1) * bh) + 0.5);
  ASSERT_AT((reach_x <= source.width()) && (reach_y <= source.height()), kSource, 874,
            "(x1 <= source.width()) && (y1 <= source.height())");

  RawImageBuffer copy;
  const RawImageBuffer& src = readable_source(source, destination, copy);
  const std::int64_t width = std::int64_t(dest_region.p1.x) - dest_region.p0.x;
  const std::int64_t height = std::int64_t(dest_region.p1.y) - dest_region.p0.y;
  if (!begin_at(src, destination, width, height)) return;
  const Size<float> block(bw, bh);
  for (int i = 0; i < int(height); ++i) {
    RGBColor8bit* out = destination[i];
    // Multiplying the index anew for each row keeps float rounding errors from adding up down the
    // image.
    const float y = float(std::int64_t(dest_region.p0.y) + i) * bh;
    for (int j = 0; j < int(width); ++j)
      out[j] = average(src, float(std::int64_t(dest_region.p0.x) + j) * bw, y, block);
  }
}

void downscale_rectangular(const RawImageBuffer& source, const Rectangle2D<short>& dest_region,
                           RawImageBuffer& destination, const Size<float>& block_size) {
  downscale_rectangular(source, widened(dest_region), destination, block_size);
}

void scale_rectangular(const RawImageBuffer& source, const Rectangle2D<int>& source_region,
                       RawImageBuffer& destination, const Size<float>& block_size) {
  const float bw = block_size.width, bh = block_size.height;
  // Starts are truncated and ends rounded with halves going down. With blocks of 4, source columns
  // 4 to 14 become 1 to 3, since 3.5 + 0.499 truncates to 3. A region under half a block wide can
  // collapse to nothing, which downscale_rectangular reports. truncated also keeps the int casts
  // defined when a zero block makes the quotient infinite or NaN.
  const Rectangle2D<int> region(
      Coordinate2D<int>(int(truncated(float(source_region.p0.x) / bw)),
                        int(truncated(float(source_region.p0.y) / bh))),
      Coordinate2D<int>(int(truncated(double(float(source_region.p1.x) / bw) + 0.499)),
                        int(truncated(double(float(source_region.p1.y) / bh) + 0.499))));
  downscale_rectangular(source, region, destination, block_size);
}

void scale_rectangular(const RawImageBuffer& source, const Rectangle2D<short>& source_region,
                       RawImageBuffer& destination, const Size<float>& block_size) {
  scale_rectangular(source, widened(source_region), destination, block_size);
}

// The zoomed forms from here on differ only in the Pick they pass, so a change to bounds or
// aliasing belongs in zoomed_region.
void floor_rectangular(const RawImageBuffer& source, const Rectangle2D<int>& region,
                       RawImageBuffer& destination, const Size<float>& zoom) {
  zoomed_region(source, region, destination, zoom, Pick::floor);
}
void floor_rectangular(const RawImageBuffer& source, const Rectangle2D<short>& region,
                       RawImageBuffer& destination, const Size<float>& zoom) {
  zoomed_region(source, widened(region), destination, zoom, Pick::floor);
}
void round_rectangular(const RawImageBuffer& source, const Rectangle2D<int>& region,
                       RawImageBuffer& destination, const Size<float>& zoom) {
  zoomed_region(source, region, destination, zoom, Pick::round);
}
void round_rectangular(const RawImageBuffer& source, const Rectangle2D<short>& region,
                       RawImageBuffer& destination, const Size<float>& zoom) {
  zoomed_region(source, widened(region), destination, zoom, Pick::round);
}
void interpolate_rectangular(const RawImageBuffer& source, const Rectangle2D<int>& region,
                             RawImageBuffer& destination, const Size<float>& zoom) {
  zoomed_region(source, region, destination, zoom, Pick::interpolate);
}
void interpolate_rectangular(const RawImageBuffer& source, const Rectangle2D<short>& region,
                             RawImageBuffer& destination, const Size<float>& zoom) {
  zoomed_region(source, widened(region), destination, zoom, Pick::interpolate);
}

}  // namespace vesk
