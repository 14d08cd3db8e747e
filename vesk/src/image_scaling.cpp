// Multi-plane image reduction and smoothing.
#include "vesk/image_scaling.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>

#include "vesk/assert.h"
#include "vesk/image_file.h"

namespace vesk {

namespace {

// Shrinks and smooths images whose red, green and blue planes have the same size. The reductions
// check the source, work from a copy when source and destination are one object, create the
// destination, and then fill its three colour planes; the fourth plane is created but gets no
// values from them. Whole-number blocks are averaged with integer sums, fractional blocks through
// FractionalAxis and ScaleUtilities::average, and subsampling keeps one pixel in four. The loader
// reads a file and either copies it or hands it to the whole-number reduction with a power of two.
const int kColourPlanes = 3;

// The red, green and blue planes all have pixels and one size.
bool has_colour_planes(const AlignedMultiPlaneRGBImage& image) {
  for (int c = 0; c < kColourPlanes; ++c) {
    // Only three planes are tested, so an image with an empty fourth plane passes. The block test
    // comes first, which means plane 0 is known to have pixels before sizes are compared with it.
    if (!image.planes[c].has_block()) return false;
    if (!(image.planes[c].get_size() == image.planes[0].get_size())) return false;
  }
  return true;
}

// Creates the four planes; false when one could not be allocated.
bool create_planes(AlignedMultiPlaneRGBImage& image, Size<unsigned short> size) {
  image.create(size);
  return image.has_block();
}

// Rounds to the nearest byte with exact halves going down: 12.5 becomes 12.999 and gives 12, while
// 12.6 becomes 13.099 and gives 13.
unsigned char rounded_channel(float mean) {
  const double v = std::trunc(double(mean) + 0.499);
  // The negated test also catches NaN, which must not reach the cast.
  if (!(v > 0.0)) return 0;
  return v > 255.0 ? 255 : static_cast<unsigned char>(v);
}

// Number of result pixels along one axis of the fractional reduction, with
// the leftover extent; false when the reduction is not computable.
struct FractionalAxis {
  // All in source pixels: block is the extent behind one result pixel, step the sampling distance
  // handed to the averaging, eps a small margin, and remainder what is left after the full blocks.
  float block = 0, step = 0, eps = 0, remainder = 0;
  int full = 0;
  bool extra = false;

