// Decodes files made by the peer tools and compares every pixel with what the
// peer itself decodes; writes files and has the peers read them back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vesk/codecs/bmp_codec.h"
#include "vesk/codecs/gif_decoder.h"
#include "vesk/codecs/png_reader.h"
#include "vesk/codecs/png_writer.h"
#include "vesk/codecs/pnm_codec.h"
#include "vesk/file_streams.h"

using namespace vesk;

namespace {

// Each test works in a folder of its own, so that CTest may run them at once.
std::string kDir = PEER_WORK_DIR;
// The real ImageMagick, not a wrapper that may stand first on the PATH.
const std::string kConvert = "/usr/bin/convert";
const std::string kLocalMap = PEER_SOURCE_DIR "/local_colour_map.py";

// Reads kDir at the time of the call, so a path formed before SetUp has chosen the test's folder
// would point elsewhere.
std::string path(const std::string& name) { return kDir + "/" + name; }

// ASSERT_EQ needs a void function and leaves only this one. A failing command marks the test as
// failed, but the caller goes on with whatever file the command left.
void sh(const std::string& command) {
  const int status = std::system(("cd '" + kDir + "' && " + command).c_str());
  ASSERT_EQ(status, 0) << command;
}

// For callers that want to report the failure themselves and skip the work that depends on the
// command.
bool sh_ok(const std::string& command) { return std::system(("cd '" + kDir + "' && " + command).c_str()) == 0; }

// A file that cannot be opened gives an empty vector rather than an error, which the parser below
// turns into an empty image.
std::vector<unsigned char> read_file(const std::string& name) {
  std::ifstream f(path(name), std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& name, const std::vector<unsigned char>& bytes) {
  std::ofstream f(path(name), std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Pixels are RGBA from left to right and top to bottom. A picture cut short differs from a whole
// one through the length of px, even when both state the same size.
struct Image {
  unsigned width = 0, height = 0;
  std::vector<RGBColor8bit> px;
  bool operator==(const Image& o) const { return width == o.width && height == o.height && px == o.px; }
};

// Lets GoogleTest describe an image in a failed comparison. Four pixels are enough to tell a wrong
// channel order from a wrong size without flooding the log.
std::ostream& operator<<(std::ostream& out, const Image& image) {
  out << image.width << "x" << image.height;
  for (std::size_t i = 0; i < image.px.size() && i < 4; ++i)
    out << " (" << int(image.px[i].r) << "," << int(image.px[i].g) << "," << int(image.px[i].b) << ","
        << int(image.px[i].a) << ")";
  return out;
}

// Netpbm output (P5, P6 or P7 with maximum 255) as RGBA.
Image parse_netpbm(const std::vector<unsigned char>& d) {
  Image im;
  std::size_t pos = 2;
  // Skips white space and # comments, then collects one word. It stops on the white space after
  // the word without consuming it, and answers an empty string at the end of the data.
  auto token = [&]() {
    std::string t;
    while (pos < d.size()) {
      if (d[pos] == '#') {
        while (pos < d.size() && d[pos] != '\n') ++pos;
      } else if (isspace(d[pos])) {
        ++pos;
      } else {
        break;
      }
    }
    while (pos < d.size() && !isspace(d[pos])) t += char(d[pos++]);
    return t;
  };
  unsigned depth = 0;
  if (d.size() < 2) return im;
  if (d[1] == '7') {
    // The value after TUPLTYPE has to be consumed too, or it would be taken for the next keyword.
    // The empty-token test ends the loop when ENDHDR is missing.
    for (std::string t = token(); t != "ENDHDR" && !t.empty(); t = token()) {
      if (t == "WIDTH") im.width = std::stoul(token());
      else if (t == "HEIGHT") im.height = std::stoul(token());
      else if (t == "DEPTH") depth = std::stoul(token());
      else if (t == "MAXVAL" || t == "TUPLTYPE") token();
    }
  } else {
    im.width = std::stoul(token());
    im.height = std::stoul(token());
    // The maximum value is read only to move past it; samples are taken as they are, which is
    // right for 255.
    token();
    depth = d[1] == '5' ? 1 : 3;
  }
  // Exactly one white-space byte separates the header from the samples, and the position still
  // rests on it. Skipping more would swallow samples whose value happens to be 10 or 32.
  ++pos;
  // Truncated data ends the loop early and leaves fewer pixels than the header states, so the
  // comparison fails instead of reading past the end.
  for (std::size_t i = 0; i < std::size_t(im.width) * im.height && pos + depth <= d.size(); ++i, pos += depth) {
    const unsigned char* p = &d[pos];
    switch (depth) {
      case 1: im.px.emplace_back(p[0], p[0], p[0], 255); break;
      case 2: im.px.emplace_back(p[0], p[0], p[0], p[1]); break;
      case 3: im.px.emplace_back(p[0], p[1], p[2], 255); break;
      default: im.px.emplace_back(p[0], p[1], p[2], p[3]); break;
    }
  }
  return im;
}

// Raw RGBA has no header, so the caller must supply the size. Each call overwrites the same file,
// which is fine because it is read back before the function returns.
Image peer_rgba(const std::string& command, unsigned width, unsigned height) {
  sh(command + " > peer.rgba");
  const std::vector<unsigned char> d = read_file("peer.rgba");
  Image im;
  im.width = width;
  im.height = height;
  for (std::size_t i = 0; i + 4 <= d.size(); i += 4) im.px.emplace_back(d[i], d[i + 1], d[i + 2], d[i + 3]);
  return im;
}

Image peer_netpbm(const std::string& command) {
  sh(command + " > peer.pnm");
  return parse_netpbm(read_file("peer.pnm"));
}

// Gathers what a decoder delivers so that it can be compared as a whole. Rows are appended in
// order of arrival and carry no index, so interlaced and bottom-up formats match only if their
// decoder hands the rows over from the top down.
struct Sink : ImageStreamInterface {
  Image image;
  void begin(const VKImageInfo& info) override {
    // Starting from an empty image keeps rows from an earlier begin out of the result.
    image = Image();
    image.width = info.width;
    image.height = info.height;
  }
  void push_row(const RGBColor8bit* row, int count) override { image.px.insert(image.px.end(), row, row + count); }
  void end(bool) override {}
};

Image ours_png(const std::string& name, bool* ok = nullptr) {
  FileInputStream file(path(name));
  Sink sink;
  PNG::PNGReader<ImageStreamAdaptor> reader;
  reader.set_image_stream(&sink);
  VKImageInfo info;
  bool good = reader.begin(file, info, false);
  if (good) {
    reader.info = info;
    // The PNG and BMP helpers start the sink themselves, between reading the header and reading
    // the rows. The GIF and PNM helpers leave that to the decoder; without it the sink would
    // report a size of 0 x 0.
    sink.begin(info);
    good = reader.read_image();
    // Runs even after a failed read, and has no part in the success that is reported.
    reader.read_after_imagedata();
  }
  reader.end(true);
  if (ok) *ok = good;
  return sink.image;
}

Image ours_bmp(const std::string& name, bool* ok = nullptr) {
  FileInputStream file(path(name));
  Sink sink;
  BMPReader<ImageStreamAdaptor> reader;
  reader.set_image_stream(&sink);
  VKImageInfo info;
  bool good = reader.begin(file, info);
  if (good) {
    sink.begin(info);
    good = reader.read_image();
  }
  reader.end(true);
  if (ok) *ok = good;
  return sink.image;
}

Image ours_gif(const std::string& name, bool* ok = nullptr) {
  FileInputStream file(path(name));
  Sink sink;
  GIFDecoder decoder;
  decoder.set_input_stream(file);
  decoder.set_image_stream(sink);
  // The short circuit keeps decode from running after a header that was refused, while end is
  // called either way.
  bool good = decoder.begin() && decoder.decode();
  decoder.end(true);
  if (ok) *ok = good;
  return sink.image;
}

Image ours_pnm(const std::string& name, bool* ok = nullptr) {
  FileInputStream file(path(name));
  Sink sink;
  PNMReader reader;
  reader.set_input_stream(file);
  reader.set_image_stream(sink);
  bool good = reader.begin() && reader.read_image();
  reader.end(true);
  if (ok) *ok = good;
  return sink.image;
}

Image opaque(Image im) {
  for (auto& p : im.px) p.a = 255;
  return im;
}

// A PPM of w x h with `colours` distinct random colours, or noise.
void make_ppm(const std::string& name, unsigned w, unsigned h, unsigned colours, unsigned seed) {
  std::mt19937 rng(seed);
  // Zero colours means noise, where each pixel draws its own colour; the table then still gets one
  // unused entry.
  std::vector<RGBColor8bit> table(colours ? colours : 1);
  for (auto& c : table) c = RGBColor8bit((unsigned char)rng(), (unsigned char)rng(), (unsigned char)rng());
  std::string text = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  std::vector<unsigned char> bytes(text.begin(), text.end());
  for (unsigned i = 0; i < w * h; ++i) {
    RGBColor8bit c = colours ? table[rng() % colours]
                             : RGBColor8bit((unsigned char)rng(), (unsigned char)rng(), (unsigned char)rng());
    // The first pixels repeat the table in order, so a picture needs at least as many pixels as
    // colours: 23 x 17 = 391 for 40. It also makes pixel 0 the first table entry.
    if (colours && i < colours) c = table[i];  // every colour appears
    bytes.push_back(c.r);
    bytes.push_back(c.g);
    bytes.push_back(c.b);
  }
  write_file(name, bytes);
}

class RasterPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named after the running test, and this must come first because make_ppm writes
    // through kDir.
    kDir = std::string(PEER_WORK_DIR) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::system(("mkdir -p '" + kDir + "'").c_str());
    make_ppm("palette.ppm", 23, 17, 40, 1);
    // An Adam7 image of 3 x 3 has no pixels in its second and third passes, which start at column
    // 4 and row 4, so the interlaced fixture covers empty passes.
    make_ppm("rgb3.ppm", 3, 3, 0, 2);
    make_ppm("one.ppm", 1, 1, 0, 3);
    make_ppm("noise.ppm", 29, 13, 0, 4);
    std::system(("cd '" + kDir + "' && pgmramp -lr 64 16 > ramp.pgm && pgmramp -tb 64 16 > ramp2.pgm").c_str());
  }
};

}  // namespace

TEST_F(RasterPeers, PngFromPeersDecodesAsPngtopam) {
  // The first colour of palette.ppm is transparent in the tRNS case.
  std::vector<unsigned char> ppm = read_file("palette.ppm");
  char key[16];
  // The header "P6\n23 17\n255\n" takes 3 + 6 + 4 = 13 bytes, so bytes 13 to 15 are the first
  // pixel. Another image size with more digits would shift them.
  std::snprintf(key, sizeof key, "#%02x%02x%02x", ppm[13], ppm[14], ppm[15]);
  const std::vector<std::pair<std::string, std::string>> fixtures = {
      {"grey.png", "pnmtopng ramp.pgm"},
      {"grey_alpha.png", "pnmtopng -force -alpha=ramp2.pgm ramp.pgm"},
      {"palette.png", "pnmtopng palette.ppm"},
      {"palette_trns.png", std::string("pnmtopng -transparent='") + key + "' palette.ppm"},
      {"one.png", "pnmtopng -force one.ppm"},
      {"interlaced3.png", "pnmtopng -force -interlace rgb3.ppm"},
      {"im_interlaced.png", kConvert + " noise.ppm -interlace PNG PNG24:-"},
      {"im_rgba.png", kConvert + " noise.ppm ramp.pgm -resize 29x13! -alpha off -compose copy_opacity -composite PNG32:-"},
      {"im_grey.png", kConvert + " ramp.pgm -define png:color-type=0 -define png:bit-depth=8 PNG:-"},
  };
  for (const auto& f : fixtures) {
    sh(f.second + " > " + f.first + " 2>/dev/null");
    bool ok = false;
    const Image ours = ours_png(f.first, &ok);
    EXPECT_TRUE(ok) << f.first;
    EXPECT_EQ(ours, peer_netpbm("pngtopam -alphapam " + f.first)) << f.first;
  }
}

TEST_F(RasterPeers, OurPngPassesPngfixAndRoundTrips) {
  for (unsigned channels : {3u, 4u}) {
    const Image source = parse_netpbm(read_file("noise.ppm"));
    Image image = source;
    // The alpha wraps at 256, so pixel 37 gets 259 - 256 = 3. With three channels the file holds
    // no alpha and reads back as opaque, which is why 255 is expected there.
    for (std::size_t i = 0; i < image.px.size(); ++i) image.px[i].a = channels == 4 ? (unsigned char)(i * 7) : 255;
    const std::string name = "ours" + std::to_string(channels) + ".png";
    {
      FileOutputStream out(path(name));
      PNG::PNGWriter writer;
      writer.output_buffer().set_output_stream(&out, 1024);
      writer.begin(VKImageInfo(uint16_t(image.width), uint16_t(image.height), 8, uint8_t(channels)));
      for (unsigned y = 0; y < image.height; ++y) writer.push_row(&image.px[y * image.width], int(image.width));
      writer.end(true);
      EXPECT_TRUE(writer.good());
      // The stream is closed inside the block, so the whole file is on disk before the peers open
      // it.
      EXPECT_TRUE(out.close());
    }
    sh("pngfix " + name + " > /dev/null");
    EXPECT_EQ(peer_netpbm("pngtopam -alphapam " + name), image) << name;
  }
}

TEST_F(RasterPeers, BmpOursReadsInPeersAndTheirsReadHere) {
  const Image source = parse_netpbm(read_file("noise.ppm"));
  {
    FileOutputStream out(path("ours.bmp"));
    BMPWriter writer;
    writer.output_buffer().set_output_stream(&out, 1024);
    writer.begin(VKImageInfo(uint16_t(source.width), uint16_t(source.height)));
    for (unsigned y = 0; y < source.height; ++y) writer.push_row(&source.px[y * source.width], int(source.width));
    writer.end(true);
    EXPECT_TRUE(writer.good());
    EXPECT_TRUE(out.close());
  }
  EXPECT_EQ(peer_netpbm("bmptopnm ours.bmp 2>/dev/null"), source);
  // Alpha is overwritten before comparing, so this line tests only the colours ImageMagick sees.
  EXPECT_EQ(opaque(peer_rgba(kConvert + " ours.bmp -depth 8 rgba:-", source.width, source.height)), source);

  sh("ppmtobmp palette.ppm > pal8.bmp 2>/dev/null && ppmtobmp -bpp 24 noise.ppm > rgb24.bmp 2>/dev/null");
  for (const char* name : {"pal8.bmp", "rgb24.bmp"}) {
    bool ok = false;
    const Image ours = ours_bmp(name, &ok);
    EXPECT_TRUE(ok) << name;
    EXPECT_EQ(ours, peer_netpbm(std::string("bmptopnm ") + name + " 2>/dev/null")) << name;
  }

  // 16- and 32-bit files, plain and with bit fields, made by hand and read
  // by ImageMagick.
  auto u16 = [](std::vector<unsigned char>& f, unsigned v) {
    f.push_back((unsigned char)v);
    f.push_back((unsigned char)(v >> 8));
  };
  auto u32 = [](std::vector<unsigned char>& f, uint32_t v) {
    for (int i = 0; i < 4; ++i) f.push_back((unsigned char)(v >> (8 * i)));
  };
  // Compression 0 is plain and 3 means explicit channel masks. An info_size of 40 is the basic
  // header, 108 the version 4 header that has room for an alpha mask.
  struct Layout {
    const char* name;
    unsigned bpp, compression, info_size;
    std::vector<uint32_t> masks;
  } layouts[] = {{"rgb555.bmp", 16, 0, 40, {}},
                 {"rgb565.bmp", 16, 3, 40, {0xF800, 0x07E0, 0x001F}},
                 {"xrgb.bmp", 32, 0, 40, {}},
                 {"argb_v4.bmp", 32, 3, 108, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}}};
  std::mt19937 rng(9);
  for (const Layout& l : layouts) {
    // Rows are padded to whole groups of four bytes: 5 pixels of 16 bits use 10 bytes and take 12,
    // while 5 of 32 bits take exactly 20.
    const unsigned w = 5, h = 3, row = (l.bpp * w + 31) / 32 * 4;
    // Behind a 40-byte header the masks are separate bytes that shift the pixels. For rgb565.bmp
    // that is 12, so the pixels start at 14 + 40 + 12 = 66 and the file has 66 + 36 = 102 bytes.
    // The larger header already counts its masks.
    const unsigned extra = l.info_size == 40 ? unsigned(l.masks.size()) * 4 : 0;
    std::vector<unsigned char> f = {'B', 'M'};
    u32(f, 14 + l.info_size + extra + row * h);
    u32(f, 0);
    u32(f, 14 + l.info_size + extra);
    u32(f, l.info_size);
    u32(f, w);
    // A positive height means that the bottom row is stored first.
    u32(f, h);
    u16(f, 1);
    u16(f, l.bpp);
    u32(f, l.compression);
    u32(f, row * h);
    for (int i = 0; i < 4; ++i) u32(f, 0);
    // Four masks, the colour space tag and twelve zeros make 16 + 4 + 48 = 68 bytes, which fill
    // the header from 40 up to 108.
    if (l.info_size == 108) {
      for (uint32_t m : l.masks) u32(f, m);
      u32(f, 0x73524742);  // 'sRGB'
      for (int i = 0; i < 12; ++i) u32(f, 0);
    } else {
      for (uint32_t m : l.masks) u32(f, m);
    }
    for (unsigned i = 0; i < row * h; ++i) f.push_back((unsigned char)rng());
    // Clears bit 15 of the last pixel in each row. In rgb555.bmp that bit belongs to no channel
    // and stays random in the other pixels, so the comparison also shows that it does not leak
    // into the colours.
    if (l.bpp == 16)
      for (unsigned y = 0; y < h; ++y) f[f.size() - row * (y + 1) + 2 * w - 1] &= 0x7F;
    write_file(l.name, f);
    bool ok = false;
    Image ours = ours_bmp(l.name, &ok);
    EXPECT_TRUE(ok) << l.name;
    Image peer = peer_rgba(kConvert + " " + l.name + " -depth 8 rgba:-", w, h);
    // The fourth byte of an xrgb pixel is random filler. Our reader has to answer 255 for it, and
    // the peer's alpha is levelled because it is not what is compared here.
    if (l.info_size != 108) {
      // Only the file with an alpha mask carries alpha.
      EXPECT_EQ(ours, opaque(ours)) << l.name;
      peer = opaque(peer);
    }
    EXPECT_EQ(ours, peer) << l.name;
  }
}

