// The window driver, the contrast enhancement and the edge maps.
#include "vesk/window_processors.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "vesk/raster_maps.h"

namespace vesk {

namespace {

// Computes each output pixel from a small window of source pixels, folding positions beyond the
// border back into the image about the edge pixel. Contrast enhancement centres a 5x5 window on
// the pixel and writes its result at once. The edge maps put the pixel at the top left of a 2x2
// window, collect float strengths and make bytes of them in end, once the extremes of the whole
// image are known. Each driver calls the processor's begin before its size checks, then uses
// clipped iterators at the borders and plain rows inside.
typedef whole_sample_symmetry_extension WS;

// Row makers per column band: the row r of a window of columns x0..x1-1.
struct InsideColumns {
  typedef RowIterator<const RGBColor8bit> Row;
  static Row make(const RawImageBuffer& image, int x0, int x1, int r) {
    const int w = image.width();
    return Row(clip_detail::element_at(image.pixels(), w, x0, r), x1 - x0, w);
  }
};

// For windows that start left of the image, so x0 is negative and the raster pointer has to start
// at column 0 instead. The last argument is one more than the column x0 folds to: x0 = -2 folds to
// column 2 and gives 3.
struct LeftColumns {
  typedef RowIterator_clip_left<const RGBColor8bit, WS> Row;
  static Row make(const RawImageBuffer& image, int x0, int x1, int r) {
    const int w = image.width();
    return Row(clip_detail::element_at(image.pixels(), w, 0, r), x1, w, 1 - x0);
  }
};

// For windows that end right of the image. The last argument is the folded last column counted
// from the row's end: with w = 10 and x1 = 11, column 10 folds to column 8, which gives -2.
struct RightColumns {
  typedef RowIterator_clip_right<const RGBColor8bit, WS> Row;
  static Row make(const RawImageBuffer& image, int x0, int x1, int r) {
    const int w = image.width();
    return Row(clip_detail::element_at(image.pixels(), w, x0, r), w - x0, w, w - x1 - 1);
  }
};

// Window makers per row band: the walk down rows y0..y1-1.
struct InsideRows {
  template <class C>
  static typename C::Row make(const RawImageBuffer& image, int x0, int x1, int y0, int) {
    return C::make(image, x0, x1, y0);
  }
};

// Row y0 lies above the image and folds to row -y0, where the reversed part of the walk begins;
// the forward part takes over at row 0. For y0 = -2 the five rows read are 2, 1, 0, 1, 2.
struct TopRows {
  template <class C>
  static clip_iterator_left<typename C::Row, WS> make(const RawImageBuffer& image, int x0, int x1,
                                                      int y0, int) {
    typedef typename C::Row Row;
    return clip_iterator_left<Row, WS>(reverse_iterator<Row>(C::make(image, x0, x1, -y0)),
                                       C::make(image, x0, x1, 0));
  }
};

// Walks forward from y0 to the last row and then back up from it without reading that row twice.
// With height 10 and y0 = 6 the five rows are 6, 7, 8, 9, 8.
struct BottomRows {
  template <class C>
  static clip_iterator_right<typename C::Row, WS> make(const RawImageBuffer& image, int x0,
                                                       int x1, int y0, int) {
    typedef typename C::Row Row;
    return clip_iterator_right<Row, WS>(C::make(image, x0, x1, y0),
                                        reverse_iterator<Row>(C::make(image, x0, x1,
                                                                      image.height() - 1)));
  }
};

// Integer sums of a W x H window walk, turned into mean and variance the way
// the window statistics of the variance map are.
template <class Walk>
void window_statistics(Walk rows, int width, int height, std::int32_t count,
                       Coordinate3D<float>& mean, Coordinate3D<float>& variance) {
  // 32 bits are ample for the 5x5 window: 25 squares of 255 add up to 1625625, which a float also
  // holds exactly.
  std::int32_t sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
  for (int r = 0;;) {
    auto sample = current_row(rows).begin();
    for (int c = 0;;) {
      const RGBColor8bit& p = *sample;
      sum[0] += p.r;
      sum[1] += p.g;
      sum[2] += p.b;
      squares[0] += int(p.r) * p.r;
      squares[1] += int(p.g) * p.g;
      squares[2] += int(p.b) * p.b;
      // Both loops leave before stepping on, so the iterators are not advanced past the last
      // sample or the last row of the window.
      if (++c == width) break;
      ++sample;
    }
    if (++r == height) break;
    ++rows;
  }
  // The divisor is the count handed in, not width * height, so the caller must keep the two equal
  // or the results are no longer averages.
  const float n = float(count);
  mean = Coordinate3D<float>(float(sum[0]) / n, float(sum[1]) / n, float(sum[2]) / n);
  // Variance is the mean of the squares less the square of the mean. Float rounding can bring it
  // slightly below zero on flat areas, which enhanced treats like any other low variance.
  variance = Coordinate3D<float>(float(squares[0]) / n - mean.x * mean.x,
                                 float(squares[1]) / n - mean.y * mean.y,
                                 float(squares[2]) / n - mean.z * mean.z);
}

// One band crossing of the centred 5x5 walk: the window is built at the
// band's first column and slid right one column at a time.
template <class RowBand, class ColumnBand>
void enhance_band(const RawImageBuffer& source, ImageEnhancementProcessor& processor, int ys,
                  int ye, int xs, int xe) {
  RawImageBuffer& destination = *processor.destination;
  for (int y = ys; y < ye; ++y) {
    // The window spans columns x-2..x+2 and rows y-2..y+2, given as half-open ranges. The column
    // band must match xs..xe for the whole slide, since the kind of row iterator is fixed when the
    // window is built.
    auto window = RowBand::template make<ColumnBand>(source, xs - 2, xs + 3, y - 2, y + 3);
    for (int x = xs; x < xe; ++x) {
      // The walk is passed by value, so the window still stands on its first row when it is moved
      // right.
      window_statistics(window, 5, 5, processor.count, processor.mean, processor.variance);
      ImageEnhancementProcessor::perform_enhacement(source[y][x], destination[y][x],
                                                    processor.mean, processor.variance);
      window.move_to_right();
    }
  }
}

// Images too small for the bands (below 4 x 4) fold every index directly.
void enhance_small(const RawImageBuffer& source, ImageEnhancementProcessor& processor) {
  // Folding each index on its own copes with windows that leave the image on both sides: with w =
  // 3 and x = 2, column 4 folds to 0. Still 25 samples are added for every pixel, so
  // processor.count remains the right divisor.
  const int w = source.width(), h = source.height();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::int32_t sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const RGBColor8bit& p = source[mirror_index(y + dy, h)][mirror_index(x + dx, w)];
          const int v[3] = {p.r, p.g, p.b};
          for (int c = 0; c < 3; ++c) {
            sum[c] += v[c];
            squares[c] += v[c] * v[c];
          }
        }
      const float n = float(processor.count);
      Coordinate3D<float>& m = processor.mean;
      m = Coordinate3D<float>(float(sum[0]) / n, float(sum[1]) / n, float(sum[2]) / n);
      processor.variance = Coordinate3D<float>(float(squares[0]) / n - m.x * m.x,
                                               float(squares[1]) / n - m.y * m.y,
                                               float(squares[2]) / n - m.z * m.z);
      ImageEnhancementProcessor::perform_enhacement(source[y][x], (*processor.destination)[y][x],
                                                    processor.mean, processor.variance);
    }
}

