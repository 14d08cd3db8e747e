// Decodes a 12-megapixel photo-like JPEG (4:2:0, quality 90) with our
// decoder, libjpeg-turbo and stb_image, and encodes the same image at
// quality 100 (what the image front end writes) with our encoder and
// libjpeg-turbo. Prints each time and ours divided by the peer's.
// Every codec runs once untimed first, so that each is timed in the same
// steady state: its output buffer already mapped, its tables warm. Then
// --short times one run of each (CTest); otherwise the best of five counts,
// the codecs taking turns so that a busy spell of a shared machine falls on
// all of them alike. Times are the thread's CPU time.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <jpeglib.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include <stb_image.h>

#include "bench_timing.h"
#include "vesk/codecs/jpeg_decoder.h"
#include "vesk/codecs/jpeg_encoder.h"

namespace {

const unsigned kWidth = 4000, kHeight = 3000;

// Smooth shading, edges, fine texture and sensor-like noise.
std::vector<vesk::RGBColor8bit> photo_like() {
  std::vector<vesk::RGBColor8bit> px(std::size_t(kWidth) * kHeight);
  unsigned seed = 12345;
  for (unsigned y = 0; y < kHeight; ++y)
    for (unsigned x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = int(seed >> 28) - 8;
      const double shade = 100 + 60 * std::sin(x / 370.0) * std::cos(y / 530.0);
      const double texture = 25 * std::sin((x + 2 * y) / 7.0) * std::sin(x / 13.0);
      const bool edge = ((x / 400) + (y / 300)) % 2 == 0;
      auto clamp = [](double v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); };
      px[std::size_t(y) * kWidth + x] =
          vesk::RGBColor8bit(clamp(shade + texture + noise + (edge ? 40 : 0)), clamp(shade * 0.8 + texture * 0.5 + noise),
                             clamp(200 - shade * 0.6 + noise + (edge ? 0 : 30)));
    }
  return px;
}

class MemorySource : public vesk::InputStreamInterface {
 public:
  explicit MemorySource(const std::vector<unsigned char>& d) : data(d) {}
  bool begin() override { return true; }
  void end(bool) override {}
  unsigned pull_bytes(unsigned char* buffer, const unsigned& size) override {
    const std::size_t n = std::min<std::size_t>(size, data.size() - at);
    std::memcpy(buffer, data.data() + at, n);
    at += n;
    return static_cast<unsigned>(n);
  }
  bool is_file() const override { return false; }

 private:
  const std::vector<unsigned char>& data;
  std::size_t at = 0;
};

class MemorySink : public vesk::OutputStreamInterface {
 public:
  bool begin() override { return true; }
  void end(bool) override {}
  void push_bytes(const unsigned char* bytes, const unsigned& count) override {
    data.insert(data.end(), bytes, bytes + count);
  }
  bool is_file() const override { return false; }
  std::vector<unsigned char> data;
};

// An RGBA raster, as the image front end's sinks fill. Allocated without
// clearing, as stb_image allocates its result, and kept for the next image
// of the same size.
class RasterSink : public vesk::ImageStreamInterface {
 public:
  void begin(const vesk::VKImageInfo& info) override {
    width = info.width;
    const std::size_t n = std::size_t(info.width) * info.height;
    if (n != size) {
      pixels.reset(new vesk::RGBColor8bit[n]);
      size = n;
    }
    row = 0;
  }
  void push_row(const vesk::RGBColor8bit* r, int count) override {
    std::memcpy(&pixels[std::size_t(row++) * width], r, sizeof(vesk::RGBColor8bit) * count);
  }
  void end(bool) override {}
  std::unique_ptr<vesk::RGBColor8bit[]> pixels;
  std::size_t size = 0;
  unsigned width = 0, row = 0;
};

std::vector<unsigned char> turbo_encode(const std::vector<vesk::RGBColor8bit>& px, int quality) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = kWidth;
  c.image_height = kHeight;
  c.input_components = 4;
  c.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(reinterpret_cast<const unsigned char*>(&px[std::size_t(c.next_scanline) * kWidth]));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<unsigned char> file(out, out + size);
  free(out);
  return file;
}

