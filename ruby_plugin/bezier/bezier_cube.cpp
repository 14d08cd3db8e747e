#include "bezier/bezier_cube.h"

#include "vesk/assert.h"

namespace {

struct NetIndex {
  int i, j, k;
};

constexpr NetIndex kCorner[8] = {{0, 0, 0}, {0, 3, 0}, {0, 3, 3}, {0, 0, 3},
                                 {3, 0, 0}, {3, 3, 0}, {3, 3, 3}, {3, 0, 3}};

// Net places of P1 and P2 of each edge curve; curves 6 and 11 run towards
// decreasing v.
constexpr NetIndex kEdge[12][2] = {
    {{0, 1, 0}, {0, 2, 0}}, {{1, 0, 0}, {2, 0, 0}}, {{0, 0, 1}, {0, 0, 2}},
    {{1, 3, 0}, {2, 3, 0}}, {{0, 3, 1}, {0, 3, 2}}, {{1, 3, 3}, {2, 3, 3}},
    {{0, 2, 3}, {0, 1, 3}}, {{1, 0, 3}, {2, 0, 3}}, {{3, 0, 1}, {3, 0, 2}},
    {{3, 1, 0}, {3, 2, 0}}, {{3, 3, 1}, {3, 3, 2}}, {{3, 2, 3}, {3, 1, 3}},
};

// Net places of the face patches' inner points, in the patch's slot order
// b11, b21, b12, b22.
constexpr NetIndex kFace[6][4] = {
    {{1, 1, 0}, {1, 2, 0}, {2, 1, 0}, {2, 2, 0}},  // w = 0
    {{1, 1, 3}, {2, 1, 3}, {1, 2, 3}, {2, 2, 3}},  // w = 1
    {{1, 0, 1}, {2, 0, 1}, {1, 0, 2}, {2, 0, 2}},  // v = 0
    {{1, 3, 1}, {1, 3, 2}, {2, 3, 1}, {2, 3, 2}},  // v = 1
    {{0, 1, 1}, {0, 1, 2}, {0, 2, 1}, {0, 2, 2}},  // u = 0
    {{3, 1, 1}, {3, 2, 1}, {3, 1, 2}, {3, 2, 2}},  // u = 1
};

// The border curves of each face patch, in loop order; a reversed one enters
// as an inverted copy.
struct Border {
  int curve;
  bool reversed;
};
constexpr Border kFaceBorders[6][4] = {
    {{1, false}, {9, false}, {3, true}, {0, true}},
    {{6, true}, {5, false}, {11, false}, {7, true}},
    {{2, false}, {7, false}, {8, true}, {1, true}},
    {{3, false}, {10, false}, {5, true}, {4, true}},
    {{0, false}, {4, false}, {6, false}, {2, true}},
    {{8, false}, {11, true}, {10, true}, {9, true}},
};

constexpr NetIndex kInner[8] = {{1, 1, 1}, {1, 2, 1}, {1, 2, 2}, {1, 1, 2},
                                {2, 1, 1}, {2, 2, 1}, {2, 2, 2}, {2, 1, 2}};

BezierPoint& at(BezierPoint b[4][4][4], const NetIndex& n) { return b[n.i][n.j][n.k]; }

// The border index next to an inner index: 1 lies next to 0, 2 next to 3.
int border_of(int index) { return index == 1 ? 0 : 3; }

void check_corner(bool ok, int line, const char* expression) {
  ASSERT_AT(ok, "ruby_plugin/Bezier3D", line, expression);
}

}  // namespace