// Raises a local standard deviation between 3 and 10 to 10 by stretching the value away from the
// mean. Lower variance is left alone, so that nearly flat areas are not amplified, and the test is
// written so that not-a-number also returns c. With m = 15 and v = 25 the gain is 2, so 20 becomes
// 25 and 10 becomes 5.
unsigned char enhanced(unsigned char c, float m, float v) {
  if (!(v >= 9.0f) || v >= 100.0f) return c;
  const float gain = float(std::sqrt(100.0 / double(v)));
  const float t = gain * (float(c) - m) + m;
  // A result outside the byte range keeps the old value rather than being clamped to 0 or 255.
  if (t > 255.0f || t < 0.0f) return c;
  return (unsigned char)int(t);
}

// Output byte of an edge strength: the strongest edge 0, none 255.
unsigned char edge_byte(float strength, float smallest, float range) {
  // An image with one strength throughout has no range to divide by and comes out as no edge at
  // all.
  if (!(range > 0)) return 255;
  const float q = strength - smallest;
  const double scaled = std::trunc(double(q) * 255.0 / double(range));
  // Catches not-a-number as well as negative values, either of which must not reach the conversion
  // to int.
  if (!(scaled >= 0)) return 255;
  if (scaled >= 255) return 0;
  return (unsigned char)(255 - int(scaled));
}