std::vector<unsigned char> ours_encode(const std::vector<vesk::RGBColor8bit>& px, int quality) {
  MemorySink sink;
  vesk::JPEGEncoder encoder;
  encoder.set_output_stream(sink);
  encoder.begin(vesk::VKImageInfo(kWidth, kHeight), quality);
  for (unsigned y = 0; y < kHeight; ++y) encoder.push_row(&px[std::size_t(y) * kWidth], kWidth);
  encoder.end(true);
  return std::move(sink.data);
}

// With `like_ours`, the float inverse DCT and pixel-replicating upsampling
// that our decoder uses; otherwise the library's defaults.
void turbo_decode(const std::vector<unsigned char>& file, std::vector<unsigned char>& rgba, bool like_ours) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), file.size());
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_EXT_RGBA;
  if (like_ours) {
    d.dct_method = JDCT_FLOAT;
    d.do_fancy_upsampling = FALSE;
  }
  jpeg_start_decompress(&d);
  rgba.resize(std::size_t(d.output_width) * d.output_height * 4);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &rgba[std::size_t(d.output_scanline) * d.output_width * 4];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
}

void ours_decode(const std::vector<unsigned char>& file, RasterSink& sink) {
  MemorySource source(file);
  vesk::JPEGDecoder decoder;
  decoder.set_input_stream(source);
  decoder.set_image_stream(sink);
  if (decoder.begin()) {
    decoder.decode();
    decoder.end(true);
  }
}

void report(const char* what, double ours, const char* peer, double theirs) {
  std::printf("%-34s ours %8.1f ms   %-22s %8.1f ms   ratio %.2f\n", what, ours * 1e3, peer, theirs * 1e3,
              ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
  const bool short_mode = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  const int runs = short_mode ? 1 : 5;
  const auto pixels = photo_like();
  const std::vector<unsigned char> file = turbo_encode(pixels, 90);
  std::printf("12 MP test image (%ux%u), 4:2:0 quality 90: %zu bytes\n", kWidth, kHeight, file.size());

  RasterSink ours_sink;
  std::vector<unsigned char> turbo_rgba;
  std::vector<unsigned char> turbo_default;
  // stb_image returns a newly allocated image from every call, so it pays
  // for mapping 48 MB of fresh pages each time; the other rasters are
  // reused. The last run has that cost on our side, for the like-for-like
  // figure.
  const std::vector<double> t = bench::best_in_turns(
      runs, {[&] { ours_decode(file, ours_sink); }, [&] { turbo_decode(file, turbo_rgba, true); },
             [&] { turbo_decode(file, turbo_default, false); },
             [&] {
               int w, h, n;
               unsigned char* p = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &n, 4);
               stbi_image_free(p);
             },
             [&] {
               RasterSink fresh;
               ours_decode(file, fresh);
             }});
  report("decode 12 MP", t[0], "libjpeg-turbo (float)", t[1]);
  report("decode 12 MP", t[0], "libjpeg-turbo default", t[2]);
  report("decode 12 MP", t[0], "stb_image", t[3]);
  report("decode 12 MP into a new raster", t[4], "stb_image", t[3]);

  // The decoders must agree for the timing to mean anything.
  double squares = 0;
  for (std::size_t i = 0; i < ours_sink.size; ++i) {
    const vesk::RGBColor8bit& a = ours_sink.pixels[i];
    const unsigned char* b = &turbo_rgba[4 * i];
    squares += double(a.r - b[0]) * (a.r - b[0]) + double(a.g - b[1]) * (a.g - b[1]) + double(a.b - b[2]) * (a.b - b[2]);
  }
  const double psnr = 10 * std::log10(255.0 * 255.0 * 3 * ours_sink.size / std::max(1.0, squares));
  std::printf("decoded images agree to PSNR %.1f dB\n", psnr);

  std::vector<unsigned char> ours_file, turbo_file;
  const std::vector<double> e = bench::best_in_turns(
      runs, {[&] { ours_file = ours_encode(pixels, 100); }, [&] { turbo_file = turbo_encode(pixels, 100); }});
  report("encode 12 MP, quality 100", e[0], "libjpeg-turbo", e[1]);
  std::printf("encoded sizes: ours %zu bytes, libjpeg-turbo %zu bytes\n", ours_file.size(), turbo_file.size());
  return psnr > 30 ? 0 : 1;
}
