// Whether a face's texture coordinates are an affine image of its plane.
#include <cmath>
#include <iostream>

#include "uv_map/korvu_uv_map.h"

int KorvuUVMap::classify_face(Face& face) const {
  if (face.empty() || face[0].size() < 3) return kUnusable;
  if (face.size() == 1 && face[0].size() == 3) return kAffineFace;
  PointList points;
  for (const auto& loop : face)
    for (const DrawTextureCoord& c : loop) points.push_back(c.position);
  PlaneFrame frame;
  if (!frame.fit(points) || !frame.set_axes(points, Vector3(), false)) return kUnusable;
  // Errors are measured in texels: without a texture there is nothing to judge by.
  if (!has_texture()) return kUnusable;
  for (auto& loop : face)
    for (DrawTextureCoord& c : loop) {
      const Vector3 d = c.position - frame.origin;
      c.image_coord = Vector2(d * frame.x_axis, d * frame.y_axis);
    }
  HomographyEx fit;
  build_transform_ex_linear(face, fit);
  const double* h = fit.h;
  // Gauss-Jordan on [M | I] for M = (h0, h1; h3, h4).
  double m[2][4] = {{h[0], h[1], 1, 0}, {h[3], h[4], 0, 1}};
  if (std::fabs(h[3]) > std::fabs(h[0]))
    for (int j = 0; j < 4; ++j) std::swap(m[0][j], m[1][j]);
  if (!(std::fabs(m[0][0]) < 1e-9)) {
    const double factor = m[1][0] / m[0][0];
    for (int j = 0; j < 4; ++j) m[1][j] -= factor * m[0][j];
    const double first = m[0][0];
    for (int j = 0; j < 4; ++j) m[0][j] /= first;
    if (!(std::fabs(m[1][1]) < 1e-9)) {
      const double second = m[1][1];
      for (int j = 0; j < 4; ++j) m[1][j] /= second;
      const double above = m[0][1];
      for (int j = 0; j < 4; ++j) m[0][j] -= above * m[1][j];
    }
  }
  const double w = texture->width(), ht = texture->height();
  double largest = 0.0;
  for (const auto& loop : face)
    for (const DrawTextureCoord& c : loop) {
      const double px = c.image_coord.x - h[2], py = c.image_coord.y - h[5];
      const double u = m[0][2] * px + m[0][3] * py, v = m[1][2] * px + m[1][3] * py;
      const double du = (u - c.texture_coord.x) * w, dv = (v - c.texture_coord.y) * ht;
      const double error = std::sqrt(du * du + dv * dv);
      // A NaN error must not be lost to the comparison.
      if (error > largest || std::isnan(error)) largest = error;
    }
  std::cout << "Linear error = " << largest << std::endl;
  return largest < 10 ? kAffineFace : kNotAffine;
}
