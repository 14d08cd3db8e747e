// How well a face's texture coordinates are spread, in texels.
#include "uv_map/korvu_uv_map.h"
#include "vesk/matrix.h"

double KorvuUVMap::get_map_quality_ex(const std::vector<Vector3>& points, uint32_t width, uint32_t height) {
  // Entries alternate: a model point, then its texture coordinate.
  std::vector<Vector2> uv;
  for (size_t i = 1; i < points.size(); i += 2) uv.emplace_back(points[i].x, points[i].y);
  if (uv.size() < 3) return 0.0;
  Vector2 mean;
  for (const Vector2& q : uv) mean = mean + q;
  mean = Vector2(mean.x / uv.size(), mean.y / uv.size());
  vesk::FixedMatrix<double, 2, 2> scatter, u, s, v;
  for (const Vector2& q : uv) {
    const double x = (q.x - mean.x) * width, y = (q.y - mean.y) * height;
    scatter(0, 0) += x * x;
    scatter(0, 1) += x * y;
    scatter(1, 1) += y * y;
  }
  scatter(1, 0) = scatter(0, 1);
  if (!vesk::svd(scatter, u, s, v)) return 0.0;
  return s(1, 1);
}