bool BezierCube3D::create(const std::vector<BezierSamples>& lists) {
  Bezier3D::reset_sample_limit_exceeded();
  if (lists.size() != 12) return false;
  for (int i = 0; i < 12; ++i)
    if (!curves[i].create(lists[i])) return false;

  V[0] = curves[0].cpts()[0];
  V[1] = curves[3].cpts()[0];
  V[2] = curves[5].cpts()[0];
  V[3] = curves[7].cpts()[0];
  V[4] = curves[8].cpts()[0];
  V[5] = curves[10].cpts()[0];
  V[6] = curves[11].cpts()[0];
  V[7] = curves[11].cpts()[3];

  check_corner(V[0] == curves[1].cpts()[0] && V[0] == curves[2].cpts()[0], 382,
               "V[0] == curves[1].cpts()[0] && V[0] == curves[2].cpts()[0]");
  check_corner(V[1] == curves[4].cpts()[0] && V[1] == curves[0].cpts()[3], 385,
               "V[1] == curves[4].cpts()[0] && V[1] == curves[0].cpts()[3]");
  check_corner(V[2] == curves[6].cpts()[0] && V[2] == curves[4].cpts()[3], 388,
               "V[2] == curves[6].cpts()[0] && V[2] == curves[4].cpts()[3]");
  check_corner(V[3] == curves[6].cpts()[3] && V[3] == curves[2].cpts()[3], 391,
               "V[3] == curves[6].cpts()[3] && V[3] == curves[2].cpts()[3]");
  check_corner(V[4] == curves[9].cpts()[0] && V[4] == curves[1].cpts()[3], 394,
               "V[4] == curves[9].cpts()[0] && V[4] == curves[1].cpts()[3]");
  check_corner(V[5] == curves[9].cpts()[3] && V[5] == curves[3].cpts()[3], 397,
               "V[5] == curves[9].cpts()[3] && V[5] == curves[3].cpts()[3]");
  check_corner(V[6] == curves[10].cpts()[3] && V[6] == curves[5].cpts()[3], 400,
               "V[6] == curves[10].cpts()[3] && V[6] == curves[5].cpts()[3]");
  check_corner(V[7] == curves[8].cpts()[3] && V[7] == curves[7].cpts()[3], 403,
               "V[7] == curves[8].cpts()[3] && V[7] == curves[7].cpts()[3]");

  for (int i = 0; i < 12; ++i) {
    edge_points[i][0] = curves[i].cpts()[1];
    edge_points[i][1] = curves[i].cpts()[2];
  }

  // Each face's points come from a patch over its own border curves, so the
  // corners of the parallelogram rule are the ends of those curves.
  for (int f = 0; f < 6; ++f) {
    BezierQuad3D quad;
    for (int k = 0; k < 4; ++k) {
      quad.curves[k] = curves[kFaceBorders[f][k].curve];
      if (kFaceBorders[f][k].reversed) quad.curves[k].invert();
    }
    quad.compute_control_points();
    for (int s = 0; s < 4; ++s) face_points[f][s] = quad.control_points[s];
  }

  // The interior point next to a corner: the three edge points next to that
  // corner minus twice the corner.
  BezierPoint b[4][4][4];
  assemble_net(b);
  for (int c = 0; c < 8; ++c) {
    const NetIndex n = kInner[c];
    const int i0 = border_of(n.i), j0 = border_of(n.j), k0 = border_of(n.k);
    inner_points[c] = b[n.i][j0][k0] + b[i0][n.j][k0] + b[i0][j0][n.k] - 2.0 * b[i0][j0][k0];
  }
  return true;
}

void BezierCube3D::assemble_net(BezierPoint b[4][4][4]) const {
  for (int c = 0; c < 8; ++c) at(b, kCorner[c]) = V[c];
  for (int e = 0; e < 12; ++e) {
    at(b, kEdge[e][0]) = edge_points[e][0];
    at(b, kEdge[e][1]) = edge_points[e][1];
  }
  for (int f = 0; f < 6; ++f)
    for (int s = 0; s < 4; ++s) at(b, kFace[f][s]) = face_points[f][s];
  for (int c = 0; c < 8; ++c) at(b, kInner[c]) = inner_points[c];
}

BezierPoint BezierCube3D::value(double u, double v, double w) const {
  BezierPoint b[4][4][4];
  assemble_net(b);
  double bu[4], bv[4], bw[4];
  bernstein_basis(u, bu);
  bernstein_basis(v, bv);
  bernstein_basis(w, bw);
  BezierPoint sum;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) sum += (bu[i] * bv[j] * bw[k]) * b[i][j][k];
  return sum;
}