TEST_F(RasterPeers, GifFromPeersDecodesAsGiftopnm) {
  // 512 x 512 pixels of 256-colour noise fill the code table again and again.
  make_ppm("noise256.ppm", 512, 512, 256, 5);
  const std::vector<std::pair<std::string, std::string>> fixtures = {
      {"palette.gif", "pamtogif palette.ppm"},
      {"interlaced.gif", "pamtogif -interlace palette.ppm"},
      {"noise256.gif", "pamtogif noise256.ppm"},
      {"im.gif", kConvert + " palette.ppm GIF:-"},
      {"im_interlaced.gif", kConvert + " palette.ppm -interlace GIF GIF:-"},
      // The same image with its colour table moved from the screen to the
      // image itself.
      {"im_local.gif", kConvert + " palette.ppm GIF:- | gifbuild -d | python3 " + kLocalMap + " | gifbuild"},
  };
  for (const auto& f : fixtures) {
    // One command that fails is reported and skipped, so the remaining GIF variants are still
    // tested.
    if (!sh_ok(f.second + " > " + f.first + " 2>/dev/null")) {
      ADD_FAILURE() << f.second;
      continue;
    }
    bool ok = false;
    const Image ours = ours_gif(f.first, &ok);
    EXPECT_TRUE(ok) << f.first;
    EXPECT_EQ(ours, peer_netpbm("giftopnm " + f.first + " 2>/dev/null")) << f.first;
  }
}

