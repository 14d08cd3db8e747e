// Image description, the row-sink protocol and the in-memory rasters.
//
// Decoders deliver an image as a VKImageInfo followed by rows of RGBColor8bit
// pixels into an ImageStreamInterface; encoders and rasters are such sinks.
// Every sink here trusts nothing about the rows it is fed: rows past the
// announced height are dropped and wider rows are cut to the width, so a
// damaged file can never make a sink write outside its storage.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "vesk/assert.h"
#include "vesk/geometry.h"

namespace vesk {

typedef std::uintptr_t VKuintptr_t;

// What a codec knows about an image before its first row.
struct VKImageInfo {
  unsigned short width = 0;
  unsigned short height = 0;
  unsigned char bit_depth = 8;  // bits per channel
  unsigned char channels = 3;   // 3 for RGB, 4 for RGBA
  std::string make;             // camera make, from EXIF
  std::string model;            // camera model, from EXIF
  double focal_length = 0.0;    // millimetres, 0 when unknown

  VKImageInfo() = default;
  VKImageInfo(unsigned short w, unsigned short h, unsigned char depth = 8,
              unsigned char channel_count = 3)
      : width(w), height(h), bit_depth(depth), channels(channel_count) {}
};

// One pixel as every codec delivers it. Default construction leaves the
// bytes unset so that large rows cost nothing to declare.
struct RGBColor8bit {
  unsigned char r, g, b, a;

  RGBColor8bit() = default;
  constexpr RGBColor8bit(unsigned char red, unsigned char green, unsigned char blue,
                         unsigned char alpha = 255)
      : r(red), g(green), b(blue), a(alpha) {}

  bool operator==(const RGBColor8bit& o) const {
    return r == o.r && g == o.g && b == o.b && a == o.a;
  }
  bool operator!=(const RGBColor8bit& o) const { return !(*this == o); }
};

// Sink of image rows: begin once, push_row per row from the top, end.
// `release` in end is true when a complete pass is over and lets a stage
// free its working buffers. Objects are destroyed through their own type.
class ImageStreamInterface {
 public:
  virtual void begin(const VKImageInfo& info) = 0;
  virtual void push_row(const RGBColor8bit* row, int count) = 0;
  virtual void end(bool release) = 0;

 protected:
  ImageStreamInterface() = default;
  ImageStreamInterface(const ImageStreamInterface&) = default;
  ImageStreamInterface& operator=(const ImageStreamInterface&) = default;
  ~ImageStreamInterface() = default;
};

// Raster of T in one block whose first pixel sits on a 32-byte boundary
// (when Aligned) with rows packed back to back, followed by a table of row
// pointers. The table is placed on a pointer boundary, so element types whose
// size is not a multiple of 8 (Coordinate3D<float>) never misalign it.
template <class T, bool Aligned = true>
class ImageBuffer {
 public:
  ImageBuffer() = default;
  ImageBuffer(const ImageBuffer& other) { copy_from(other); }
  ImageBuffer& operator=(const ImageBuffer& other) {
    if (this != &other) copy_from(other);
    return *this;
  }
  ~ImageBuffer() = default;

  // Takes the description; when the size changes, lays the storage out anew
  // with every pixel zero. When the storage cannot be had the raster becomes
  // empty with the default description.
  void begin(const VKImageInfo& description) {
    const bool resized = description.width != info.width ||
                         description.height != info.height || storage.empty();
    info = description;
    if (resized && !layout(description.width, description.height)) reset();
    next_row = 0;
  }

  unsigned short width() const { return info.width; }
  unsigned short height() const { return info.height; }
  Size<unsigned short> size() const { return Size<unsigned short>(info.width, info.height); }
  const VKImageInfo& get_image_info() const { return info; }
  bool has_pixels() const { return data != nullptr; }

  // Pixel block and rows; callers keep y below the height.
  T* pixels() { return data; }
  const T* pixels() const { return data; }
  T* row(int y) { return rows[y]; }
  const T* row(int y) const { return rows[y]; }
  T* operator[](int y) { return rows[y]; }
  const T* operator[](int y) const { return rows[y]; }
  std::size_t pixel_count() const { return data ? std::size_t(info.width) * info.height : 0; }
  std::size_t storage_size() const { return storage.size(); }

 protected:
  static constexpr std::size_t kAlignment = Aligned ? 32 : alignof(T);

  // Byte offset of the row table behind the pixels.
  static std::size_t table_offset(std::size_t pixel_bytes) {
    const std::size_t a = alignof(T*);
    return (pixel_bytes + a - 1) / a * a;
  }