// The 2x2 window of tiny images (one pixel wide or high) by folded indices.
template <class Processor>
void edges_small(const RawImageBuffer& source, Processor& processor) {
  const int w = source.width(), h = source.height();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // In a direction that is one pixel long the neighbour can only be the pixel itself, so no
      // difference arises there.
      const int x1 = mirror_index(x + 1, w), y1 = mirror_index(y + 1, h);
      const RGBColor8bit window[4] = {source[y][x], source[y][x1], source[y1][x], source[y1][x1]};
      // A two-row window laid out as its own tiny raster keeps one gradient rule.
      RowIterator<const RGBColor8bit> walk(window, 2, 2);
      Coordinate3D<float> edges;
      EdgeDetectionProcessor::edge_detect(walk, walk, window[0], edges);
      processor.store(x, y, edges);
    }
}

bool same_size(const RawImageBuffer& a, const RawImageBuffer& b) {
  return a.width() == b.width() && a.height() == b.height();
}

}  // namespace

// The destination is set up here, which is why the driver checks its pixels and size only after
// this call.
void ImageEnhancementProcessor::begin(const VKImageInfo& info, short window_width,
                                      short window_height) {
  destination->begin(info);
  count = std::int32_t(window_width) * window_height;
}

// Each channel is stretched by its own mean and variance, so the hue of a pixel can shift. Only r,
// g and b of out are assigned.
void ImageEnhancementProcessor::perform_enhacement(const RGBColor8bit& in, RGBColor8bit& out,
                                                   const Coordinate3D<float>& mean,
                                                   const Coordinate3D<float>& variance) {
  out.r = enhanced(in.r, mean.x, variance.x);
  out.g = enhanced(in.g, mean.y, variance.y);
  out.b = enhanced(in.b, mean.z, variance.z);
}

void EdgeDetectionProcessorGrayscale::begin(const VKImageInfo& info) {
  strengths.begin(info);
  destination->begin(info);
  // The extremes start at the opposite ends of the float range, so the first stored strength
  // replaces both.
  largest = -FLT_MAX;
  smallest = FLT_MAX;
}

// Joins the three channel values into one strength, their Euclidean length: 3, 4 and 12 give 13.
// The extremes are tracked here, so every pixel has to be stored before end is called.
void EdgeDetectionProcessorGrayscale::store(int x, int y, const Coordinate3D<float>& edges) {
  const float s = std::sqrt(edges.x * edges.x + edges.y * edges.y + edges.z * edges.z);
  strengths[y][x] = s;
  if (s < smallest) smallest = s;
  if (s > largest) largest = s;
}

void EdgeDetectionProcessorGrayscale::end() {
  const std::size_t n = strengths.pixel_count();
  // The loop below runs over both buffers with one flat index, so their pixel counts must agree.
  if (!destination->has_pixels() || destination->pixel_count() != n) return;
  const float range = largest - smallest;
  const float* s = strengths.pixels();
  RGBColor8bit* out = destination->pixels();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char v = edge_byte(s[i], smallest, range);
    out[i] = RGBColor8bit(v, v, v, 255);
  }
}

