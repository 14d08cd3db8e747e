// Loads files that ImageMagick made, saves them with our writers and lets
// ImageMagick's compare and identify judge the result.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "vesk/image_file.h"

#include "exif_fixture.h"

using namespace vesk;

namespace {

// Each test draws a small gradient with ImageMagick in a folder of its own, puts files through our
// image functions and lets ImageMagick report on them. Most of the traffic goes through run(),
// which answers printed text: an empty string means a command that had nothing to say, and "0"
// from the AE metric means that no pixel differs. A test must call work_dir() first and
// make_gradient() next, because the later commands and loads name files in that folder. The tests
// share no state but the constant path of the tools.
typedef std::vector<unsigned char> Bytes;

// The tools are called by full path, so the PATH has no say in which convert, compare or identify
// runs.
const std::string kBin = "/usr/bin/";

// A folder of its own for each test, so that CTest may run them at once.
std::string work_dir() {
  // current_test_info() is null outside a running test, so call this only from a test body. A
  // parameterised test has a name such as LoadThenSaveGivesNoDifferentPixel/0; the slash makes a
  // nested folder, which is why mkdir needs -p.
  const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
  const std::string dir = std::string(PEER_WORK_DIR) + "/" + name;
  std::system(("mkdir -p '" + dir + "'").c_str());
  return dir;
}

// Runs a command in `dir` and answers what it printed on both streams.
std::string run(const std::string& dir, const std::string& command) {
  std::string out;
  // compare prints its metric on stderr, so without 2>&1 the verdict would be missing from the
  // answer.
  FILE* pipe = ::popen(("cd '" + dir + "' && " + command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  // A line longer than the buffer arrives in pieces and is joined again. Trailing newlines and
  // spaces are cut so that callers can compare with exact text such as "0" or "True".
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// 37 x 23, red across, green down, blue along the diagonal: every row and
// column differs, so a flipped, shifted or channel-swapped copy shows.
void make_gradient(const std::string& dir) {
  // One column changes red by about 255/37 = 6.9 levels and one row changes green by about 255/23
  // = 11.1, so neighbours stay distinct after rounding to 8 bits. ASSERT_EQ needs a function
  // returning void, and a failure leaves this helper only, not the calling test.
  ASSERT_EQ(run(dir, kBin + "convert -size 37x23 xc: -channel R -fx 'i/w' -channel G -fx 'j/h' "
                             "-channel B -fx '(i+j)/(w+h)' +channel -depth 8 gradient.png"),
            "");
}

double psnr(const std::string& dir, const std::string& a, const std::string& b) {
  const std::string text = run(dir, kBin + "compare -metric PSNR " + a + " " + b + " null:");
  // Identical images have no finite PSNR; 1000 stands for that and passes any threshold used here.
  // Text that doesn't start with a number becomes 0 in atof, so an error message from compare
  // fails the threshold.
  if (text == "inf") return 1000;
  return std::atof(text.c_str());
}

Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct Format {
  const char* extension;
  const char* convert_prefix;  // ImageMagick's name for the variant we read
  // GoogleTest finds this friend by argument-dependent lookup and shows a parameter as "bmp"
  // instead of its raw bytes.
  friend void PrintTo(const Format& f, std::ostream* out) { *out << f.extension; }
};

class ImageFrontEndLossless : public testing::TestWithParam<Format> {};

TEST_P(ImageFrontEndLossless, LoadThenSaveGivesNoDifferentPixel) {
  const std::string dir = work_dir();
  make_gradient(dir);
  const std::string ext = GetParam().extension;
  const std::string source = "theirs." + ext;
  ASSERT_EQ(run(dir, kBin + "convert gradient.png " + GetParam().convert_prefix + source), "");

  // The same file goes through both image layouts, planar and interleaved, so an error in one
  // overload of load_image or save_image can't hide behind the other.
  AlignedMultiPlaneRGBImage planes;
  AlignedRGBImage rgb;
  ASSERT_TRUE(load_image(dir + "/" + source, planes));
  ASSERT_TRUE(load_image(dir + "/" + source, rgb));
  ASSERT_TRUE(save_image(dir + "/planes." + ext, planes));
  ASSERT_TRUE(save_image(dir + "/rgb." + ext, rgb));
  // AE counts the pixels that differ. These formats are lossless, so the count has to be exactly
  // zero.
  EXPECT_EQ(run(dir, kBin + "compare -metric AE gradient.png planes." + ext + " null:"), "0");
  EXPECT_EQ(run(dir, kBin + "compare -metric AE gradient.png rgb." + ext + " null:"), "0");
}

// The BMP3: prefix makes convert write the version 3 header; with an empty prefix the extension
// alone picks the format.
INSTANTIATE_TEST_SUITE_P(Formats, ImageFrontEndLossless,
                         testing::Values(Format{"png", ""}, Format{"bmp", "BMP3:"}, Format{"ppm", ""}));

TEST(ImageFrontEnd, JpegRoundTripsKeepFortyDecibels) {
  const std::string dir = work_dir();
  make_gradient(dir);
  AlignedMultiPlaneRGBImage image;
  ASSERT_TRUE(load_image(dir + "/gradient.png", image));
  ASSERT_TRUE(save_image(dir + "/ours.jpg", image));
  const double ours = psnr(dir, "gradient.png", "ours.jpg");
  // JPEG is lossy, so the check is a bound instead of equality: 40 dB means a root mean square
  // error of 255/100 = 2.55 levels.
  EXPECT_GE(ours, 40.0);

  // Their JPEG decoded by us, beside their own decoding of it.
  ASSERT_EQ(run(dir, kBin + "convert gradient.png -quality 100 theirs.jpg"), "");
  ASSERT_TRUE(load_image(dir + "/theirs.jpg", image));
  // Saving our decoding as PNG adds no loss, so what compare measures is the difference between
  // the two JPEG decoders.
  ASSERT_TRUE(save_image(dir + "/theirs_decoded.png", image));
  const double decoded = psnr(dir, "theirs.jpg", "theirs_decoded.png");
  EXPECT_GE(decoded, 40.0);
  std::printf("PSNR of our JPEG against the source: %.1f dB; our decoding of theirs against theirs: %.1f dB\n",
              ours, decoded);
}

TEST(ImageFrontEnd, IdentifySeesAlphaOnlyWhenTheImageHasIt) {
  const std::string dir = work_dir();
  make_gradient(dir);
  // Alpha runs from 0.2 in the first column to 0.2 + 0.6*36/37 = 0.78 in the last, so no pixel is
  // opaque and a lost alpha channel can't go unnoticed.
  ASSERT_EQ(run(dir, kBin + "convert gradient.png -alpha set -channel A -fx '0.2+0.6*i/w' +channel "
                            "translucent.png"),
            "");
  AlignedMultiPlaneRGBImage image;
  ASSERT_TRUE(load_image(dir + "/translucent.png", image));
  // has_alpha is left as load_image set it. The test expects it clear even for a translucent
  // source, so none of the four formats may write an alpha channel.
  for (const char* name : {"flag_clear.png", "flag_clear.bmp", "flag_clear.ppm", "flag_clear.jpg"}) {
    ASSERT_TRUE(save_image(dir + "/" + name, image)) << name;
    EXPECT_EQ(run(dir, kBin + "identify -format %A " + name), "False") << name;
  }
  // Only the flag changes here. The comparison below can give 0 only if the loaded image kept its
  // alpha values while the flag was clear.
  image.has_alpha = true;
  ASSERT_TRUE(save_image(dir + "/flag_set.png", image));
  EXPECT_EQ(run(dir, kBin + "identify -format %A flag_set.png"), "True");
  EXPECT_EQ(run(dir, kBin + "compare -metric AE translucent.png flag_set.png null:"), "0");
  // Formats without alpha ignore the flag.
  ASSERT_TRUE(save_image(dir + "/flag_set.bmp", image));
  EXPECT_EQ(run(dir, kBin + "identify -format %A flag_set.bmp"), "False");
}

TEST(ImageFrontEnd, PgmNamesHoldColourFilesThatPeersReadAsPpm) {
  const std::string dir = work_dir();
  make_gradient(dir);
  AlignedMultiPlaneRGBImage image;
  ASSERT_TRUE(load_image(dir + "/gradient.png", image));
  ASSERT_TRUE(save_image(dir + "/ours.pgm", image));
  // ImageMagick goes by the magic word, not the name: a colour PPM.
  EXPECT_EQ(run(dir, kBin + "identify -format '%m %wx%h %[colorspace]' ours.pgm"), "PPM 37x23 sRGB");
  // A file reduced to grey would differ from the gradient, so zero also shows that the colours
  // survived under the .pgm name.
  EXPECT_EQ(run(dir, kBin + "compare -metric AE gradient.png ours.pgm null:"), "0");
}

using exif_fixture::exif_segment;

TEST(ImageFrontEnd, HeaderInfoOfTheirFilesAndOfAnExifBlock) {
  const std::string dir = work_dir();
  make_gradient(dir);
  ASSERT_EQ(run(dir, kBin + "convert gradient.png -quality 90 theirs.jpg"), "");
  for (const char* name : {"gradient.png", "theirs.jpg"}) {
    // A fresh info for each file keeps values of the first from passing for those of the second.
    VKImageInfo info;
    ASSERT_TRUE(get_image_info(dir + "/" + name, info)) << name;
    EXPECT_EQ(info.width, 37) << name;
    EXPECT_EQ(info.height, 23) << name;
    EXPECT_EQ(info.bit_depth, 8) << name;
    EXPECT_EQ(info.make, "") << name;
    EXPECT_EQ(info.focal_length, 0.0) << name;
  }

  Bytes bytes = read_bytes(dir + "/theirs.jpg");
  ASSERT_GT(bytes.size(), 6u);
  // Offset 2 is just behind the start-of-image marker. If an APP0 segment follows, the EXIF block
  // goes after it: the two length bytes are big-endian and count themselves but not the marker, so
  // 00 10 gives 4 + 16 = 20. The size check above covers the bytes read here.
  std::size_t at = 2;
  if (bytes[2] == 0xFF && bytes[3] == 0xE0) at = 4 + (std::size_t(bytes[4]) << 8 | bytes[5]);
  const Bytes segment = exif_segment("Korvu Optics", "Tester 9");
  bytes.insert(bytes.begin() + std::ptrdiff_t(at), segment.begin(), segment.end());
  write_bytes(dir + "/camera.jpg", bytes);
  // The hand-built block is EXIF as the peer reads it...
  EXPECT_EQ(run(dir, kBin + "identify -format '%[EXIF:Make]|%[EXIF:Model]|%[EXIF:FocalLength]' camera.jpg"),
            "Korvu Optics|Tester 9|35/2");
  // ...and we read the same.
  VKImageInfo info;
  ASSERT_TRUE(get_image_info(dir + "/camera.jpg", info));
  EXPECT_EQ(info.width, 37);
  EXPECT_EQ(info.make, "Korvu Optics");
  EXPECT_EQ(info.model, "Tester 9");
  // EXIF stores the focal length as a fraction; 35/2 has to come out as 17.5, not as a truncated
  // 17.
  EXPECT_EQ(info.focal_length, 17.5);
}

}  // namespace