  bool layout(unsigned short w, unsigned short h) {
    const std::size_t count = std::size_t(w) * h;
    if (count != 0 && count > (SIZE_MAX / 2) / sizeof(T)) return false;
    const std::size_t pixel_bytes = count * sizeof(T);
    const std::size_t offset = table_offset(pixel_bytes);
    const std::size_t total = offset + std::size_t(h) * sizeof(T*) + kAlignment - 1;
    try {
      storage.assign(total, 0);
    } catch (...) {
      return false;
    }
    unsigned char* buffer_start = storage.data();
    const VKuintptr_t misalign = VKuintptr_t(buffer_start) % kAlignment;
    if (misalign) buffer_start += kAlignment - misalign;
    ASSERT_AT(!((VKuintptr_t)buffer_start & (kAlignment - 1)), "vesk/include/RawImageBuffer", 97,
              "!((VKuintptr_t)buffer_start & 31)");
    data = reinterpret_cast<T*>(buffer_start);
    rows = reinterpret_cast<T**>(buffer_start + offset);
    for (std::size_t i = 0; i < count; ++i) new (data + i) T();
    for (unsigned y = 0; y < h; ++y) rows[y] = data + std::size_t(y) * w;
    return true;
  }

  void reset() {
    std::vector<unsigned char>().swap(storage);
    data = nullptr;
    rows = nullptr;
    info = VKImageInfo();
    next_row = 0;
  }

  void copy_from(const ImageBuffer& other) {
    info = other.info;
    next_row = other.next_row;
    if (!other.data) {
      std::vector<unsigned char>().swap(storage);
      data = nullptr;
      rows = nullptr;
      return;
    }
    if (!layout(info.width, info.height)) {
      reset();
      return;
    }
    const std::size_t count = std::size_t(info.width) * info.height;
    for (std::size_t i = 0; i < count; ++i) data[i] = other.data[i];
  }

  std::vector<unsigned char> storage;
  T* data = nullptr;
  T** rows = nullptr;
  VKImageInfo info;
  std::int32_t next_row = 0;
};

// RGBA raster that is also a row sink. While `exchanged` is set, red and blue
// of every pixel are swapped; end() puts them back.
class RawImageBuffer : public ImageBuffer<RGBColor8bit, true>, public ImageStreamInterface {
 public:
  RawImageBuffer() = default;
  RawImageBuffer(const RawImageBuffer& other) = default;
  RawImageBuffer& operator=(const RawImageBuffer& other) = default;
  ~RawImageBuffer() = default;

  void begin(const VKImageInfo& description) override {
    ImageBuffer<RGBColor8bit, true>::begin(description);
  }
  // Fills the next row; rows past the height are dropped and a row longer
  // than the width is cut to it.
  void push_row(const RGBColor8bit* row, int count) override;
  void end(bool release) override;

  // Swaps red and blue of every pixel in place and toggles the flag.
  void exchangeRedBlueChannels();
  bool is_exchanged() const { return exchanged; }

