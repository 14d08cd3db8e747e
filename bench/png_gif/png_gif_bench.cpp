// PNG decode and encode of a photo-like image, ours beside libpng, and GIF
// decode, ours beside giflib, all in memory and in the same process. Prints
// each figure beside the peer's with the ratio (ours / peer; below 1 is
// faster) and the encoded sizes. --short uses a smaller image and one round.
#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "vesk/codecs/gif_decoder.h"
#include "vesk/codecs/png_reader.h"
#include "vesk/codecs/png_writer.h"

using namespace vesk;

namespace {

// Feeds a vector to our decoders. It keeps a pointer, not a copy, so the vector must outlive it.
struct MemoryInput : InputStreamInterface {
  const std::vector<unsigned char>* data;
  std::size_t pos = 0;
  explicit MemoryInput(const std::vector<unsigned char>& d) : data(&d) {}
  bool begin() override { return true; }
  void end(bool) override {}
  unsigned pull_bytes(unsigned char* buffer, const unsigned& n) override {
    // Hands over what is left when that is less than asked: with 10 bytes, pos 8 and n 4 it gives
    // 2, and the next call gives 0.
    const std::size_t k = std::min<std::size_t>(n, data->size() - pos);
    std::memcpy(buffer, data->data() + pos, k);
    pos += k;
    return unsigned(k);
  }
  bool is_file() const override { return false; }
};

struct MemoryOutput : OutputStreamInterface {
  std::vector<unsigned char> data;
  bool begin() override { return true; }
  void end(bool) override {}
  void push_bytes(const unsigned char* b, const unsigned& n) override { data.insert(data.end(), b, b + n); }
  bool is_file() const override { return false; }
};

// Collects decoded rows as one block of RGBA pixels. Rows are appended as they come, so they must
// arrive top to bottom, and begin must run before each decode or the previous picture would stay
// in front.
struct Raster : ImageStreamInterface {
  std::vector<RGBColor8bit> px;
  unsigned width = 0;
  void begin(const VKImageInfo& info) override {
    width = info.width;
    px.clear();
    px.reserve(std::size_t(info.width) * info.height);
  }
  void push_row(const RGBColor8bit* row, int count) override { px.insert(px.end(), row, row + count); }
  void end(bool) override {}
};

// Smooth shading, edges and sensor-like noise: what a photograph offers a
// predictor and a compressor.
std::vector<RGBColor8bit> photo(unsigned w, unsigned h) {
  std::vector<RGBColor8bit> px(std::size_t(w) * h);
  // The fixed seed gives the same noise on each run of the same build, so timings of different
  // runs cover the same picture.
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.f, 3.f);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      const float fx = float(x) / w, fy = float(y) / h;
      float r = 128 + 90 * std::sin(6.0f * fx + 2.0f * fy), g = 100 + 80 * std::cos(4.0f * fy - 3.0f * fx);
      // Blue also gets a checkerboard of 64-pixel squares for hard edges: at (64, 0) the sum is 1
      // and 40 is added, at (64, 64) it is 2 and nothing is.
      float b = 60 + 50 * fx + 40 * fy + (((x / 64) + (y / 64)) % 2 ? 40.f : 0.f);
      // Clamping comes before the cast because converting a float that does not fit an unsigned
      // char is undefined.
      auto c = [&](float v) { return (unsigned char)std::clamp(v + noise(rng), 0.f, 255.f); };
      px[std::size_t(y) * w + x] = RGBColor8bit(c(r), c(g), c(b), 255);
    }
  return px;
}

double best_ms(int rounds, const std::function<void()>& f) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

std::vector<unsigned char> ours_png_encode(const std::vector<RGBColor8bit>& px, unsigned w, unsigned h) {
  MemoryOutput out;
  PNG::PNGWriter writer;
  writer.output_buffer().set_output_stream(&out, 1024);
  writer.begin(VKImageInfo(uint16_t(w), uint16_t(h), 8, 3));
  for (unsigned y = 0; y < h; ++y) writer.push_row(px.data() + std::size_t(y) * w, int(w));
  writer.end(true);
  return out.data;
}