TEST_F(RasterPeers, PnmVariantsDecodeAndOursAreAccepted) {
  sh("pnmtoplainpnm palette.ppm > plain.ppm && pnmtoplainpnm ramp.pgm > plain.pgm");
  for (const char* name : {"plain.ppm", "plain.pgm", "palette.ppm", "ramp.pgm"}) {
    bool ok = false;
    const Image ours = ours_pnm(name, &ok);
    EXPECT_TRUE(ok) << name;
    // Passing the file through pamtopnm turns the plain text variants into raw ones, the only kind
    // parse_netpbm understands.
    EXPECT_EQ(ours, peer_netpbm(std::string("pamtopnm ") + name)) << name;
  }
  const Image source = parse_netpbm(read_file("noise.ppm"));
  // The raw and the text form must both come back as the same pixels, read by two independent
  // peers.
  for (PNM::PNMTYPE type : {PNM::RAW_COLOR, PNM::ASCII_COLOR}) {
    const std::string name = type == PNM::RAW_COLOR ? "ours6.ppm" : "ours3.ppm";
    {
      FileOutputStream out(path(name));
      PNMWriter writer;
      writer.set_output_stream(out);
      writer.set_pnm_type(type);
      writer.begin(VKImageInfo(uint16_t(source.width), uint16_t(source.height)));
      for (unsigned y = 0; y < source.height; ++y) writer.push_row(&source.px[y * source.width], int(source.width));
      writer.end(true);
      EXPECT_TRUE(writer.good());
      EXPECT_TRUE(out.close());
    }
    sh("pamfile " + name + " > /dev/null");
    EXPECT_EQ(peer_netpbm("pamtopnm " + name), source) << name;
    EXPECT_EQ(opaque(peer_rgba(kConvert + " " + name + " -depth 8 rgba:-", source.width, source.height)), source)
        << name;
  }
}
