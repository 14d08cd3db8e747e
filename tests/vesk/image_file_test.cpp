/*
 * Tests saving and loading of image files by giving a synthetic picture to the library, then
 * reading back either its pixels or the raw bytes on disk. Each test that touches files works in a
 * fresh scratch directory, so tests share no files and can run in any order. Good files are made
 * with the library's own save calls. Damaged ones are either such files cut or patched at known
 * header offsets, or byte lists written by hand. Failure tests first fill the destination with a
 * marker value, so that a changed, stale or cleared image can be told apart. The last group reads
 * headers alone, including some whose pixel data cannot be loaded.
 */
#include "vesk/image_file.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "exif_fixture.h"

namespace vesk {
namespace {

typedef std::vector<unsigned char> Bytes;

// Makes a new directory on each call and returns its path, or an empty string when mkdtemp fails.
// The result of mkdir is ignored because the shared parent usually exists already; if it could not
// be made, mkdtemp fails too.
std::string scratch_dir() {
  std::string base = KORVU_BINARY_DIR "/test-tmp";
  ::mkdir(base.c_str(), 0755);
  std::string pattern = base + "/image-file-XXXXXX";
  // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer ending
  // in a null byte, not the string's c_str().
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  return ::mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

// A file that cannot be opened gives an empty vector, not an error. Callers that index the result
// therefore use at() or check the size first.
Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces an existing file, which lets tests damage a saved image in place. The stream closes on
// return, so the bytes can be read back at once.
void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Smooth colours with some detail, so that JPEG keeps them well and a wrong
// row or channel order shows.
RGBColor8bit test_colour(int x, int y) {
  // Up to 37 x 23 no channel leaves 0 to 255: red ends at 3 * 36 + 10 = 118 and alpha at 40 + 5 *
  // 36 = 220. In taller images the casts wrap, green repeating every 64 rows, so the 256-row test
  // compares with a decoded file instead of with these values.
  return RGBColor8bit(static_cast<unsigned char>(3 * x + 10), static_cast<unsigned char>(4 * y + 20),
                      static_cast<unsigned char>(128 + x - y), static_cast<unsigned char>(40 + 5 * x));
}

// Fills the alpha plane with varying values but leaves has_alpha alone. A test that wants alpha in
// the file has to set the flag itself.
AlignedMultiPlaneRGBImage make_planes(int width, int height) {
  AlignedMultiPlaneRGBImage image;
  image.create(Size<unsigned short>(width, height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const RGBColor8bit c = test_colour(x, y);
      image.red().row(y)[x] = c.r;
      image.green().row(y)[x] = c.g;
      image.blue().row(y)[x] = c.b;
      image.alpha().row(y)[x] = c.a;
    }
  return image;
}

// Gives a destination one known value in every plane, alpha included, so that pixels left over
// from before a load can be recognised.
AlignedMultiPlaneRGBImage filled_planes(int width, int height, unsigned char value) {
  AlignedMultiPlaneRGBImage image;
  image.create(Size<unsigned short>(width, height));
  for (auto& plane : image.planes)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) plane.row(y)[x] = value;
  return image;
}

RGBColor8bit pixel(const AlignedMultiPlaneRGBImage& image, int x, int y) {
  return RGBColor8bit(image.red().row(y)[x], image.green().row(y)[x], image.blue().row(y)[x],
                      image.alpha().row(y)[x]);
}

// Also keeps expected error messages out of the test log. googletest allows one stderr capture at
// a time, so the action must not start another. An ASSERT inside the action would leave just the
// lambda, which is why callers use EXPECT there.
std::string capture_stderr_of(const std::function<void()>& action) {
  testing::internal::CaptureStderr();
  action();
  return testing::internal::GetCapturedStderr();
}

// Compared as the whole captured text, so an extra message from a codec would fail the test as
// well.
const char* const kUnsupported = "ERROR:: 123 unsupported file format\n";

// The less obvious names: "/dir/.png" has nothing before its dot and still counts, "my.png/file"
// has its last dot in a directory name, and "a.pngx" shows that the extension must match as a
// whole, not by its beginning.
TEST(ImageFileType, ExtensionDecidesAfterTheLastDot) {
  struct Case {
    const char* name;
    int code;
  };
  const Case cases[] = {
      {"a.bmp", BMP_FILE},      {"a.BMP", BMP_FILE},        {"photo.jpeg", JPEG_FILE},
      {"photo.JPG", JPG_FILE},  {"anim.gif", GIF_FILE},     {"x.ppm", PPM_FILE},
      {"x.pgm", PGM_FILE},      {"x.Png", PNG_FILE},        {"/dir/.png", PNG_FILE},
      {"noext", UNKNOWN_FILE},  {"ends.", UNKNOWN_FILE},    {"one.p", UNKNOWN_FILE},
      {"a.tar.gz", UNKNOWN_FILE}, {"my.png/file", UNKNOWN_FILE}, {"a.pngx", UNKNOWN_FILE},
      {"", UNKNOWN_FILE},
  };
  for (const Case& c : cases) EXPECT_EQ(get_file_type(c.name), c.code) << c.name;
}

// --- saving and loading each format ----------------------------------------

struct RoundTrip {
  const char* extension;
  // True when every colour must come back unchanged; false for lossy formats, which are judged by
  // their average error.
  bool exact;
  // googletest finds this by argument lookup and names the extension in failure messages, in place
  // of a dump of the struct's bytes.
  friend void PrintTo(const RoundTrip& c, std::ostream* out) { *out << c.extension; }
};

class ImageFileRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(ImageFileRoundTrip, SavedImageLoadsBackInBothKinds) {
  const std::string dir = scratch_dir();
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + "/image." + GetParam().extension;
  // Neither side is a multiple of 4, 8 or 16, so padding and partly filled blocks are covered. A
  // 24-bit BMP row, for example, has 37 * 3 = 111 bytes and is padded to 112.
  const int width = 37, height = 23;
  ASSERT_TRUE(save_image(path, make_planes(width, height)));

  AlignedMultiPlaneRGBImage planes;
  AlignedRGBImage rgb;
  ASSERT_TRUE(load_image(path, planes));
  ASSERT_TRUE(load_image(path, rgb));
  ASSERT_EQ(planes.get_size(), Size<unsigned short>(width, height));
  ASSERT_EQ(rgb.get_size(), Size<unsigned short>(width, height));
  double squared = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // want.a varies with x while a loaded pixel is opaque, so alpha is checked apart and left
      // out of the colour comparison below.
      const RGBColor8bit want = test_colour(x, y);
      const RGBColor8bit got = pixel(planes, x, y);
      // Only PNG of an image with its alpha flag set keeps alpha.
      EXPECT_EQ(got.a, 255);
      EXPECT_EQ(rgb.row(y)[x], got);
      if (GetParam().exact) {
        ASSERT_EQ(RGBColor8bit(want.r, want.g, want.b), got) << x << "," << y;
      } else {
        squared += std::pow(want.r - got.r, 2) + std::pow(want.g - got.g, 2) + std::pow(want.b - got.b, 2);
      }
    }
  if (!GetParam().exact) {
    // 40 dB allows a mean squared error of 255 * 255 / 10000, about 6.5, or roughly 2.5 levels per
    // sample. An error of zero gives infinity, which passes too.
    const double psnr = 10 * std::log10(255.0 * 255.0 / (squared / (3.0 * width * height)));
    EXPECT_GE(psnr, 40.0);
  }
}

// The upper-case "PGM" checks that saving ignores case. It can be exact because a colour image
// saved under that name keeps its three channels.
INSTANTIATE_TEST_SUITE_P(Formats, ImageFileRoundTrip,
                         testing::Values(RoundTrip{"bmp", true}, RoundTrip{"png", true},
                                         RoundTrip{"ppm", true}, RoundTrip{"PGM", true},
                                         RoundTrip{"jpg", false}, RoundTrip{"jpeg", false}));

TEST(ImageFileSave, PngKeepsAlphaOnlyWhenTheFlagIsSet) {
  const std::string dir = scratch_dir();
  AlignedMultiPlaneRGBImage image = make_planes(5, 4);
  ASSERT_TRUE(save_image(dir + "/opaque.png", image));
  image.has_alpha = true;
  ASSERT_TRUE(save_image(dir + "/alpha.png", image));
  // Colour type byte of the header chunk: 2 for RGB, 6 for RGBA.
  EXPECT_EQ(read_bytes(dir + "/opaque.png").at(25), 2);
  // Offset 25 is the 8-byte signature, 4 bytes of chunk length, 4 of chunk type, 4 each of width
  // and height, and 1 of bit depth.
  EXPECT_EQ(read_bytes(dir + "/alpha.png").at(25), 6);
  AlignedMultiPlaneRGBImage loaded;
  ASSERT_TRUE(load_image(dir + "/alpha.png", loaded));
  // Here test_colour gives (19, 28, 129, 55). An alpha of 55 cannot be mistaken for the opaque 255
  // that a file without alpha loads with.
  EXPECT_EQ(pixel(loaded, 3, 2), test_colour(3, 2));
}

TEST(ImageFileSave, PgmNamesGetColourFilesAndGreyImagesGetGreyFiles) {
  const std::string dir = scratch_dir();
  ASSERT_TRUE(save_image(dir + "/colour.pgm", make_planes(3, 2)));
  const Bytes colour = read_bytes(dir + "/colour.pgm");
  EXPECT_EQ(std::string(colour.begin(), colour.begin() + 2), "P6");
  // The header takes 11 bytes and the pixels 18, so 29 in total; padding or a comment line in the
  // header would show.
  EXPECT_EQ(colour.size(), std::string("P6\n3 2\n255\n").size() + 3 * 2 * 3);

  // A PPM read as grey keeps its red channel.
  AlignedGrayscaleImage grey;
  ASSERT_TRUE(load_pgm_image(dir + "/colour.pgm", grey));
  // The expected red is 3 * 2 + 10 = 16. Green at this pixel is 24 and blue 129, so a brightness
  // mix would not pass for red.
  EXPECT_EQ(grey.row(1)[2], test_colour(2, 1).r);
  ASSERT_TRUE(save_pgm_image(dir + "/grey.pgm", grey));
  const Bytes raw = read_bytes(dir + "/grey.pgm");
  // The whole file is compared, which fixes the header text, the row order and the absence of
  // padding: 11 header bytes and 6 grey ones.
  std::string want = "P5\n3 2\n255\n";
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) want += char(test_colour(x, y).r);
  EXPECT_EQ(std::string(raw.begin(), raw.end()), want);
}

TEST(ImageFileSave, UnwritableTypesAndPlacesAnswerFalseAndMakeNoFile) {
  const std::string dir = scratch_dir();
  const AlignedMultiPlaneRGBImage image = make_planes(4, 4);
  // GIF is a known type that can be loaded but not saved, and it has to answer like an unknown
  // extension.
  for (const char* name : {"/x.gif", "/x.GIF", "/x.tiff", "/x"}) {
    const std::string path = dir + name;
    EXPECT_EQ(capture_stderr_of([&] { EXPECT_FALSE(save_image(path, image)); }), kUnsupported) << name;
    EXPECT_FALSE(exists(path)) << name;
  }
  for (const char* name : {"/missing/x.png", "/missing/x.jpg", "/missing/x.bmp", "/missing/x.ppm"})
    EXPECT_FALSE(save_image(dir + name, image)) << name;
  // An image without pixels is not a file.
  EXPECT_FALSE(save_image(dir + "/empty.png", AlignedMultiPlaneRGBImage()));
  EXPECT_FALSE(save_image(dir + "/empty.jpg", AlignedRGBImage()));
  EXPECT_FALSE(exists(dir + "/empty.png"));
  EXPECT_FALSE(exists(dir + "/empty.jpg"));
  // Only the file itself ever appears in the folder: no temporary file is left.
  ::rmdir((dir + "/missing").c_str());
  // rmdir succeeds only on an empty directory, so this one call proves that nothing was left
  // behind. The call before it normally finds no such folder, and its result does not matter.
  EXPECT_EQ(::rmdir(dir.c_str()), 0);
}

TEST(ImageFileSave, FailedSaveKeepsTheOldFile) {
  const std::string dir = scratch_dir();
  const std::string path = dir + "/kept.png";
  ASSERT_TRUE(save_image(path, make_planes(6, 5)));
  const Bytes before = read_bytes(path);
  // The colour planes stay 6 x 5 while alpha becomes 2 x 2. The flag is set so that alpha belongs
  // to what is saved and the mismatch matters. A save that emptied the target before noticing
  // would change the bytes compared below.
  AlignedMultiPlaneRGBImage broken = make_planes(6, 5);
  broken.has_alpha = true;
  broken.alpha().create(Size<unsigned short>(2, 2));  // planes of different sizes
  EXPECT_FALSE(save_image(path, broken));
  EXPECT_EQ(read_bytes(path), before);
}

// --- loading failures ---------------------------------------------------------

TEST(ImageFileLoad, FailuresKeepPixelsAndClearTheCameraHeader) {
  const std::string dir = scratch_dir();
  // 0x42 is the letter B, so the BMP file has the first byte of its signature right and the second
  // wrong.
  write_bytes(dir + "/garbage.png", Bytes(100, 0x42));
  write_bytes(dir + "/garbage.jpg", Bytes(100, 0x42));
  write_bytes(dir + "/garbage.bmp", Bytes(100, 0x42));
  write_bytes(dir + "/garbage.ppm", Bytes(100, 0x42));
  write_bytes(dir + "/garbage.gif", Bytes(100, 0x42));
  write_bytes(dir + "/empty.png", Bytes());
  // A GIF whose header is sound but which holds no image.
  write_bytes(dir + "/no_image.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 255, 255, 255, 0, 0, 0, ';'});
  // The first and last names are never created: one fails because the file is missing, the other
  // because of its extension.
  const char* names[] = {"/no-such-file.png", "/garbage.png", "/garbage.jpg", "/garbage.bmp",
                         "/garbage.ppm",      "/garbage.gif", "/empty.png",   "/no_image.gif",
                         "/unknown.tga"};
  for (const char* name : names) {
    // Made anew for each name, because a failed load clears the camera fields and would leave the
    // next case nothing to check.
    AlignedMultiPlaneRGBImage image = filled_planes(3, 2, 77);
    for (auto& plane : image.planes) {
      plane.focal_length = 35;
      plane.make = "Make";
      plane.model = "Model";
    }
    const std::string err = capture_stderr_of([&] { EXPECT_FALSE(load_image(dir + name, image)) << name; });
    if (std::string(name) == "/unknown.tga") {
      EXPECT_EQ(err, kUnsupported);
    }
    ASSERT_EQ(image.get_size(), Size<unsigned short>(3, 2)) << name;
    // The last pixel of the 3 x 2 plane, so a load that wrote even part of the image is likely to
    // show.
    EXPECT_EQ(image.blue().row(1)[2], 77) << name;
    EXPECT_EQ(image.red().focal_length, 0.0) << name;
    EXPECT_EQ(image.red().make, "") << name;
    EXPECT_EQ(image.red().model, "") << name;
  }
}

// Headers announcing far more pixels than the file could hold are refused
// before the image is allocated; the loads would otherwise take gigabytes.
TEST(ImageFileLoad, TinyFilesAnnouncingHugeImagesAreRefused) {
  const std::string dir = scratch_dir();
  // These sides would need 10.8 GB of RGB data, while the file carries 300 bytes. 60000 still fits
  // an unsigned short, so a range check on the sides would not stop it.
  const std::string ppm = "P6\n60000 60000\n255\n";
  Bytes bytes(ppm.begin(), ppm.end());
  bytes.resize(bytes.size() + 300, 0x80);
  write_bytes(dir + "/huge.ppm", bytes);

  ASSERT_TRUE(save_image(dir + "/small.jpg", make_planes(16, 16)));
  bytes = read_bytes(dir + "/small.jpg");
  // Looks for the baseline frame header, FF C0. After the marker come 2 bytes of length and 1 of
  // precision, so height is at i + 5 and width at i + 7, high byte first: 0x4E20 is 20000. The
  // loop bound keeps i + 8 inside the file.
  for (std::size_t i = 2; i + 9 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
      bytes[i + 5] = bytes[i + 7] = 0x4E;  // 20000 rows and columns
      bytes[i + 6] = bytes[i + 8] = 0x20;
      break;
    }
  write_bytes(dir + "/huge.jpg", bytes);

  // GIF numbers have the low byte first, so 0x60, 0xEA is 60000. The size stands in the screen
  // header and again in the image's own descriptor, and both must agree on the false claim.
  write_bytes(dir + "/huge.gif", {'G', 'I', 'F', '8', '9', 'a', 0x60, 0xEA, 0x60, 0xEA, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                                  ',', 0, 0, 0, 0, 0x60, 0xEA, 0x60, 0xEA, 0, 2, 2, 0x4C, 1, 0, ';'});

  ASSERT_TRUE(save_image(dir + "/small.bmp", make_planes(4, 4)));
  bytes = read_bytes(dir + "/small.bmp");
  // The loop below writes bytes 18 to 25, the width and height fields of the BMP header.
  ASSERT_GT(bytes.size(), 26u);
  // A negative height marks rows stored from the top, and its magnitude is what counts as the
  // size. The conversion to uint32_t turns -30000 into 0xFFFF8AD0, whose bytes are then taken low
  // first.
  const int32_t width = 30000, height = -30000;  // rows top-down
  for (int k = 0; k < 4; ++k) {
    bytes[18 + k] = static_cast<unsigned char>(uint32_t(width) >> (8 * k));
    bytes[22 + k] = static_cast<unsigned char>(uint32_t(height) >> (8 * k));
  }
  write_bytes(dir + "/huge.bmp", bytes);

  for (const char* name : {"/huge.ppm", "/huge.jpg", "/huge.gif", "/huge.bmp"}) {
    AlignedMultiPlaneRGBImage image = filled_planes(3, 2, 77);
    capture_stderr_of([&] { EXPECT_FALSE(load_image(dir + name, image)) << name; });
    EXPECT_EQ(image.get_size(), Size<unsigned short>(3, 2)) << name;
    // The header alone still says what the file claims.
    VKImageInfo info;
    // 20000, the JPEG's claim, is the smallest width among the four files.
    capture_stderr_of([&] { EXPECT_TRUE(get_image_info(dir + name, info)) << name; });
    EXPECT_GE(info.width, 20000) << name;
  }
}

TEST(ImageFileLoad, RowsMissingFromACutFileAreZero) {
  const std::string dir = scratch_dir();
  for (const char* extension : {"ppm", "bmp"}) {
    const std::string path = dir + "/cut." + extension;
    ASSERT_TRUE(save_image(path, make_planes(8, 6)));
    Bytes bytes = read_bytes(path);
    // For the PPM, 11 + 8 * 6 * 3 = 155 bytes become 104. The 93 pixel bytes left fill rows 0 to 2
    // and part of row 3, so row 5 is surely gone. The same checks on the BMP need its rows saved
    // from the top down.
    bytes.resize(bytes.size() - bytes.size() / 3);
    write_bytes(path, bytes);
    // The image already has the file's size: old pixels must not show through.
    AlignedMultiPlaneRGBImage image = filled_planes(8, 6, 77);
    capture_stderr_of([&] { EXPECT_TRUE(load_image(path, image)) << extension; });
    ASSERT_EQ(image.get_size(), Size<unsigned short>(8, 6));
    EXPECT_EQ(pixel(image, 7, 0), RGBColor8bit(test_colour(7, 0).r, test_colour(7, 0).g, test_colour(7, 0).b))
        << extension;
    // Alpha is zero as well, which tells a missing pixel from a black one that was really in the
    // file.
    for (int x = 0; x < 8; ++x) EXPECT_EQ(pixel(image, x, 5), RGBColor8bit(0, 0, 0, 0)) << extension;
  }
}

TEST(ImageFileLoad, HalfAJpegLoadsWithZeroFilledRows) {
  const std::string dir = scratch_dir();
  const std::string whole = dir + "/whole.jpg", half = dir + "/half.jpg";
  // Tall and narrow, so that a cut in the middle of the data falls between many block rows: 256
  // lines are 16 bands of 16.
  const int width = 32, height = 256;
  ASSERT_TRUE(save_image(whole, make_planes(width, height)));
  Bytes bytes = read_bytes(whole);
  bytes.resize(bytes.size() / 2);
  write_bytes(half, bytes);
  AlignedMultiPlaneRGBImage full, cut = filled_planes(width, height, 77);
  ASSERT_TRUE(load_image(whole, full));
  capture_stderr_of([&] { EXPECT_TRUE(load_image(half, cut)); });
  ASSERT_EQ(cut.get_size(), Size<unsigned short>(width, height));
  // The rows whose blocks the file holds whole (decoded pixels are opaque)
  // are those of the complete file; below them every plane is zero, not the
  // image's earlier content and not blocks made up from missing data.
  int decoded = 0;
  while (decoded < height && cut.alpha().row(decoded)[0] == 255) ++decoded;
  // A count such as 40 would mean that a band was kept though only part of it was decoded.
  EXPECT_EQ(decoded % 16, 0);
  // Headers and tables take part of the remaining half, so fewer than 128 lines may survive; 64 is
  // a cautious lower limit.
  EXPECT_GE(decoded, height / 4);
  EXPECT_LT(decoded, height);
  for (int y = 0; y < decoded; ++y)
    for (int x = 0; x < width; ++x) ASSERT_EQ(pixel(cut, x, y), pixel(full, x, y)) << x << "," << y;
  for (int y = decoded; y < height; ++y)
    for (int x = 0; x < width; ++x) ASSERT_EQ(pixel(cut, x, y), RGBColor8bit(0, 0, 0, 0)) << x << "," << y;
}

TEST(ImageFileLoad, HandBuiltGifLoads) {
  const std::string dir = scratch_dir();
  // 1 x 1, two-colour global table, the pixel takes colour 1.
  write_bytes(dir + "/dot.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 255, 255, 255, 10, 20, 30,
                                 ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 1, 0, ';'});
  AlignedRGBImage image;
  ASSERT_TRUE(load_image(dir + "/dot.gif", image));
  ASSERT_EQ(image.get_size(), Size<unsigned short>(1, 1));
  // Colour 1 is the table's second entry. The first is white, so an index that is off by one would
  // show.
  EXPECT_EQ(image.row(0)[0], RGBColor8bit(10, 20, 30));
  VKImageInfo info;
  ASSERT_TRUE(get_image_info(dir + "/dot.gif", info));
  EXPECT_EQ(info.width, 1);
  EXPECT_EQ(info.height, 1);
}

// --- header only ----------------------------------------------------------------

using exif_fixture::exif_segment;

TEST(ImageFileInfo, JpegGivesSizeDepthAndCameraData) {
  const std::string dir = scratch_dir();
  const std::string plain = dir + "/plain.jpg", camera = dir + "/camera.JPEG";
  ASSERT_TRUE(save_image(plain, make_planes(33, 17)));
  Bytes bytes = read_bytes(plain);
  // Bytes 2 to 5 are read next without further checks.
  ASSERT_GT(bytes.size(), 6u);
  // After the JFIF segment, where cameras put theirs.
  std::size_t at = 2;
  // The big-endian length counts its own two bytes but not the marker. With a start at 2, the next
  // segment begins at 4 + length, so a length of 16 gives 20.
  if (bytes[2] == 0xFF && bytes[3] == 0xE0) at = 4 + (std::size_t(bytes[4]) << 8 | bytes[5]);
  const Bytes segment = exif_segment("Korvu Optics", "Tester 9");
  bytes.insert(bytes.begin() + std::ptrdiff_t(at), segment.begin(), segment.end());
  write_bytes(camera, bytes);

  VKImageInfo info;
  // The plain file has no camera data, so this text must be gone after the call and not be taken
  // for the file's own.
  info.make = "stale";
  ASSERT_TRUE(get_image_info(plain, info));
  EXPECT_EQ(info.width, 33);
  EXPECT_EQ(info.height, 17);
  EXPECT_EQ(info.bit_depth, 8);
  EXPECT_EQ(info.channels, 3);
  EXPECT_EQ(info.make, "");
  EXPECT_EQ(info.focal_length, 0.0);

  ASSERT_TRUE(get_image_info(camera, info));
  EXPECT_EQ(info.width, 33);
  EXPECT_EQ(info.make, "Korvu Optics");
  EXPECT_EQ(info.model, "Tester 9");
  // The test does not pass a focal length; 17.5 is what exif_segment writes. It has an exact
  // binary form, so comparing for equality is sound.
  EXPECT_EQ(info.focal_length, 17.5);

  // A load carries the camera data into every plane.
  AlignedMultiPlaneRGBImage image;
  ASSERT_TRUE(load_image(camera, image));
  EXPECT_EQ(image.blue().make, "Korvu Optics");
  EXPECT_EQ(image.green().focal_length, 17.5);
}

TEST(ImageFileInfo, PngHeaderIsReadEvenWhenItsImageDataIsDamaged) {
  const std::string dir = scratch_dir();
  const std::string path = dir + "/damaged.png";
  AlignedMultiPlaneRGBImage image = make_planes(21, 13);
  image.has_alpha = true;
  ASSERT_TRUE(save_image(path, image));
  // The 25 bytes of the header chunk are its length, type, 13 data bytes and checksum, all left
  // intact. The file keeps its size, so just the contents after the header are wrong.
  Bytes bytes = read_bytes(path);
  // Everything after the header chunk (8 + 25 bytes) is overwritten.
  for (std::size_t i = 33; i < bytes.size(); ++i) bytes[i] = 0xA5;
  write_bytes(path, bytes);
  VKImageInfo info;
  ASSERT_TRUE(get_image_info(path, info));
  EXPECT_EQ(info.width, 21);
  EXPECT_EQ(info.height, 13);
  EXPECT_EQ(info.bit_depth, 8);
  // The fourth channel is there because has_alpha was set before saving.
  EXPECT_EQ(info.channels, 4);
  AlignedMultiPlaneRGBImage loaded;
  capture_stderr_of([&] { EXPECT_FALSE(load_image(path, loaded)); });
}

TEST(ImageFileInfo, OtherFormatsAndFailures) {
  const std::string dir = scratch_dir();
  ASSERT_TRUE(save_image(dir + "/a.bmp", make_planes(9, 7)));
  ASSERT_TRUE(save_image(dir + "/a.ppm", make_planes(9, 7)));
  for (const char* name : {"/a.bmp", "/a.ppm"}) {
    VKImageInfo info;
    ASSERT_TRUE(get_image_info(dir + name, info)) << name;
    EXPECT_EQ(info.width, 9) << name;
    EXPECT_EQ(info.height, 7) << name;
    EXPECT_EQ(info.bit_depth, 8) << name;
  }
  // Starts with a size other than zero, so the check below shows that a failed call resets it.
  VKImageInfo info(5, 5);
  EXPECT_FALSE(get_image_info(dir + "/none.png", info));
  EXPECT_EQ(info.width, 0);
  // No such file exists either, yet the message is about the format: the name is judged before the
  // file is missed.
  EXPECT_EQ(capture_stderr_of([&] { EXPECT_FALSE(get_image_info(dir + "/a.xyz", info)); }), kUnsupported);
}

}  // namespace
}  // namespace vesk