bool ours_png_decode(const std::vector<unsigned char>& file, Raster& raster) {
  MemoryInput in(file);
  PNG::PNGReader<ImageStreamAdaptor> reader;
  reader.set_image_stream(&raster);
  VKImageInfo info;
  if (!reader.begin(in, info, false)) return false;
  // The header that begin read goes to both the reader and the raster before read_image delivers
  // rows; raster.begin also empties what the previous round left.
  reader.info = info;
  raster.begin(info);
  const bool ok = reader.read_image();
  reader.read_after_imagedata();
  reader.end(true);
  return ok;
}

void png_write_to_vector(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

std::vector<unsigned char> libpng_encode(const std::vector<RGBColor8bit>& px, unsigned w, unsigned h) {
  std::vector<unsigned char> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, where setjmp then returns non-zero; the structs
  // are freed and an empty file is returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, png_write_to_vector, nullptr);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_filler(png, 0, PNG_FILLER_AFTER);  // rows are RGBA in memory
  for (unsigned y = 0; y < h; ++y)
    png_write_row(png, reinterpret_cast<png_const_bytep>(px.data() + std::size_t(y) * w));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct ReadState {
  const std::vector<unsigned char>* data;
  std::size_t pos;
};

void png_read_from_vector(png_structp png, png_bytep out, png_size_t n) {
  auto* s = static_cast<ReadState*>(png_get_io_ptr(png));
  // libpng needs exactly n bytes, so a short file is an error. png_error does not return: it jumps
  // to the setjmp in libpng_decode, and the copy below is not reached.
  if (s->pos + n > s->data->size()) png_error(png, "short");
  std::memcpy(out, s->data->data() + s->pos, n);
  s->pos += n;
}

bool libpng_decode(const std::vector<unsigned char>& file, std::vector<RGBColor8bit>& px) {
  ReadState state{&file, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &state, png_read_from_vector);
  png_read_info(png, info);
  const unsigned w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);  // RGBA rows, as ours
  // Makes the filler count in the row layout, so it must come after png_set_filler and before the
  // first row is read.
  png_read_update_info(png, info);
  // Rows of w four-byte pixels are enough because the file is 8-bit RGB plus the filler; a file of
  // greater depth would need more room.
  px.resize(std::size_t(w) * h);
  for (unsigned y = 0; y < h; ++y) png_read_row(png, reinterpret_cast<png_bytep>(px.data() + std::size_t(y) * w), nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

int gif_write(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<std::vector<unsigned char>*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

// Unlike the libpng callback, this one may hand over fewer bytes than asked; giflib checks the
// count and fails the read itself.
int gif_read(GifFileType* gif, GifByteType* data, int n) {
  auto* s = static_cast<ReadState*>(gif->UserData);
  const std::size_t k = std::min<std::size_t>(std::size_t(n), s->data->size() - s->pos);
  std::memcpy(data, s->data->data() + s->pos, k);
  s->pos += k;
  return int(k);
}

// A 256-colour GIF of the image, written with giflib.
std::vector<unsigned char> giflib_encode(const std::vector<RGBColor8bit>& px, unsigned w, unsigned h) {
  std::vector<unsigned char> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_write, &error);
  ColorMapObject* map = GifMakeMapObject(256, nullptr);
  // Entry i packs three bits of red, three of green and two of blue, each spread over roughly 0 to
  // 255. Entry 174 holds 5, 3 and 2 and becomes 180, 108, 170.
  for (int i = 0; i < 256; ++i)
    map->Colors[i] = GifColorType{GifByteType((i >> 5) * 36), GifByteType(((i >> 2) & 7) * 36), GifByteType((i & 3) * 85)};
  EGifPutScreenDesc(gif, int(w), int(h), 8, 0, map);
  EGifPutImageDesc(gif, 0, 0, int(w), int(h), false, nullptr);
  std::vector<GifPixelType> line(w);
  for (unsigned y = 0; y < h; ++y) {
    for (unsigned x = 0; x < w; ++x) {
      const RGBColor8bit& p = px[std::size_t(y) * w + x];
      // Keeps the top bits of each channel in the same layout as the palette: 180, 108, 170 gives
      // 160 + 12 + 2 = 174. The low bits are lost, so the GIF's colours differ from px.
      line[x] = GifPixelType(((p.r >> 5) << 5) | ((p.g >> 5) << 2) | (p.b >> 6));
    }
    EGifPutLine(gif, line.data(), int(w));
  }
  // Closing writes the trailer, so out is complete only after this. giflib has its own copy of the
  // colour map, hence the separate free below.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

bool ours_gif_decode(const std::vector<unsigned char>& file, Raster& raster) {
  MemoryInput in(file);
  GIFDecoder decoder;
  decoder.set_input_stream(in);
  decoder.set_image_stream(raster);
  const bool ok = decoder.begin() && decoder.decode();
  decoder.end(true);
  return ok;
}

// giflib's decode plus the palette lookup into RGBA that ours also does.
bool giflib_decode(const std::vector<unsigned char>& file, std::vector<RGBColor8bit>& px) {
  ReadState state{&file, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&state, gif_read, &error);
  if (!gif || DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
    if (gif) DGifCloseFile(gif, &error);
    return false;
  }
  const SavedImage& image = gif->SavedImages[0];
  // A frame's own palette goes before the file's; giflib_encode writes none for the frame, so
  // SColorMap serves here.
  const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
  const std::size_t n = std::size_t(image.ImageDesc.Width) * image.ImageDesc.Height;
  px.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const GifColorType& c = map->Colors[image.RasterBits[i]];
    px[i] = RGBColor8bit(c.Red, c.Green, c.Blue, 255);
  }
  // image and map point into memory that gif owns, so closing has to wait until the pixels are
  // converted.
  DGifCloseFile(gif, &error);
  return true;
}

void report(const char* what, double ours, double peer, const char* peer_name) {
  std::printf("%-12s ours %9.1f ms   %-7s %9.1f ms   ratio %.2f\n", what, ours, peer_name, peer, ours / peer);
}

}  // namespace

int main(int argc, char** argv) {
  const bool short_mode = argc > 1 && std::string(argv[1]) == "--short";
  const unsigned w = short_mode ? 1000 : 4000, h = short_mode ? 750 : 3000;
  const int rounds = short_mode ? 1 : 3;
  const std::vector<RGBColor8bit> px = photo(w, h);
  std::printf("image %u x %u (%.1f megapixels)\n", w, h, w * double(h) / 1e6);

  std::vector<unsigned char> ours_file, peer_file;
  const double enc_ours = best_ms(rounds, [&] { ours_file = ours_png_encode(px, w, h); });
  const double enc_peer = best_ms(rounds, [&] { peer_file = libpng_encode(px, w, h); });
  report("png encode", enc_ours, enc_peer, "libpng");
  std::printf("%-12s ours %9zu B    libpng  %9zu B    ratio %.3f\n", "png size", ours_file.size(), peer_file.size(),
              double(ours_file.size()) / double(peer_file.size()));

  Raster raster;
  std::vector<RGBColor8bit> peer_px;
  bool same = true;
  // Both decoders read libpng's file, so they start from the same bytes. The &= keeps a failure:
  // one bad round leaves same false to the end.
  const double dec_ours = best_ms(rounds, [&] { same &= ours_png_decode(peer_file, raster); });
  const double dec_peer = best_ms(rounds, [&] { same &= libpng_decode(peer_file, peer_px); });
  // PNG loses nothing, so the decoded pixels must equal the source, alpha included: photo sets it
  // to 255 and libpng_decode fills in 255.
  same &= raster.px == peer_px && peer_px == px;
  report("png decode", dec_ours, dec_peer, "libpng");

  const std::vector<unsigned char> gif = giflib_encode(px, w, h);
  const double gif_ours = best_ms(rounds, [&] { same &= ours_gif_decode(gif, raster); });
  const double gif_peer = best_ms(rounds, [&] { same &= giflib_decode(gif, peer_px); });
  // Here the two decoders are compared only with each other, as the palette has already changed
  // the colours from px.
  same &= raster.px == peer_px;
  report("gif decode", gif_ours, gif_peer, "giflib");
  std::printf("gif size %zu B\n", gif.size());

  if (!same) {
    std::printf("decoded pixels differ between ours and the peer\n");
    return 1;
  }
  return 0;
}
