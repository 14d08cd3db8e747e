// Image file front end: extension dispatch, the load drivers that run each
// codec over a file into a row sink, and the savers.
#include "vesk/image_file.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <iostream>
#include <vector>

#include "vesk/assert.h"
#include "vesk/codecs/bmp_codec.h"
#include "vesk/codecs/gif_decoder.h"
#include "vesk/codecs/image_stream_adaptor.h"
#include "vesk/codecs/jpeg_decoder.h"
#include "vesk/codecs/jpeg_encoder.h"
#include "vesk/codecs/png_reader.h"
#include "vesk/codecs/png_writer.h"
#include "vesk/codecs/pnm_codec.h"
#include "vesk/file_streams.h"

namespace vesk {

namespace {

// Loads, saves and describes image files, choosing the codec from the extension of the path. A
// load runs load_into, which builds a row sink over the target image and hands it to the driver of
// the format; the driver puts a SinkWatch between codec and sink to limit the pixel count and to
// learn whether an image was begun. A save checks the image, opens a FileOutputStream, pushes rows
// through a writer and lets finish_file keep or abandon the result. The header functions use the
// same codecs without a row sink.
void report_unsupported() { VKerror(123) << "unsupported file format" << std::endl; }

// Most pixels a file of each format can describe per byte it holds, with
// room for files cut short: 1-bit BMP rows, ASCII or raw PNM samples, the
// shortest Huffman codes of a uniform JPEG, 12-bit LZW codes standing for
// 4096 pixels, 1-bit PNG rows deflated at best.
const std::uint64_t kBmpPixelsPerByte = 64;
const std::uint64_t kPnmPixelsPerByte = 64;
const std::uint64_t kJpegPixelsPerByte = 512;
const std::uint64_t kGifPixelsPerByte = 4096;
// Eight 1-bit pixels in an inflated byte, times the roughly 1032 bytes that deflate can produce
// from one at best.
const std::uint64_t kPngPixelsPerByte = 8 * 1032;
// Images up to this size are taken from any file.
const std::uint64_t kPixelsAlwaysAllowed = 256 * 256;

// Pixel budget of the file at `path` in a format of the given density.
std::uint64_t pixel_budget(const std::string& path, std::uint64_t pixels_per_byte) {
  struct stat status;
  // If the size cannot be read, it stays zero and the fixed minimum below applies.
  std::uint64_t bytes = 0;
  if (::stat(path.c_str(), &status) == 0 && status.st_size > 0) bytes = std::uint64_t(status.st_size);
  // The division tests for overflow before multiplying, and the budget saturates instead of
  // wrapping. For a GIF, 100 bytes allow 409600 pixels, while 10 bytes would give 40960 and are
  // raised to 65536.
  const std::uint64_t budget = bytes > UINT64_MAX / pixels_per_byte ? UINT64_MAX : bytes * pixels_per_byte;
  return budget < kPixelsAlwaysAllowed ? kPixelsAlwaysAllowed : budget;
}

// Passes everything on to the target sink and notes whether the codec began
// it. The sink allocates the whole image when it is begun, so a header that
// announces far more pixels than the file could hold (a few hundred bytes
// claiming gigapixels) is refused here rather than allocated. A codec that
// accepted the header but never reached an image (a GIF without one) does
// not count as a load either.
class SinkWatch : public ImageStreamInterface {
 public:
  SinkWatch(ImageStreamInterface& target, std::uint64_t pixel_budget)
      : target_(target), budget_(pixel_budget) {}
  void begin(const VKImageInfo& info) override {
    // Only the first begin counts, and a refusal is final: a later, smaller image in the same file
    // is not let through.
    if (begun_ || refused_) return;
    // One side is widened first, so the product is formed in 64 bits and cannot overflow.
    if (std::uint64_t(info.width) * info.height > budget_) {
      refused_ = true;
      return;
    }
    begun_ = true;
    target_.begin(info);
  }
  void push_row(const RGBColor8bit* row, int count) override {
    // Rows, like the end below, are dropped unless the target was begun, so a codec may go on
    // after a refusal without reaching a sink that has no image.
    if (begun_) target_.push_row(row, count);
  }
  void end(bool release) override {
    if (begun_) target_.end(release);
  }
  bool begun() const { return begun_; }

