// Our JPEG decoder beside djpeg on files cjpeg makes from ImageMagick
// images (every sampling layout, restart intervals, odd sizes), and our
// encoder's files read back by djpeg. Fixtures are made at test time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "vesk/codecs/jpeg_decoder.h"
#include "vesk/codecs/jpeg_encoder.h"
#include "vesk/file_streams.h"

using namespace vesk;

namespace {

// Each test works in a folder of its own: CTest may run them at once.
std::string kDir = PEER_WORK_DIR;
// The real ImageMagick, not a wrapper that may stand first on the PATH.
const std::string kConvert = "/usr/bin/convert";

// kDir is read at each call, so names resolve to the folder that SetUp chose for the running test.
std::string path(const std::string& name) { return kDir + "/" + name; }

// True only when the folder could be entered and the command ended with status 0. Commands can use
// bare file names because they run inside kDir.
bool sh(const std::string& command) { return std::system(("cd '" + kDir + "' && " + command).c_str()) == 0; }

// A file that can't be opened gives an empty vector, which read_ppm turns into an empty Image.
std::vector<unsigned char> read_file(const std::string& name) {
  std::ifstream f(path(name), std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Pixels lie row by row from the top without padding, so pixel (x, y) is px[y * width + x]. An
// Image of size 0 x 0 without pixels stands for a file that couldn't be read.
struct Image {
  unsigned width = 0, height = 0;
  std::vector<RGBColor8bit> px;
};

// Binary PPM (P6, maximum 255).
Image read_ppm(const std::string& name) {
  const std::vector<unsigned char> d = read_file(name);
  Image im;
  std::size_t pos = 2;
  // Reads the next header number and leaves pos on the byte behind its last digit. White space and
  // comments, from # to the end of the line, are skipped first. The bounds checks make a cut-off
  // header yield 0 instead of reading past the end.
  auto number = [&]() {
    while (pos < d.size() && (isspace(d[pos]) || d[pos] == '#')) {
      if (d[pos] == '#')
        while (pos < d.size() && d[pos] != '\n') ++pos;
      else
        ++pos;
    }
    unsigned v = 0;
    while (pos < d.size() && isdigit(d[pos])) v = v * 10 + (d[pos++] - '0');
    return v;
  };
  if (d.size() < 2 || d[0] != 'P' || d[1] != '6') return im;
  im.width = number();
  im.height = number();
  // The maximum has to be read to move pos past it, but its value is dropped: samples are taken as
  // they are, on a scale to 255.
  number();
  // Exactly one white space byte parts the header from the pixels. Skipping more would swallow
  // samples that happen to equal a space or a newline.
  ++pos;
  // A file with too few samples counts as unreadable. For 33x17 at least 33*17*3 = 1683 bytes must
  // follow the header.
  if (d.size() < pos + std::size_t(im.width) * im.height * 3) return Image();
  for (std::size_t i = 0; i < std::size_t(im.width) * im.height; ++i)
    im.px.emplace_back(d[pos + 3 * i], d[pos + 3 * i + 1], d[pos + 3 * i + 2], 255);
  return im;
}

// Sink that gathers the decoder's rows into one Image. It counts the begin and end calls so that
// our_decode can insist on exactly one of each.
class Collect : public ImageStreamInterface {
 public:
  void begin(const VKImageInfo& info) override {
    image.width = info.width;
    image.height = info.height;
    image.px.clear();
    ++begins;
  }
  // The row is copied, so nothing here depends on the decoder's buffer after the call.
  void push_row(const RGBColor8bit* row, int count) override { image.px.insert(image.px.end(), row, row + count); }
  void end(bool) override { ++ends; }
  Image image;
  int begins = 0, ends = 0;
};

// Decodes a file with our decoder; false when begin refuses it.
bool our_decode(const std::string& name, Image& out) {
  // Both streams are attached before begin(), which reads the header and may refuse the file. On a
  // refusal `out` stays untouched and decode() isn't called.
  FileInputStream file(path(name));
  if (!file) return false;
  Collect sink;
  JPEGDecoder decoder;
  decoder.set_input_stream(file);
  decoder.set_image_stream(sink);
  if (!decoder.begin()) return false;
  decoder.decode();
  decoder.end(true);
  out = sink.image;
  // A decoder that starts or ends the image twice, or never ends it, fails here even if its pixels
  // are right.
  return sink.begins == 1 && sink.ends == 1;
}

struct Difference {
  int max = 0;
  double psnr = 0;
};

// Walks the pixels of `a` and reads `b` at the same index, so `b` must have at least as many.
// Alpha is left out of both measures.
Difference compare(const Image& a, const Image& b) {
  Difference d;
  double squares = 0;
  for (std::size_t i = 0; i < a.px.size(); ++i) {
    const int e[3] = {a.px[i].r - b.px[i].r, a.px[i].g - b.px[i].g, a.px[i].b - b.px[i].b};
    for (int c : e) {
      d.max = std::max(d.max, std::abs(c));
      squares += double(c) * c;
    }
  }
  // Mean over the three channels of all pixels. The lower limit of 1 keeps an empty image from
  // dividing by zero.
  const double mse = squares / (3.0 * std::max<std::size_t>(1, a.px.size()));
  // Equal images would give an infinite value, so 99 is used. If every channel is off by one
  // level, the mean is 1 and the result is 10*log10(65025) = 48.1 dB.
  d.psnr = mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
  return d;
}

class JpegPeer : public testing::Test {
 protected:
  void SetUp() override {
    // This has to come before any call to sh() or path(), as both build on kDir.
    kDir = std::string(PEER_WORK_DIR) + "/" + testing::UnitTest::GetInstance()->current_test_info()->name();
    std::system(("mkdir -p '" + kDir + "'").c_str());
    // Photo-like and noisy sources at the sizes that exercise partial MCUs.
    sh(kConvert + " -seed 7 -size 640x480 plasma:fractal -depth 8 plasma_640x480.ppm");
    // Fixed seeds make the noise repeatable. At 4:2:0 an MCU covers 16x16 pixels, so 33x17 takes 3
    // x 2 MCUs, and the last column and last row of them hold a single column and row of real
    // pixels.
    sh(kConvert + " -seed 3 -size 33x17 plasma:red-blue +noise Gaussian -depth 8 noise_33x17.ppm");
    sh(kConvert + " -seed 5 -size 17x9 xc:gray50 +noise Random -depth 8 noise_17x9.ppm");
    sh(kConvert + " -size 1x1 xc:'rgb(200,30,90)' -depth 8 pixel_1x1.ppm");
  }
};

// `source` is the name without .ppm; `options` is pasted into the cjpeg command line as it stands.
struct Fixture {
  const char* source;
  const char* options;
};

// -sample gives the horizontal x vertical factors of Y, Cb and Cr in turn, and components not
// named get 1x1. So 2x2,2x1,2x1 keeps chroma at full width and halves its height. A -restart
// number counts MCU rows, or single MCUs when a B follows.
const Fixture kFixtures[] = {
    {"plasma_640x480", "-sample 2x2"},
    {"plasma_640x480", "-sample 2x1"},
    {"plasma_640x480", "-sample 1x2"},
    {"plasma_640x480", "-sample 1x1"},
    {"plasma_640x480", "-sample 2x2,2x1,2x1"},
    {"noise_33x17", "-sample 2x2,1x2,1x2"},
    {"noise_33x17", "-sample 1x2,1x2,1x1"},
    {"plasma_640x480", "-sample 2x2 -restart 3B"},
    {"plasma_640x480", "-sample 1x1 -restart 1 -quality 60"},
    {"noise_33x17", "-sample 2x2 -quality 100"},
    {"noise_33x17", "-sample 2x1 -restart 1B"},
    {"noise_33x17", "-sample 1x2 -quality 30"},
    {"noise_17x9", "-sample 2x2 -restart 2B"},
    {"noise_17x9", "-sample 1x1 -quality 98"},
    {"pixel_1x1", "-sample 2x2"},
    {"pixel_1x1", "-sample 1x1 -restart 1B"},
};

}  // namespace

TEST_F(JpegPeer, DecodingMatchesDjpeg) {
  int index = 0;
  for (const Fixture& f : kFixtures) {
    // Files are numbered because several fixtures share one source image.
    const std::string jpeg = "fixture_" + std::to_string(index) + ".jpg";
    const std::string reference = "fixture_" + std::to_string(index) + ".ppm";
    ++index;
    // -optimize gives each file Huffman tables built for its own image, so a decoder that assumed
    // the standard tables would fail.
    ASSERT_TRUE(sh(std::string("cjpeg -optimize ") + f.options + " -outfile " + jpeg + " " + f.source + ".ppm"))
        << f.options;
    // -nosmooth makes djpeg repeat chroma samples instead of interpolating them. Interpolated
    // chroma would differ from repeated samples by far more than rounding.
    ASSERT_TRUE(sh("djpeg -dct float -nosmooth -ppm -outfile " + reference + " " + jpeg));
    const Image peer = read_ppm(reference);
    Image ours;
    ASSERT_TRUE(our_decode(jpeg, ours)) << f.source << " " << f.options;
    ASSERT_EQ(ours.width, peer.width);
    ASSERT_EQ(ours.height, peer.height);
    // compare() relies on equal pixel counts, so this must stop the test first.
    ASSERT_EQ(ours.px.size(), peer.px.size());
    const Difference d = compare(ours, peer);
    // The two bounds catch different errors: the maximum finds a single bad pixel that hardly
    // moves the PSNR, and the PSNR finds small errors spread over the whole picture.
    EXPECT_LE(d.max, 3) << f.source << " " << f.options;
    EXPECT_GE(d.psnr, 45.0) << f.source << " " << f.options;
    for (const RGBColor8bit& p : ours.px) ASSERT_EQ(p.a, 255);
  }
}

TEST_F(JpegPeer, RefusesWhatItCannotReconstruct) {
  const char* options[] = {"-grayscale", "-progressive", "-arithmetic"};
  for (const char* o : options) {
    // o + 1 skips the dash, so "-progressive" gives refusedprogressive.jpg.
    const std::string jpeg = std::string("refused") + (o + 1) + ".jpg";
    ASSERT_TRUE(sh(std::string("cjpeg ") + o + " -outfile " + jpeg + " noise_33x17.ppm"));
    Image ours;
    EXPECT_FALSE(our_decode(jpeg, ours)) << o;
    // our_decode used a stream and a decoder of its own, so the header-only path starts again at
    // the first byte with fresh ones.
    FileInputStream file(path(jpeg));
    JPEGDecoder decoder;
    decoder.set_input_stream(file);
    VKImageInfo info;
    decoder.read_header_only(info);  // must not fault whatever it finds
  }
}

// A four-component file written by libjpeg-turbo from the PPM's pixels, in
// the colour space `space` (CMYK or YCCK, both marked by an Adobe segment).
bool write_four_component(const std::string& ppm, const std::string& name, J_COLOR_SPACE space) {
  const Image im = read_ppm(ppm);
  if (im.px.empty()) return false;
  FILE* out = std::fopen(path(name).c_str(), "wb");
  if (!out) return false;
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error manager must be in place before jpeg_create_compress, which already reports through
  // it. The standard one ends the process on a fatal error, so there is no error return to check
  // below.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, out);
  c.image_width = im.width;
  c.image_height = im.height;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  // jpeg_set_defaults needs the input colour space and chooses a file colour space from it, so
  // jpeg_set_colorspace has to come afterwards to take effect.
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, space);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(4 * im.width);
  // jpeg_write_scanlines advances next_scanline, which serves both as the loop counter and as the
  // row to fetch from the image.
  while (c.next_scanline < c.image_height) {
    for (unsigned x = 0; x < im.width; ++x) {
      const RGBColor8bit& p = im.px[std::size_t(c.next_scanline) * im.width + x];
      // Black takes the part common to all three inks, so no ink value drops below zero. Pixel
      // (200, 30, 90) gives k = 55 and inks 0, 170 and 110.
      const unsigned char k = static_cast<unsigned char>(255 - std::max({p.r, p.g, p.b}));
      row[4 * x] = static_cast<unsigned char>(255 - p.r - k);
      row[4 * x + 1] = static_cast<unsigned char>(255 - p.g - k);
      row[4 * x + 2] = static_cast<unsigned char>(255 - p.b - k);
      row[4 * x + 3] = k;
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // jpeg_finish_compress writes the last data to `out`, so the file is closed after it. fclose
  // flushes, and its result tells whether the end of the file was written.
  return std::fclose(out) == 0;
}

// Frames whose components are not YCbCr would come out with wrong colours
// under the YCbCr conversion: they are refused like progressive files.
TEST_F(JpegPeer, RefusesColourSpacesOtherThanYCbCr) {
  ASSERT_TRUE(sh("cjpeg -rgb -outfile rgb.jpg plasma_640x480.ppm"));
  ASSERT_TRUE(sh("cjpeg -rgb -sample 1x1 -restart 1 -outfile rgb_small.jpg noise_33x17.ppm"));
  ASSERT_TRUE(write_four_component("plasma_640x480.ppm", "cmyk.jpg", JCS_CMYK));
  ASSERT_TRUE(write_four_component("noise_33x17.ppm", "ycck.jpg", JCS_YCCK));
  // The peer reads every one of them: they are sound files.
  for (const char* name : {"rgb.jpg", "rgb_small.jpg", "cmyk.jpg", "ycck.jpg"}) {
    ASSERT_TRUE(sh(std::string("djpeg -outfile /dev/null ") + name + " 2> djpeg.txt")) << name;
    // djpeg reports damage as a warning on stderr, so an empty text is needed beside the
    // successful exit.
    EXPECT_TRUE(read_file("djpeg.txt").empty()) << name;
    Image ours;
    EXPECT_FALSE(our_decode(name, ours)) << name;
    FileInputStream file(path(name));
    JPEGDecoder decoder;
    decoder.set_input_stream(file);
    VKImageInfo info;
    // Reading the header alone must refuse these files too, not only a full decode.
    EXPECT_FALSE(decoder.read_header_only(info)) << name;
    EXPECT_GT(info.width, 0) << name;  // the frame was read, then refused
  }
  // The same pixels as YCbCr still decode as djpeg does.
  ASSERT_TRUE(sh("cjpeg -outfile ycbcr.jpg plasma_640x480.ppm"));
  ASSERT_TRUE(sh("djpeg -dct float -nosmooth -ppm -outfile ycbcr.ppm ycbcr.jpg"));
  Image ours;
  ASSERT_TRUE(our_decode("ycbcr.jpg", ours));
  EXPECT_GE(compare(ours, read_ppm("ycbcr.ppm")).psnr, 45.0);
}

TEST_F(JpegPeer, OurFilesReadCleanlyInDjpeg) {
  const Image source = read_ppm("plasma_640x480.ppm");
  // The loop below takes rows at steps of 640 pixels from px; a picture that failed to load must
  // stop the test here.
  ASSERT_EQ(source.width, 640u);
  {
    // The braces end the lives of encoder and file before djpeg opens the result, so that buffered
    // bytes are on disk by then.
    FileOutputStream file(path("ours_640x480.jpg"));
    ASSERT_TRUE(file);
    JPEGEncoder encoder;
    encoder.set_output_stream(file);
    encoder.begin(VKImageInfo(640, 480), 100);
    for (unsigned y = 0; y < 480; ++y) encoder.push_row(&source.px[y * 640], 640);
    encoder.end(true);
  }
  // djpeg prints a warning for any damage it meets: stderr must stay empty.
  ASSERT_TRUE(sh("djpeg -dct float -nosmooth -ppm -outfile ours_640x480.ppm ours_640x480.jpg 2> djpeg_ours.txt"));
  EXPECT_TRUE(read_file("djpeg_ours.txt").empty()) << std::string(read_file("djpeg_ours.txt").begin(),
                                                                   read_file("djpeg_ours.txt").end());
  const Image peer = read_ppm("ours_640x480.ppm");
  Image ours;
  ASSERT_TRUE(our_decode("ours_640x480.jpg", ours));
  ASSERT_EQ(peer.px.size(), ours.px.size());
  const Difference d = compare(ours, peer);
  // Two decoders reading the same file of ours must agree as closely as they do on files made by
  // cjpeg.
  EXPECT_LE(d.max, 3);
  EXPECT_GE(d.psnr, 45.0);
  // And the round trip keeps the picture: 4:2:0 at quality 100.
  EXPECT_GE(compare(ours, source).psnr, 35.0);

  // Odd sizes and a low quality, read by djpeg without complaint.
  const Image small = read_ppm("noise_33x17.ppm");
  // The qualities run from the finest to very coarse quantisation, on a size whose edge MCUs are
  // only partly filled. Each pass overwrites the files of the one before.
  for (int quality : {100, 50, 5}) {
    {
      FileOutputStream file(path("ours_small.jpg"));
      JPEGEncoder encoder;
      encoder.set_output_stream(file);
      encoder.begin(VKImageInfo(33, 17), quality);
      for (unsigned y = 0; y < 17; ++y) encoder.push_row(&small.px[y * 33], 33);
      encoder.end(true);
    }
    ASSERT_TRUE(sh("djpeg -dct float -nosmooth -ppm -outfile ours_small.ppm ours_small.jpg 2> djpeg_small.txt"));
    EXPECT_TRUE(read_file("djpeg_small.txt").empty()) << quality;
    Image back;
    ASSERT_TRUE(our_decode("ours_small.jpg", back));
    const Difference ds = compare(back, read_ppm("ours_small.ppm"));
    // Only the agreement of the two decoders is checked, not the likeness to the source, which
    // quality 5 can't keep.
    EXPECT_LE(ds.max, 3) << quality;
  }
}
