// Predicates of the quad-edge mesh, in plain doubles: the build keeps
// -ffp-contract=off so their rounding does not depend on the compiler.
#include "triangulation/quad_edge_mesh.h"

#include <cmath>

namespace QuadEdgeMesh {

std::uint32_t next_id = 1;

bool on_edge(const Triangulator2D::vertex& x, const Triangulator2D::vertex& org, const Triangulator2D::vertex& dest) {
  const double t1 = std::sqrt((x.x - org.x) * (x.x - org.x) + (x.y - org.y) * (x.y - org.y));
  const double t2 = std::sqrt((x.x - dest.x) * (x.x - dest.x) + (x.y - dest.y) * (x.y - dest.y));
  if (t1 < 1e-30 || t2 < 1e-30) return true;
  const double t3 = std::sqrt((dest.x - org.x) * (dest.x - org.x) + (dest.y - org.y) * (dest.y - org.y));
  if (t1 > t3 || t2 > t3) return false;
  const double a = (dest.y - org.y) / t3;
  const double b = -(dest.x - org.x) / t3;
  return std::fabs(a * x.x + b * x.y - (a * org.x + b * org.y)) < 1e-30;
}

bool can_swap_constraint(const vesk::Coordinate2D<double>& v, const vesk::Coordinate2D<double>& p,
                         const vesk::Coordinate2D<double>& q) {
  const double s1 = v.x * p.y - v.y * p.x;
  const double s2 = v.x * q.y - v.y * q.x;
  return (s1 >= 0 && s2 >= 0) || (s1 <= 0 && s2 <= 0);
}

}  // namespace QuadEdgeMesh