 protected:
  bool exchanged = false;
};

// Image whose rows each start on a 16-byte boundary and are padded to a
// multiple of 16 bytes. One allocation holds the pixels and the row table.
template <class T>
class AlignedImage {
 public:
  AlignedImage() = default;
  AlignedImage(const AlignedImage& other) { copy_from(other); }
  AlignedImage(AlignedImage&& other) noexcept { take(other); }
  AlignedImage& operator=(const AlignedImage& other) {
    if (this != &other) copy_from(other);
    return *this;
  }
  AlignedImage& operator=(AlignedImage&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~AlignedImage() { release(); }

  // Replaces the pixels by a zeroed image of the given size. On allocation
  // failure writes the PANIC error line and leaves the image without pixels.
  void create(Size<unsigned short> new_size) {
    if (block && new_size == size) {
      // Same size: clearing the block we have costs far less than handing
      // a large one back and faulting in a fresh one.
      if (size.height) std::memset(rows[0], 0, std::size_t(size.height) * stride);
      focal_length = 0.0;
      return;
    }
    if (block) {
      release();
      focal_length = 0.0;
    }
    size = new_size;
    stride = std::uint32_t((std::size_t(size.width) * sizeof(T) + 15) / 16 * 16);
    const std::size_t h = size.height;
    const std::size_t bytes = h * sizeof(T*) + h * stride + 16;
    // calloc, not new[](): a large block comes zeroed from the system and
    // its pages are touched only when a row is first written, so the caller
    // pays for them row by row (where a long fill can be interrupted).
    block = static_cast<unsigned char*>(std::calloc(bytes, 1));
    if (!block) {
      VKerror(10345) << "PANIC: can not allocate memory for image with size " << size.width
                     << ' ' << size.height << std::endl;
      size = Size<unsigned short>(0, 0);
      stride = 0;
      return;
    }
    unsigned char* start = block;
    const VKuintptr_t misalign = VKuintptr_t(start) & 15;
    if (misalign) start += 16 - misalign;
    rows = reinterpret_cast<T**>(start + h * stride);
    for (std::size_t y = 0; y < h; ++y) rows[y] = reinterpret_cast<T*>(start + y * stride);
  }

  // Forgets the camera description; the pixels stay.
  void clear_header() {
    focal_length = 0.0;
    make.clear();
    model.clear();
  }

  bool has_block() const { return block != nullptr; }
  unsigned short width() const { return size.width; }
  unsigned short height() const { return size.height; }
  Size<unsigned short> get_size() const { return size; }
  std::uint32_t get_stride() const { return stride; }

  // Rows; callers keep y below the height.
  T* row(int y) { return rows[y]; }
  const T* row(int y) const { return rows[y]; }
  T* operator[](int y) { return rows[y]; }
  const T* operator[](int y) const { return rows[y]; }

  // Image header, taken from the description a codec delivers.
  double focal_length = 0.0;
  std::string make;
  std::string model;

 private:
  void release() {
    std::free(block);
    block = nullptr;
    rows = nullptr;
    size = Size<unsigned short>(0, 0);
    stride = 0;
  }
  void take(AlignedImage& other) {
    focal_length = other.focal_length;
    make = std::move(other.make);
    model = std::move(other.model);
    rows = other.rows;
    stride = other.stride;
    block = other.block;
    size = other.size;
    other.rows = nullptr;
    other.block = nullptr;
    other.stride = 0;
    other.size = Size<unsigned short>(0, 0);
  }
  void copy_from(const AlignedImage& other) {
    release();
    focal_length = other.focal_length;
    make = other.make;
    model = other.model;
    if (!other.block) return;
    create(other.size);
    focal_length = other.focal_length;
    if (!block) return;
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x) rows[y][x] = other.rows[y][x];
  }

  T** rows = nullptr;
  std::uint32_t stride = 0;
  unsigned char* block = nullptr;
  Size<unsigned short> size = Size<unsigned short>(0, 0);
};

typedef AlignedImage<unsigned char> AlignedGrayscaleImage;
typedef AlignedImage<RGBColor8bit> AlignedRGBImage;

// Red, green, blue and alpha as separate grey planes of one size. The image
// type of load_image and save_image.
class AlignedMultiPlaneRGBImage {
 public:
  enum { RED = 0, GREEN = 1, BLUE = 2, ALPHA = 3 };

  // Creates all four planes with the given size.
  void create(Size<unsigned short> size) {
    for (auto& p : planes) p.create(size);
  }
  void clear_header() {
    for (auto& p : planes) p.clear_header();
  }

  AlignedImage<unsigned char>& red() { return planes[RED]; }
  AlignedImage<unsigned char>& green() { return planes[GREEN]; }
  AlignedImage<unsigned char>& blue() { return planes[BLUE]; }
  AlignedImage<unsigned char>& alpha() { return planes[ALPHA]; }
  const AlignedImage<unsigned char>& red() const { return planes[RED]; }
  const AlignedImage<unsigned char>& green() const { return planes[GREEN]; }
  const AlignedImage<unsigned char>& blue() const { return planes[BLUE]; }
  const AlignedImage<unsigned char>& alpha() const { return planes[ALPHA]; }

  // The image is whole only when every plane got its pixels.
  bool has_block() const {
    return planes[0].has_block() && planes[1].has_block() && planes[2].has_block() &&
           planes[3].has_block();
  }
  unsigned short width() const { return planes[RED].width(); }
  unsigned short height() const { return planes[RED].height(); }
  Size<unsigned short> get_size() const { return planes[RED].get_size(); }

  AlignedImage<unsigned char> planes[4];
  bool has_alpha = false;  // the alpha plane carries the image's own alpha
};

// Row sink that fills an aligned image; the subclasses say how a row of
// RGBColor8bit pixels lands in the target.
template <class I>
class AlignedImageStream : public ImageStreamInterface {
 public:
  explicit AlignedImageStream(I& image) : target(&image) {}

  void begin(const VKImageInfo& info) override;
  void end(bool) override {}

