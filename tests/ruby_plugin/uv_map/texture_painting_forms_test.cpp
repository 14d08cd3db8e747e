// The span forms of face painting against the per-texel painter: random
// photographs (one pixel, two by two, narrower than the lanes, larger),
// perspective, affine and flat (w exactly 0) transforms that reach inside,
// across the edges of and far outside the photograph, masks holding every
// paint level (and bytes no level writes) under operators of several
// levels, weights that overflow, turn negative or are not numbers, and
// operators whose counts and sums already hold values. Texture bytes, mask,
// counts and the bits of the sums must all agree.
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "uv_map/texture_raster.h"

namespace {

using uv_map::AffineTransform2D;
using uv_map::Homography2DUV;
using uv_map::HomographyEx;
using uv_map::PaintSpanForms;
using uv_map::RGBAImage;
using uv_map::TextureDrawPixOp;

RGBAImage random_image(std::mt19937& rng, int w, int h) {
  RGBAImage image;
  image.create(vesk::Size<unsigned short>((unsigned short)w, (unsigned short)h));
  for (auto& plane : image.planes)
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) plane[r][c] = uint8_t(rng());
  return image;
}

HomographyEx random_transform(std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(-1, 1);
  HomographyEx t;
  switch (rng() % 4) {
    case 0:  // near the identity: inside the photograph
      t.h[0] = 0.8 + 0.1 * unit(rng), t.h[1] = 0.1 * unit(rng), t.h[2] = 0.1 + 0.05 * unit(rng);
      t.h[3] = 0.1 * unit(rng), t.h[4] = 0.8 + 0.1 * unit(rng), t.h[5] = 0.1 + 0.05 * unit(rng);
      t.h[6] = 0.2 * unit(rng), t.h[7] = 0.2 * unit(rng), t.h[8] = 1;
      break;
    case 1:  // across every edge: wrapping
      for (double& h : t.h) h = 3 * unit(rng);
      t.h[8] = 2 + unit(rng);
      break;
    case 2:  // flat: w is exactly 0 everywhere
      for (double& h : t.h) h = unit(rng);
      t.h[6] = t.h[7] = t.h[8] = 0;
      break;
    default:  // far away
      for (double& h : t.h) h = unit(rng);
      t.h[2] = 1e7 * unit(rng), t.h[5] = 1e6 * unit(rng), t.h[6] = t.h[7] = 0, t.h[8] = 1;
      break;
  }
  t.is_affine = t.h[6] == 0 && t.h[7] == 0;
  return t;
}

double random_weight(std::mt19937& rng) {
  const double weights[] = {1.0, 0.5, 0.8, 1.7, -0.6, std::numeric_limits<double>::quiet_NaN(), 3e20};
  return weights[rng() % 7];
}

struct Painted {
  RGBAImage texture;
  uv_map::Plane mask;
  uint32_t count;
  double sums[4];
};

bool same(const Painted& a, const Painted& b) {
  for (int k = 0; k < 4; ++k)
    for (int r = 0; r < a.texture.height(); ++r)
      if (std::memcmp(a.texture.planes[k][r], b.texture.planes[k][r], a.texture.width()) != 0) return false;
  for (int r = 0; r < a.mask.height(); ++r)
    if (std::memcmp(a.mask[r], b.mask[r], a.mask.width()) != 0) return false;
  return a.count == b.count && std::memcmp(a.sums, b.sums, sizeof a.sums) == 0;
}

void run(const PaintSpanForms& form, TextureDrawPixOp<Homography2DUV<double>>& op, int y, int x0, int x1) {
  form.homography(op, y, x0, x1);
}

void run(const PaintSpanForms& form, TextureDrawPixOp<AffineTransform2D<double>>& op, int y, int x0, int x1) {
  form.affine(op, y, x0, x1);
}

template <class Transform>
void paint(const PaintSpanForms& form, const HomographyEx& transform, const RGBAImage& photo, Painted& p,
           double weight, const std::vector<int>& spans, uint8_t level = uv_map::kTextureFace) {
  TextureDrawPixOp<Transform> op{{p.texture, p.mask}, photo, Transform(transform), level, weight};
  op.pixel_count = p.count;
  for (int k = 0; k < 4; ++k) op.color_sum[k] = p.sums[k];
  for (std::size_t i = 0; i + 2 < spans.size(); i += 3) run(form, op, spans[i], spans[i + 1], spans[i + 2]);
  p.count = op.pixel_count;
  std::memcpy(p.sums, op.color_sum, sizeof p.sums);
}

}  // namespace