void EdgeDetectionProcessorRGB::begin(const VKImageInfo& info) {
  strengths.begin(info);
  destination->begin(info);
  largest = Coordinate3D<float>(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  smallest = Coordinate3D<float>(FLT_MAX, FLT_MAX, FLT_MAX);
}

// Keeps separate extremes for each channel, which lets end scale the channels independently.
void EdgeDetectionProcessorRGB::store(int x, int y, const Coordinate3D<float>& edges) {
  strengths[y][x] = edges;
  if (edges.x < smallest.x) smallest.x = edges.x;
  if (edges.y < smallest.y) smallest.y = edges.y;
  if (edges.z < smallest.z) smallest.z = edges.z;
  if (edges.x > largest.x) largest.x = edges.x;
  if (edges.y > largest.y) largest.y = edges.y;
  if (edges.z > largest.z) largest.z = edges.z;
}

void EdgeDetectionProcessorRGB::end() {
  const std::size_t n = strengths.pixel_count();
  if (!destination->has_pixels() || destination->pixel_count() != n) return;
  // With a range per channel, a channel with weak edges is stretched to the full 0..255 just like
  // a strong one, and a flat channel becomes 255.
  const Coordinate3D<float> range = largest - smallest;
  const Coordinate3D<float>* s = strengths.pixels();
  RGBColor8bit* out = destination->pixels();
  for (std::size_t i = 0; i < n; ++i)
    out[i] = RGBColor8bit(edge_byte(s[i].x, smallest.x, range.x),
                          edge_byte(s[i].y, smallest.y, range.y),
                          edge_byte(s[i].z, smallest.z, range.z), 255);
}

template <class Buffer, class Processor, short W, short H>
void ImageProcessor<Buffer, Processor, W, H>::process_pixels_via_centered_window(
    const Buffer& source, Processor& processor) {
  processor.begin(source.get_image_info(), window_width, window_height);
  if (!source.has_pixels() || !processor.destination->has_pixels() ||
      !same_size(source, *processor.destination) || processor.count <= 0)
    return;
  const int w = source.width(), h = source.height();
  // Four is the least size at which a window crosses one border at a time: the window at x = 1
  // covers columns -1..3, and column 3 exists only from w = 4 on.
  if (w < 4 || h < 4) {
    enhance_small(source, processor);
    return;
  }
  // Bands: two columns (rows) at each border whose windows leave the image,
  // and the inside, which runs on plain rows.
  const int l = left_half_size(), r = w - right_half_size();
  const int t = top_half_size(), b = h - bottom_half_size();
  enhance_band<TopRows, LeftColumns>(source, processor, 0, t, 0, l);
  enhance_band<TopRows, InsideColumns>(source, processor, 0, t, l, r);
  enhance_band<TopRows, RightColumns>(source, processor, 0, t, r, w);
  enhance_band<InsideRows, LeftColumns>(source, processor, t, b, 0, l);
  enhance_band<InsideRows, InsideColumns>(source, processor, t, b, l, r);
  enhance_band<InsideRows, RightColumns>(source, processor, t, b, r, w);
  enhance_band<BottomRows, LeftColumns>(source, processor, b, h, 0, l);
  enhance_band<BottomRows, InsideColumns>(source, processor, b, h, l, r);
  enhance_band<BottomRows, RightColumns>(source, processor, b, h, r, w);
}

template <class Buffer, class Processor, short W, short H>
void ImageProcessor<Buffer, Processor, W, H>::process_pixels_via_topleft_window(
    const Buffer& source, Processor& processor) {
  processor.begin(source.get_image_info());
  // On this early return end is not called, so no strengths are turned into output bytes.
  const std::size_t n = source.pixel_count();
  if (n == 0 || processor.strengths.pixel_count() != n ||
      !same_size(source, *processor.destination))
    return;
  const int w = source.width(), h = source.height();
  Coordinate3D<float> edges;
  if (w < 2 || h < 2) {
    edges_small(source, processor);
    processor.end();
    return;
  }

  // Inside block: columns 0..w-2 of rows 0..h-2 on plain rows.
  for (int y = 0; y < h - 1; ++y) {
    RowIterator<const RGBColor8bit> window = InsideColumns::make(source, 0, 2, y);
    for (int x = 0; x < w - 1; ++x) {
      // edge_detect gets a copy, so the window keeps its place on row y for the move to the next
      // column.
      RowIterator<const RGBColor8bit> rows = window;
      EdgeDetectionProcessor::edge_detect(rows, rows, source[y][x], edges);
      processor.store(x, y, edges);
      window.move_to_right();
    }
  }
  // Last column: its right neighbour is column w - 2.
  for (int y = 0; y < h - 1; ++y) {
    // The iterators are built anew for each row, as there is just one window per row here. With w
    // = 5 it covers columns 4 and 5, and 5 folds to 3.
    RowIterator_clip_right<const RGBColor8bit, WS> first, last;
    clip_right_ws_row_iterators(source, w - 1, y, w + 1, y + 2, first, last);
    EdgeDetectionProcessor::edge_detect(first, last, source[y][w - 1], edges);
    processor.store(w - 1, y, edges);
  }
  // Last row: its lower neighbour is row h - 2.
  {
    clip_iterator_right<RowIterator<const RGBColor8bit>, WS> window, last;
    clip_bottom_ws_row_iterators(source, 0, h - 1, 2, h + 1, window, last);
    for (int x = 0; x < w - 1; ++x) {
      clip_iterator_right<RowIterator<const RGBColor8bit>, WS> rows = window;
      EdgeDetectionProcessor::edge_detect(rows, last, source[h - 1][x], edges);
      processor.store(x, h - 1, edges);
      window.move_to_right();
    }
  }
  // Bottom-right pixel, mirrored both ways.
  {
    clip_iterator_right<RowIterator_clip_right<const RGBColor8bit, WS>, WS> first, last;
    clip_bottomright_ws_row_iterators(source, w - 1, h - 1, w + 1, h + 1, first, last);
    EdgeDetectionProcessor::edge_detect(first, last, source[h - 1][w - 1], edges);
    processor.store(w - 1, h - 1, edges);
  }
  // Must come after all four blocks: a strength stored later would be missing from the extremes
  // and from the output.
  processor.end();
}

// The member templates are defined in this source file, so other files can link only to the
// combinations instantiated here. Each processor is paired with the one driver that fits its
// begin: the centred one passes the window size, the top-left one the image info alone.
template void ImageProcessor<RawImageBuffer, ImageEnhancementProcessor, 5, 5>::
    process_pixels_via_centered_window(const RawImageBuffer&, ImageEnhancementProcessor&);
template void ImageProcessor<RawImageBuffer, EdgeDetectionProcessorGrayscale, 2, 2>::
    process_pixels_via_topleft_window(const RawImageBuffer&, EdgeDetectionProcessorGrayscale&);
template void ImageProcessor<RawImageBuffer, EdgeDetectionProcessorRGB, 2, 2>::
    process_pixels_via_topleft_window(const RawImageBuffer&, EdgeDetectionProcessorRGB&);

void copy_enhanced_image_to(const RawImageBuffer& source, RawImageBuffer& destination) {
  // The destination is written while later windows still read the source,
  // so a source that is the destination is read from a copy.
  RawImageBuffer copy;
  const RawImageBuffer* src = &source;
  if (&source == &destination) {
    copy = source;
    src = &copy;
  }
  // The processor's count has to come out as 25, the number of samples enhance_band and
  // enhance_small add up.
  ImageProcessor<RawImageBuffer, ImageEnhancementProcessor, 5, 5> driver(5, 5);
  ImageEnhancementProcessor processor(destination);
  driver.process_pixels_via_centered_window(*src, processor);
}

void copy_edges_to(const RawImageBuffer& source, RawImageBuffer& destination) {
  ImageProcessor<RawImageBuffer, EdgeDetectionProcessorGrayscale, 2, 2> driver(2, 2);
  EdgeDetectionProcessorGrayscale processor(destination);
  driver.process_pixels_via_topleft_window(source, processor);
}

// Differs from copy_edges_to in the processor alone: the channels keep their own strengths, so the
// result is a colour image rather than a grey one.
void copy_rgb_edges_to(const RawImageBuffer& source, RawImageBuffer& destination) {
  ImageProcessor<RawImageBuffer, EdgeDetectionProcessorRGB, 2, 2> driver(2, 2);
  EdgeDetectionProcessorRGB processor(destination);
  driver.process_pixels_via_topleft_window(source, processor);
}

}  // namespace vesk