 protected:
  // How many pixels of a pushed row fit, or -1 when the row must be dropped.
  int accepted_pixels(int count, unsigned short width, unsigned short height) const {
    if (next_row < 0 || next_row >= height || count <= 0) return -1;
    return count < width ? count : width;
  }

  I* target;
  std::int32_t next_row = 0;
};

class AlignedMultiPlaneRGBStream : public AlignedImageStream<AlignedMultiPlaneRGBImage> {
 public:
  using AlignedImageStream::AlignedImageStream;
  void push_row(const RGBColor8bit* row, int count) override;
};

class AlignedRGBStream : public AlignedImageStream<AlignedRGBImage> {
 public:
  using AlignedImageStream::AlignedImageStream;
  void push_row(const RGBColor8bit* row, int count) override;
};

class Aligned8BitGrayScaleStream : public AlignedImageStream<AlignedGrayscaleImage> {
 public:
  using AlignedImageStream::AlignedImageStream;
  void push_row(const RGBColor8bit* row, int count) override;
};

// Bilinear weights at `position` (pixel units, (0,0) the centre of the top-left
// pixel): corner (x0, y0) and the weights of (x0,y0), (x0,y0+1), (x0+1,y0),
// (x0+1,y0+1). On an image one pixel wide or high the second column or row
// gets weight 0 and the corner stays inside. The fractions are taken in the
// position's precision and then in float, so float and double positions
// share one float weighting.
template <class W>
void bilinear_weights(Size<unsigned short> size, const Coordinate2D<W>& position, int& x0, int& y0,
                      float& w00, float& w01, float& w10, float& w11) {
  x0 = int(position.x);
  y0 = int(position.y);
  if (x0 >= int(size.width) - 1) x0 = int(size.width) - 2;
  if (y0 >= int(size.height) - 1) y0 = int(size.height) - 2;
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  float fx = float(position.x - W(x0));
  float fy = float(position.y - W(y0));
  if (size.width < 2) fx = 0;
  if (size.height < 2) fy = 0;
  w00 = (1 - fx) * (1 - fy);
  w01 = (1 - fx) * fy;
  w10 = fx * (1 - fy);
  w11 = fx * fy;
}

// Samples red, green and blue at a position that the caller has checked lies
// inside the image. Alpha is not sampled.
template <class P, class C>
void bilinear_interpolate_unsafe(const AlignedMultiPlaneRGBImage& image,
                                 const Coordinate2D<P>& position, Coordinate3D<C>& rgb) {
  const Size<unsigned short> size = image.red().get_size();
  int x0, y0;
  float w00, w01, w10, w11;
  bilinear_weights<P>(size, position, x0, y0, w00, w01, w10, w11);
  const int x1 = x0 + 1 < size.width ? x0 + 1 : x0;
  const int y1 = y0 + 1 < size.height ? y0 + 1 : y0;
  C out[3];
  for (int c = 0; c < 3; ++c) {
    const AlignedImage<unsigned char>& plane = image.planes[c];
    out[c] = C(w00 * plane.row(y0)[x0] + w01 * plane.row(y1)[x0] + w10 * plane.row(y0)[x1] +
               w11 * plane.row(y1)[x1]);
  }
  rgb.x = out[0];
  rgb.y = out[1];
  rgb.z = out[2];
}

// As above, but refuses (false, rgb untouched) a position outside
// [0, width-1] x [0, height-1], a position that is not a number, and an
// image without pixels.
template <class P, class C>
bool bilinear_interpolate(const AlignedMultiPlaneRGBImage& image, const Coordinate2D<P>& position,
                          Coordinate3D<C>& rgb) {
  if (!image.has_block()) return false;
  const Size<unsigned short> size = image.red().get_size();
  if (size.width == 0 || size.height == 0) return false;
  if (!(position.x >= 0) || !(position.x <= P(size.width - 1))) return false;
  if (!(position.y >= 0) || !(position.y <= P(size.height - 1))) return false;
  bilinear_interpolate_unsafe(image, position, rgb);
  return true;
}

struct ScaleUtilities {
  // Mean colour of bilinear samples on a grid over `region` (p0 inclusive, p1
  // exclusive), stepping by step_x and step_y. A refused sample repeats the
  // previous one. An empty region, or a step that is not positive, gives 0.
  static void average(Coordinate3D<float>& mean, const AlignedMultiPlaneRGBImage& image,
                      const Rectangle2D<float>& region, float step_x, float step_y);
};

}  // namespace vesk