  bool set(int extent, float block_size) {
    // Written as a negation so that a NaN block size is refused along with zero and negative ones.
    if (!(block_size > 0.0f) || !std::isfinite(block_size) || extent < 0) return false;
    block = block_size;
    // Half the block, then halved until it is at most 1: a block of 5 goes 2.5, 1.25, 0.625.
    step = block / 2.0f;
    while (step > 1.0f) step /= 2.0f;
    eps = step / 100.0f;
    const float blocks = float(extent) / block;
    // Checked before the conversion to int, because a tiny block can make the quotient huge or
    // infinite. It also leaves room for one extra pixel within 16 bits.
    if (!(blocks < 65535.0f)) return false;
    full = int(blocks);
    remainder = float(extent) - float(full) * block;
    // The leftover earns a result pixel only if it spans at least one step. Extent 11 with block
    // 2.5 has step 0.625 and leftover 1, so 4 full blocks become 5 pixels; extent 10 with block
    // 2.4 has step 0.6 and leftover 0.4, which is dropped.
    extra = int((eps + remainder) / step) != 0;
    return full + (extra ? 1 : 0) <= 65535;
  }
  int count() const { return full + (extra ? 1 : 0); }
};

// Computes both axes and checks the source before the destination is touched, so a refusal at that
// point leaves the destination as it was.
bool scale_fractional(const AlignedMultiPlaneRGBImage& source, int x0, int y0, int width,
                      int height, AlignedMultiPlaneRGBImage& destination, Size<float> block) {
  FractionalAxis ax, ay;
  if (!ax.set(width, block.width) || !ay.set(height, block.height)) return false;
  if (!has_colour_planes(source)) return false;
  if (&source == &destination) {
    // Creating the destination would replace the pixels still to be read. The second call sees two
    // distinct objects, so it goes no deeper.
    const AlignedMultiPlaneRGBImage copy = source;
    return scale_fractional(copy, x0, y0, width, height, destination, block);
  }
  // The region's start snapped down to the block grid of the whole image.
  const float ox = ax.block * float(static_cast<unsigned short>(int(float(x0) / ax.block)));
  // With y0 = 7 and a block of 2.5 the quotient 2.8 is cut to 2, and the areas start at 5.
  const float oy = ay.block * float(static_cast<unsigned short>(int(float(y0) / ay.block)));
  if (!create_planes(destination, Size<unsigned short>(static_cast<unsigned short>(ax.count()),
                                                       static_cast<unsigned short>(ay.count()))))
    return false;

  // Averages one source area into the result pixel at row r, column c. The four passes below
  // differ only in the areas they pass.
  auto fill = [&](int r, int c, float left, float top, float right, float bottom) {
    Coordinate3D<float> mean;
    const Rectangle2D<float> area(Coordinate2D<float>(left, top), Coordinate2D<float>(right, bottom));
    ScaleUtilities::average(mean, source, area, ax.step, ay.step);
    destination.red().row(r)[c] = rounded_channel(mean.x);
    destination.green().row(r)[c] = rounded_channel(mean.y);
    destination.blue().row(r)[c] = rounded_channel(mean.z);
  };
  // Full blocks come first, then the partial right column, the partial bottom row and their
  // corner; together they write each result pixel once.
  for (int r = 0; r < ay.full; ++r) {
    const float top = oy + float(r) * ay.block;
    for (int c = 0; c < ax.full; ++c) {
      const float left = ox + float(c) * ax.block;
      // The far edges are pushed out by eps: column 1 of 2.5-pixel blocks from origin 0 runs from
      // 2.5 to 5.00625.
      fill(r, c, left, top, left + ax.block + ax.eps, top + ay.block + ay.eps);
    }
  }
  const float last_left = ox + float(ax.full) * ax.block;
  const float last_top = oy + float(ay.full) * ay.block;
  if (ax.extra) {
    for (int r = 0; r < ay.full; ++r) {
      const float top = oy + float(r) * ay.block;
      fill(r, ax.full, last_left, top, last_left + ax.remainder + ax.eps, top + ay.block + ay.eps);
    }
  }
  if (ay.extra) {
    for (int c = 0; c < ax.full; ++c) {
      const float left = ox + float(c) * ax.block;
      fill(ay.full, c, left, last_top, left + ax.block + ax.eps, last_top + ay.remainder + ay.eps);
    }
  }
  if (ax.extra && ay.extra)
    fill(ay.full, ax.full, last_left, last_top, last_left + ax.remainder + ax.eps,
         last_top + ay.remainder + ay.eps);
  return true;
}

}  // namespace

bool ScaleImage::scale_rectangular(const AlignedMultiPlaneRGBImage& source,
                                   AlignedMultiPlaneRGBImage& destination,
                                   Size<unsigned short> factors) {
  const int fx = factors.width, fy = factors.height;
  // The factors divide below, so zero has to be turned away here.
  if (fx == 0 || fy == 0) return false;
  if (!has_colour_planes(source)) return false;
  if (&source == &destination) {
    const AlignedMultiPlaneRGBImage copy = source;
    return scale_rectangular(copy, destination, factors);
  }
  const int width = source.width(), height = source.height();
  // Rounded up so that a cut block still gets a pixel: width 10 with factor 4 gives 3 columns, the
  // last averaging 2 source columns.
  const int columns = width / fx + (width % fx ? 1 : 0);
  const int rows = height / fy + (height % fy ? 1 : 0);
  if (!create_planes(destination, Size<unsigned short>(static_cast<unsigned short>(columns),
                                                       static_cast<unsigned short>(rows))))
    return false;
  // Blocks cut by the right or bottom edge are divided by the pixels they
  // hold, so the last column, row and corner need no separate pass.
  for (int c = 0; c < kColourPlanes; ++c) {
    const AlignedImage<unsigned char>& in = source.planes[c];
    AlignedImage<unsigned char>& out = destination.planes[c];
    for (int i = 0; i < rows; ++i) {
      const int y_begin = i * fy;
      const int y_end = y_begin + fy < height ? y_begin + fy : height;
      for (int j = 0; j < columns; ++j) {
        const int x_begin = j * fx;
        const int x_end = x_begin + fx < width ? x_begin + fx : width;
        std::uint32_t sum = 0;
        for (int y = y_begin; y < y_end; ++y) {
          const unsigned char* line = in.row(y);
          for (int x = x_begin; x < x_end; ++x) sum += line[x];
        }
        const std::uint32_t count = std::uint32_t(y_end - y_begin) * std::uint32_t(x_end - x_begin);
        // Integer division drops the fraction, so 1, 2, 2, 2 gives 7 / 4 = 1; the fractional
        // reduction rounds instead. The count is at least 1 because rounding up never creates a
        // block that starts past the edge.
        out.row(i)[j] = static_cast<unsigned char>(sum / count);
      }
    }
  }
  return true;
}

bool scale_rectangular(const AlignedMultiPlaneRGBImage& source,
                       AlignedMultiPlaneRGBImage& destination, Size<unsigned short> factors) {
  return ScaleImage::scale_rectangular(source, destination, factors);
}

// Keeps the pixels at even rows and columns without averaging. Nothing is returned, so a caller
// learns of a failure only by looking at the destination.
void ScaleImage::subsample(const AlignedMultiPlaneRGBImage& source,
                           AlignedMultiPlaneRGBImage& destination) {
  if (!has_colour_planes(source)) return;
  if (&source == &destination) {
    const AlignedMultiPlaneRGBImage copy = source;
    subsample(copy, destination);
    return;
  }
  const int width = source.width(), height = source.height();
  // An odd size is rounded up: width 5 gives 3 columns read from 0, 2 and 4, so 2 * j stays inside
  // the row.
  const int columns = width / 2 + width % 2, rows = height / 2 + height % 2;
  if (!create_planes(destination, Size<unsigned short>(static_cast<unsigned short>(columns),
                                                       static_cast<unsigned short>(rows))))
    return;
  for (int c = 0; c < kColourPlanes; ++c)
    for (int i = 0; i < rows; ++i) {
      const unsigned char* in = source.planes[c].row(2 * i);
      unsigned char* out = destination.planes[c].row(i);
      for (int j = 0; j < columns; ++j) out[j] = in[2 * j];
    }
}

void ScaleImage::low_pass(AlignedMultiPlaneRGBImage& image) {
  if (!has_colour_planes(image)) return;
  // The weights add up to 4 inside the image, 3 along an edge and 2.25 in a corner, which is why
  // the sum is divided by the weights actually used.
  static const float kWeight[3][3] = {{0.25f, 0.5f, 0.25f}, {0.5f, 1.0f, 0.5f}, {0.25f, 0.5f, 0.25f}};
  const Size<unsigned short> size = image.get_size();
  const int width = size.width, height = size.height;
  // Every pixel is filtered from unfiltered neighbours: results go to
  // separate planes first.
  AlignedImage<unsigned char> filtered[kColourPlanes];
  // All scratch planes are obtained before the image is written, so running out of memory here
  // leaves it unchanged.
  for (int c = 0; c < kColourPlanes; ++c) {
    filtered[c].create(size);
    if (!filtered[c].has_block()) return;
  }
  for (int c = 0; c < kColourPlanes; ++c) {
    const AlignedImage<unsigned char>& in = image.planes[c];
    for (int y = 0; y < height; ++y) {
      unsigned char* out = filtered[c].row(y);
      for (int x = 0; x < width; ++x) {
        float sum = 0.0f, weights = 0.0f;
        for (int dy = -1; dy <= 1; ++dy) {
          const int yy = y + dy;
          if (yy < 0 || yy >= height) continue;
          const unsigned char* line = in.row(yy);
          for (int dx = -1; dx <= 1; ++dx) {
            const int xx = x + dx;
            if (xx < 0 || xx >= width) continue;
            const float w = kWeight[dy + 1][dx + 1];
            sum += w * float(line[xx]);
            weights += w;
          }
        }
        // A weighted mean of bytes stays within 0 to 255. The fraction is cut off, and a flat area
        // of 200 stays 200 even in a corner, as 450 / 2.25.
        out[x] = static_cast<unsigned char>(sum / weights);
      }
    }
  }
  for (int c = 0; c < kColourPlanes; ++c) {
    AlignedImage<unsigned char>& plane = image.planes[c];
    plane.create(size);
    if (!plane.has_block()) continue;
    for (int y = 0; y < height; ++y)
      std::memcpy(plane.row(y), filtered[c].row(y), std::size_t(width));
  }
}

// Level n reduces by 2^n, so level 3 averages 8x8 blocks; zero or a negative level copies the
// picture at full size.
bool ScaleImage::load_scaled_image(short level, const std::string& path,
                                   AlignedMultiPlaneRGBImage& image) {
  // 2^16 does not fit the 16-bit factor: such a reduction is not asked for.
  if (level > 15) return false;
  AlignedMultiPlaneRGBImage loaded;
  if (!load_image(path, loaded)) {
    VKerror(124) << "can not load " << path << std::endl;
    return false;
  }
  if (level <= 0) {
    // Unlike the reductions, this copies the fourth plane too.
    for (int c = 0; c < 4; ++c) {
      const AlignedImage<unsigned char>& from = loaded.planes[c];
      AlignedImage<unsigned char>& to = image.planes[c];
      to.create(from.get_size());
      if (to.has_block())
        for (int y = 0; y < from.height(); ++y)
          std::memcpy(to.row(y), from.row(y), std::size_t(from.width()));
      // Every plane takes its camera data from the red one.
      to.focal_length = loaded.red().focal_length;
      to.make = loaded.red().make;
      to.model = loaded.red().model;
    }
    return image.has_block();
  }
  const unsigned short factor = static_cast<unsigned short>(1u << level);
  if (!scale_rectangular(loaded, image, Size<unsigned short>(factor, factor))) return false;
  // The reduced image carries no focal length, whatever the file said.
  for (auto& plane : image.planes) plane.focal_length = 0.0;
  return true;
}

bool scale_rectangular(const AlignedMultiPlaneRGBImage& source,
                       AlignedMultiPlaneRGBImage& destination, Size<float> block) {
  return scale_fractional(source, 0, 0, source.width(), source.height(), destination, block);
}

bool scale_rectangular(const AlignedMultiPlaneRGBImage& source, const Rectangle2D<short>& region,
                       AlignedMultiPlaneRGBImage& destination, Size<float> block) {
  // p1 is exclusive: 10 to 30 is 20 columns. A negative extent is refused by FractionalAxis::set.
  const int width = short(region.p1.x - region.p0.x);
  const int height = short(region.p1.y - region.p0.y);
  return scale_fractional(source, region.p0.x, region.p0.y, width, height, destination, block);
}

}  // namespace vesk