 private:
  // Held by reference and not owned; the target must outlive the watch.
  ImageStreamInterface& target_;
  const std::uint64_t budget_;
  bool begun_ = false;
  bool refused_ = false;
};

template <class Stream, class Image>
bool load_into(bool (*driver)(const std::string&, ImageStreamInterface&), const std::string& path,
               Image& image) {
  // The old header goes before anything is read, so it cannot be mistaken for that of a file that
  // fails to load.
  image.clear_header();
  Stream sink(image);
  if (!driver(path, sink)) return false;
  // The sink could not allocate the image.
  return image.has_block();
}

template <class Stream, class Image>
bool load_by_type(const std::string& path, Image& image) {
  // The extension alone decides; the content is not probed, so a misnamed file goes to the wrong
  // codec.
  switch (get_file_type(path)) {
    case BMP_FILE:
      return load_into<Stream>(load_bmp_to_stream, path, image);
    case JPEG_FILE:
    case JPG_FILE:
      return load_into<Stream>(load_jpeg_to_stream, path, image);
    case GIF_FILE:
      return load_into<Stream>(load_gif_to_stream, path, image);
    case PPM_FILE:
    case PGM_FILE:
      return load_into<Stream>(load_pnm_to_stream, path, image);
    case PNG_FILE:
      return load_into<Stream>(load_png_to_stream, path, image);
    default:
      // An unknown type never reaches load_into, so the header is cleared here to match the other
      // failures.
      image.clear_header();
      report_unsupported();
      return false;
  }
}

// ---------------------------------------------------------------------------
// Row sources of the savers.

bool has_pixels(const AlignedMultiPlaneRGBImage& image, bool with_alpha) {
  const int planes = with_alpha ? 4 : 3;
  for (int c = 0; c < planes; ++c) {
    if (!image.planes[c].has_block()) return false;
    // push_rows takes width and height from the image as a whole and indexes the planes with them,
    // so a smaller plane would be read past its end.
    if (!(image.planes[c].get_size() == image.planes[0].get_size())) return false;
  }
  return image.width() > 0 && image.height() > 0;
}

// The flag is unused here and in the grey version; it keeps one signature that the save templates
// can call for any image type.
bool has_pixels(const AlignedImage<RGBColor8bit>& image, bool) {
  return image.has_block() && image.width() > 0 && image.height() > 0;
}

bool has_pixels(const AlignedGrayscaleImage& image, bool) {
  return image.has_block() && image.width() > 0 && image.height() > 0;
}

VKImageInfo saved_description(Size<unsigned short> size, unsigned char channels) {
  return VKImageInfo(size.width, size.height, 8, channels);
}

void push_rows(ImageStreamInterface& writer, const AlignedMultiPlaneRGBImage& image, bool with_alpha) {
  const int width = image.width();
  // One buffer serves all rows, so a writer has to be done with the pixels, or have copied them,
  // when push_row returns.
  std::vector<RGBColor8bit> row(std::size_t(width), RGBColor8bit(0, 0, 0, 255));
  for (int y = 0; y < image.height(); ++y) {
    const unsigned char* r = image.red().row(y);
    const unsigned char* g = image.green().row(y);
    const unsigned char* b = image.blue().row(y);
    // A null pointer stands for no alpha, and each pixel then gets 255.
    const unsigned char* a = with_alpha ? image.alpha().row(y) : nullptr;
    for (int x = 0; x < width; ++x) row[std::size_t(x)] = RGBColor8bit(r[x], g[x], b[x], a ? a[x] : 255);
    writer.push_row(row.data(), width);
  }
}

void push_rows(ImageStreamInterface& writer, const AlignedRGBImage& image, bool) {
  // Pixels already have the layout the writers take, so rows are passed straight from the image.
  for (int y = 0; y < image.height(); ++y) writer.push_row(image.row(y), image.width());
}

void push_rows(ImageStreamInterface& writer, const AlignedGrayscaleImage& image, bool) {
  const int width = image.width();
  std::vector<RGBColor8bit> row(static_cast<std::size_t>(width));
  for (int y = 0; y < image.height(); ++y) {
    const unsigned char* grey = image.row(y);
    // Grey is repeated in all three channels because the row interface carries only colour pixels.
    for (int x = 0; x < width; ++x) row[std::size_t(x)] = RGBColor8bit(grey[x], grey[x], grey[x]);
    writer.push_row(row.data(), width);
  }
}

// Puts the written file in place, or abandons it when the writer or the
// stream failed (the temporary file goes, an old file at the path stays).
bool finish_file(FileOutputStream& out, bool written) {
  // tellp gives -1 on a failed stream and 0 when nothing was written, and neither may replace an
  // existing file.
  if (!written || out.fail() || out.tellp() <= 0) {
    // The stream knows nothing of a failure inside the writer. Without this call its destructor
    // would close it and put the incomplete file in place.
    out.discard();
    return false;
  }
  // Closing flushes and then commits the replacement, so late write errors still show in the
  // result.
  return out.close();
}

template <class Image>
bool save_bmp(const std::string& path, const Image& image) {
  // Tested before the file is opened, so an image without pixels leaves the path alone. The other
  // savers keep this order too.
  if (!has_pixels(image, false)) return false;
  FileOutputStream out(path);
  if (!out.is_open() || out.fail()) return false;
  BMPWriter writer;
  writer.output_buffer().set_output_stream(&out, 1024);
  writer.begin(saved_description(image.get_size(), 3));
  push_rows(writer, image, false);
  writer.end(true);
  // The writer's state is read only after end, so a failure while finishing the file is included.
  return finish_file(out, writer.good());
}

template <class Image>
bool save_jpeg(const std::string& path, const Image& image, int quality) {
  if (!has_pixels(image, false)) return false;
  FileOutputStream out(path);
  if (!out.is_open() || out.fail()) return false;
  JPEGEncoder writer;
  writer.set_output_stream(out);
  writer.begin(saved_description(image.get_size(), 3), quality);
  push_rows(writer, image, false);
  writer.end(true);
  // Only the state of the output stream decides here; the encoder is not asked for its own.
  return finish_file(out, true);
}

template <class Image>
bool save_png(const std::string& path, const Image& image, bool with_alpha) {
  if (!has_pixels(image, with_alpha)) return false;
  FileOutputStream out(path);
  if (!out.is_open() || out.fail()) return false;
  PNG::PNGWriter writer;
  writer.output_buffer().set_output_stream(&out, 1024);
  // The channel count has to agree with the flag given to push_rows: four with alpha, three
  // without.
  writer.begin(saved_description(image.get_size(), with_alpha ? 4 : 3));
  push_rows(writer, image, with_alpha);
  writer.end(true);
  return finish_file(out, writer.good());
}

template <class Image>
bool save_pnm(const std::string& path, const Image& image, PNM::PNMTYPE type) {
  if (!has_pixels(image, false)) return false;
  FileOutputStream out(path);
  if (!out.is_open() || out.fail()) return false;
  PNMWriter writer;
  writer.set_output_stream(out);
  // The type is set before begin, and it tells colour from grey output; the description passed to
  // begin has three channels either way.
  writer.set_pnm_type(type);
  writer.begin(saved_description(image.get_size(), 3));
  push_rows(writer, image, false);
  writer.end(true);
  return finish_file(out, writer.good());
}

template <class Image>
bool save_by_type(const std::string& path, const Image& image) {
  // GIF can be loaded but has no saver, so it ends in the default branch with the unknown types.
  switch (get_file_type(path)) {
    case BMP_FILE:
      return save_bmp_image(path, image);
    case JPEG_FILE:
    case JPG_FILE:
      // Saving by extension gives no choice of quality and uses 100; callers who need another
      // value call save_jpeg_image.
      return save_jpeg_image(path, image, 100);
    case PPM_FILE:
    case PGM_FILE:
      return save_ppm_image(path, image);
    case PNG_FILE:
      return save_png_image(path, image);
    default:
      report_unsupported();
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// File type

char to_lower_char(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

int get_file_type(const std::string& name) {
  // The index in this table is the returned code, so its order must follow the file type
  // constants, with UNKNOWN_FILE equal to the number of entries.
  static const char* const kExtensions[] = {"bmp", "jpeg", "jpg", "gif", "ppm", "pgm", "png"};
  const std::string::size_type dot = name.rfind('.');
  // Extensions shorter than two characters are unknown, so "scan.p" and "scan." stop here.
  if (dot == std::string::npos || name.size() - dot - 1 < 2) return UNKNOWN_FILE;
  std::string extension = name.substr(dot + 1);
  // Case is ignored: "Photo.JPG" becomes "jpg" and matches index 2.
  for (char& c : extension) c = to_lower_char(c);
  for (int code = 0; code < UNKNOWN_FILE; ++code)
    if (extension == kExtensions[code]) return code;
  return UNKNOWN_FILE;
}

// ---------------------------------------------------------------------------
// Drivers

bool load_jpeg_to_stream(const std::string& path, ImageStreamInterface& sink) {
  FileInputStream file(path);
  if (!file.is_open()) return false;
  // Kept in a variable because it is used twice, by the watch and by the frame test below.
  const std::uint64_t budget = pixel_budget(path, kJpegPixelsPerByte);
  SinkWatch watch(sink, budget);
  JPEGDecoder decoder;
  decoder.set_input_stream(file);
  decoder.set_image_stream(watch);
  // An oversized frame is refused before it decodes a single block: data
  // damaged by a stray marker still decodes every block of the frame.
  const VKImageInfo& frame = decoder.image_info();
  // The frame is a reference into the decoder and is filled by begin, so begin must stay on the
  // left of this test.
  if (!decoder.begin() || std::uint64_t(frame.width) * frame.height > budget) {
    decoder.end(false);
    return false;
  }
  decoder.decode();
  decoder.end(true);
  // Success means that an image was begun. The outcome of decoding is not consulted, so a file
  // that breaks off early can still load with the rows it delivered.
  return watch.begun();
}

bool load_gif_to_stream(const std::string& path, ImageStreamInterface& sink) {
  FileInputStream file(path);
  if (!file.is_open()) return false;
  // File and watch are declared before the decoder that uses them, so they are destroyed after it.
  SinkWatch watch(sink, pixel_budget(path, kGifPixelsPerByte));
  GIFDecoder decoder;
  decoder.set_input_stream(file);
  decoder.set_image_stream(watch);
  if (!decoder.begin()) {
    decoder.end(false);
    return false;
  }
  decoder.decode();
  decoder.end(true);
  return watch.begun();
}

bool load_pnm_to_stream(const std::string& path, ImageStreamInterface& sink) {
  FileInputStream file(path);
  if (!file.is_open()) return false;
  SinkWatch watch(sink, pixel_budget(path, kPnmPixelsPerByte));
  PNMReader reader;
  reader.set_input_stream(file);
  reader.set_image_stream(watch);
  if (!reader.begin()) return false;
  reader.read_image();
  reader.end(true);
  return watch.begun();
}

bool load_bmp_to_stream(const std::string& path, ImageStreamInterface& sink) {
  FileInputStream file(path);
  if (!file.is_open()) return false;
  BMPReader<ImageStreamAdaptor> reader;
  VKImageInfo info;
  if (!reader.begin(file, info)) {
    reader.end(true);
    return false;
  }
  SinkWatch watch(sink, pixel_budget(path, kBmpPixelsPerByte));
  // This reader returns the header instead of beginning the sink, so the driver does it. The image
  // is then allocated, or refused, before any pixel is read.
  watch.begin(info);
  if (watch.begun()) {
    reader.set_image_stream(&watch);
    reader.read_image();
  }
  reader.end(true);
  // Does nothing after a refusal, since the watch passes end on only once it has begun.
  watch.end(true);
  return watch.begun();
}

bool load_png_to_stream(const std::string& path, ImageStreamInterface& sink) {
  FileInputStream file(path);
  if (!file.is_open()) return false;
  PNG::PNGReader<ImageStreamAdaptor> reader;
  VKImageInfo info;
  if (!reader.begin(file, info, false)) {
    reader.end(true);
    return false;
  }
  SinkWatch watch(sink, pixel_budget(path, kPngPixelsPerByte));
  // begin filled the local copy, and the reader gets the description back before it reads pixels.
  reader.info = info;
  watch.begin(info);
  if (watch.begun()) {
    reader.set_image_stream(&watch);
    reader.read_image();
    // What follows the pixels can be read only once they have been consumed, so this stays after
    // read_image.
    reader.read_after_imagedata();
  }
  reader.end(true);
  watch.end(true);
  return watch.begun();
}

// ---------------------------------------------------------------------------
// Loaders

bool load_image(const std::string& path, AlignedMultiPlaneRGBImage& image) {
  // The stream type fixes how rows are stored: here one plane per channel, in the overload below
  // packed pixels.
  return load_by_type<AlignedMultiPlaneRGBStream>(path, image);
}
bool load_image(const std::string& path, AlignedRGBImage& image) {
  return load_by_type<AlignedRGBStream>(path, image);
}

bool load_bmp_image(const std::string& path, AlignedMultiPlaneRGBImage& image) {
  return load_into<AlignedMultiPlaneRGBStream>(load_bmp_to_stream, path, image);
}
bool load_bmp_image(const std::string& path, AlignedRGBImage& image) {
  return load_into<AlignedRGBStream>(load_bmp_to_stream, path, image);
}
bool load_jpeg_image(const std::string& path, AlignedMultiPlaneRGBImage& image) {
  return load_into<AlignedMultiPlaneRGBStream>(load_jpeg_to_stream, path, image);
}
bool load_jpeg_image(const std::string& path, AlignedRGBImage& image) {
  return load_into<AlignedRGBStream>(load_jpeg_to_stream, path, image);
}
bool load_gif_image(const std::string& path, AlignedMultiPlaneRGBImage& image) {
  return load_into<AlignedMultiPlaneRGBStream>(load_gif_to_stream, path, image);
}
bool load_gif_image(const std::string& path, AlignedRGBImage& image) {
  return load_into<AlignedRGBStream>(load_gif_to_stream, path, image);
}
bool load_png_image(const std::string& path, AlignedMultiPlaneRGBImage& image) {
  return load_into<AlignedMultiPlaneRGBStream>(load_png_to_stream, path, image);
}
bool load_png_image(const std::string& path, AlignedRGBImage& image) {
  return load_into<AlignedRGBStream>(load_png_to_stream, path, image);
}
bool load_pnm_image(const std::string& path, AlignedMultiPlaneRGBImage& image) {
  return load_into<AlignedMultiPlaneRGBStream>(load_pnm_to_stream, path, image);
}
bool load_pnm_image(const std::string& path, AlignedRGBImage& image) {
  return load_into<AlignedRGBStream>(load_pnm_to_stream, path, image);
}
bool load_pgm_image(const std::string& path, AlignedGrayscaleImage& image) {
  // Colour files are accepted too, but the grey sink keeps only their red channel.
  return load_into<Aligned8BitGrayScaleStream>(load_pnm_to_stream, path, image);
}

// ---------------------------------------------------------------------------
// Savers

bool save_image(const std::string& path, const AlignedMultiPlaneRGBImage& image) {
  return save_by_type(path, image);
}
bool save_image(const std::string& path, const AlignedRGBImage& image) {
  return save_by_type(path, image);
}

bool save_bmp_image(const std::string& path, const AlignedMultiPlaneRGBImage& image) {
  return save_bmp(path, image);
}
bool save_bmp_image(const std::string& path, const AlignedRGBImage& image) {
  return save_bmp(path, image);
}
bool save_jpeg_image(const std::string& path, const AlignedMultiPlaneRGBImage& image, int quality) {
  return save_jpeg(path, image, quality);
}
bool save_jpeg_image(const std::string& path, const AlignedRGBImage& image, int quality) {
  return save_jpeg(path, image, quality);
}
bool save_png_image(const std::string& path, const AlignedMultiPlaneRGBImage& image) {
  // Alpha is written only if the image says it has it; its plane must then match the others in
  // size or the save is refused.
  return save_png(path, image, image.has_alpha);
}
bool save_png_image(const std::string& path, const AlignedRGBImage& image) {
  return save_png(path, image, false);
}
bool save_ppm_image(const std::string& path, const AlignedMultiPlaneRGBImage& image) {
  return save_pnm(path, image, PNM::RAW_COLOR);
}
bool save_ppm_image(const std::string& path, const AlignedRGBImage& image) {
  return save_pnm(path, image, PNM::RAW_COLOR);
}
bool save_pgm_image(const std::string& path, const AlignedGrayscaleImage& image) {
  return save_pnm(path, image, PNM::RAW_GREY);
}

// ---------------------------------------------------------------------------
// Header only

bool get_pnm_image_info(const std::string& path, VKImageInfo& info) {
  FileInputStream file(path);
  if (!file.is_open()) return false;
  PNMReader reader;
  reader.set_input_stream(file);
  // No image stream is set, as only the header is read.
  return reader.read_header_only(info);
}

bool get_image_info(const std::string& path, VKImageInfo& info) {
  // Reset first, so after a failure the caller does not see values from an earlier file.
  info = VKImageInfo();
  const int type = get_file_type(path);
  if (type == UNKNOWN_FILE) {
    report_unsupported();
    return false;
  }
  // Handled before the open below because the PNM function opens the path itself.
  if (type == PPM_FILE || type == PGM_FILE) return get_pnm_image_info(path, info);
  FileInputStream file(path);
  if (!file.is_open()) return false;
  switch (type) {
    case BMP_FILE: {
      BMPFileReader reader;
      // The result is kept so that the reader can be ended on success and failure alike.
      const bool ok = reader.begin(file, info);
      reader.end(true);
      return ok;
    }
    case JPEG_FILE:
    case JPG_FILE: {
      JPEGDecoder decoder;
      decoder.set_input_stream(file);
      return decoder.read_header_only(info);
    }
    case GIF_FILE: {
      GIFDecoder decoder;
      decoder.set_input_stream(file);
      return decoder.read_header_only(info);
    }
    // Only PNG is left here: unknown and PNM types have already returned, and the other codes have
    // cases above.
    default: {
      PNG::PNGFileReader reader;
      const bool ok = reader.begin(file, info, true);
      reader.end(true);
      return ok;
    }
  }
}

}  // namespace vesk