TEST(PaintSpanForms, EveryFormPaintsAsThePerTexelPainter) {
  unsigned count = 0;
  const PaintSpanForms* forms = uv_map::paint_span_forms(count);
  ASSERT_GE(count, 2u);
  std::mt19937 rng(7);
  const int photos[][2] = {{1, 1}, {2, 2}, {3, 5}, {7, 2}, {40, 30}, {64, 16}};
  for (int round = 0; round < 300; ++round) {
    const auto& size = photos[rng() % 6];
    const RGBAImage photo = random_image(rng, size[0], size[1]);
    const int tw = 1 + int(rng() % 37), th = 1 + int(rng() % 19);
    Painted start;
    start.texture = random_image(rng, tw, th);
    start.mask.create(vesk::Size<unsigned short>((unsigned short)tw, (unsigned short)th));
    // Every paint level, and now and then bytes no level writes.
    const bool any_byte = rng() % 4 == 0;
    for (int r = 0; r < th; ++r)
      for (int c = 0; c < tw; ++c) start.mask[r][c] = uint8_t(any_byte ? rng() : rng() % 6);
    start.count = rng() % 100;
    for (double& sum : start.sums) sum = 1000.0 * (rng() % 1000) / 7.0;
    // Spans: rows and columns in and out of the texture, long and short.
    std::vector<int> spans;
    for (int s = 0; s < 12; ++s) {
      const int y = int(rng() % (th + 2)) - 1, x0 = int(rng() % (tw + 4)) - 2;
      spans.insert(spans.end(), {y, x0, x0 + int(rng() % (tw + 2))});
    }
    const HomographyEx transform = random_transform(rng);
    const double weight = random_weight(rng);
    const bool affine = rng() % 2;
    // Mostly the face level; the others decide which mask bytes let a
    // texel be painted (the boundary level also covers the line map).
    const uint8_t levels[] = {uv_map::kTextureFace, uv_map::kTextureBoundary, uv_map::kLineMap,
                              uv_map::kUnpainted, 254};
    const uint8_t level = rng() % 2 ? uint8_t(uv_map::kTextureFace) : levels[rng() % 5];
    Painted want = start;
    if (affine)
      paint<AffineTransform2D<double>>(forms[0], transform, photo, want, weight, spans, level);
    else
      paint<Homography2DUV<double>>(forms[0], transform, photo, want, weight, spans, level);
    for (unsigned f = 1; f < count; ++f) {
      Painted got = start;
      if (affine)
        paint<AffineTransform2D<double>>(forms[f], transform, photo, got, weight, spans, level);
      else
        paint<Homography2DUV<double>>(forms[f], transform, photo, got, weight, spans, level);
      ASSERT_TRUE(same(got, want)) << forms[f].name << ", round " << round;
    }
  }
}

// The reference form is process_pixel point by point.
TEST(PaintSpanForms, ReferenceIsProcessPixel) {
  std::mt19937 rng(8);
  const RGBAImage photo = random_image(rng, 9, 6);
  HomographyEx transform;
  transform.h[2] = -0.3;  // part of the texture samples across the left edge
  Painted a, b;
  a.texture = random_image(rng, 12, 8);
  a.mask.create(vesk::Size<unsigned short>(12, 8));
  a.count = 0;
  for (double& sum : a.sums) sum = 0;
  b = a;
  unsigned count = 0;
  paint<Homography2DUV<double>>(uv_map::paint_span_forms(count)[0], transform, photo, a, 0.5, {3, 0, 11});
  TextureDrawPixOp<Homography2DUV<double>> op{{b.texture, b.mask}, photo, Homography2DUV<double>(transform),
                                             uv_map::kTextureFace, 0.5};
  for (int x = 0; x <= 11; ++x) op.process_pixel(3, x);
  b.count = op.pixel_count;
  std::memcpy(b.sums, op.color_sum, sizeof b.sums);
  EXPECT_TRUE(same(a, b));
  EXPECT_EQ(a.count, 12u);
}

// Which texels a span may paint: every mask byte (in an order that puts
// each beside different neighbours in the lanes) under every level, inside
// the photograph where the lanes sample.
TEST(PaintSpanForms, EveryMaskByteUnderEveryLevel) {
  unsigned count = 0;
  const PaintSpanForms* forms = uv_map::paint_span_forms(count);
  std::mt19937 rng(9);
  const RGBAImage photo = random_image(rng, 300, 4);
  HomographyEx transform;
  transform.h[0] = 0.9, transform.h[2] = 0.05;
  Painted start;
  start.texture = random_image(rng, 256, 1);
  start.mask.create(vesk::Size<unsigned short>(256, 1));
  for (int c = 0; c < 256; ++c) start.mask[0][c] = uint8_t(c * 37 + 11);
  start.count = 0;
  for (double& sum : start.sums) sum = 0;
  for (int level = 0; level < 256; ++level) {
    Painted want = start;
    paint<Homography2DUV<double>>(forms[0], transform, photo, want, 1.0, {0, 0, 255}, uint8_t(level));
    ASSERT_EQ(want.count, uint32_t(level + 1 + (level == uv_map::kTextureBoundary)));
    for (unsigned f = 1; f < count; ++f) {
      Painted got = start;
      paint<Homography2DUV<double>>(forms[f], transform, photo, got, 1.0, {0, 0, 255}, uint8_t(level));
      ASSERT_TRUE(same(got, want)) << forms[f].name << ", level " << level;
    }
  }
}
