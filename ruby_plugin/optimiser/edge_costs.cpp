// Smoothness costs of the curve network and their exact derivatives.
//
// An interior edge a-b with wings c, d has two face normals,
// n1 = unit((c - a) x (b - a)) and n2 = unit((b - a) x (d - a)). A smooth
// edge wants them equal (residual n1 - n2); a crease wants their dot product
// to be cos(angle) (residual (n1 . n2 - cos angle) / sqrt 2). A node's
// distribution residual is its offset from the mean of its neighbours.
//
// Each of the four nodes of an edge sees the edge through the same residual;
// the members below differ only in which face normals depend on the node. For
// N = u x v and n = N / |N|, a move dN gives dn = (dN - n (n . dN)) / |N|.
#include <algorithm>
#include <cmath>

#include "optimiser/cost_terms.h"

namespace {

// Scaling the crease residual by this halves its square: normals at a dot product of 1 with a
// target cosine of 0 give 0.7071, which squares to 0.5.
constexpr double kInverseSqrt2 = 0.7071067811865476;

// A unit normal and its change for a move of the node along delta.
struct NormalMotion {
  Point3 n;
  // Change of n per unit step along delta; it scales with the length of delta and is perpendicular
  // to n.
  Point3 dn;
};

// Removes from dN the part along n, which only stretches N, and divides the rest by the old
// length. For N = (0,0,2) and dN = (0,1,3), n is (0,0,1), the part along n is (0,0,3) and dn is
// (0,0.5,0). N must not be zero, so the triangle behind it needs an area.
NormalMotion unit_with_motion(const Point3& N, const Point3& dN) {
  const double length = vesk::norm(N);
  NormalMotion m;
  m.n = N / length;
  m.dn = (dN - (m.n * dN) * m.n) / length;
  return m;
}

// The two face normals an edge shows to node P and their motion for a move of
// P along delta. End (P an end of edge P-B): first = unit((P-B) x (C-B)),
// second = unit((D-B) x (P-B)). Wing (P a wing of edge B-C): first =
// unit((P-B) x (C-B)), second = unit((C-B) x (D-B)), which P does not move.
void face_normals(bool wing, const LinePoint3D& P, const LinePoint3D& B, const LinePoint3D& C,
                  const LinePoint3D& D, const Point3& delta, NormalMotion& first, NormalMotion& second) {
  // Taking all three vectors from B leaves P in pb alone. Each cross product is therefore linear
  // in P, and putting delta in place of pb gives its exact motion.
  const Point3 pb = P.position - B.position;
  const Point3 cb = C.position - B.position;
  const Point3 db = D.position - B.position;
  first = unit_with_motion(vesk::cross(pb, cb), vesk::cross(delta, cb));
  // A wing lies on one face only, so the second normal is that of triangle B, C, D and its motion
  // is zero.
  if (wing)
    second = unit_with_motion(vesk::cross(cb, db), Point3{0.0, 0.0, 0.0});
  else
    second = unit_with_motion(vesk::cross(db, pb), vesk::cross(db, delta));
}

// Smooth residual and its derivative along delta.
void smooth_motion(bool wing, const LinePoint3D& P, const LinePoint3D& B, const LinePoint3D& C,
                   const LinePoint3D& D, bool flag, const Point3& delta, Point3& residual, Point3& derivative) {
  NormalMotion first, second;
  face_normals(wing, P, B, C, D, delta, first, second);
  // The flag undoes the swap of faces made by role_view, so that all four roles yield n1 - n2 with
  // the same sign. The derivative must be flipped along with the residual.
  residual = flag ? second.n - first.n : first.n - second.n;
  derivative = flag ? second.dn - first.dn : first.dn - second.dn;
}

// Angle residual and its derivative along delta.
void angle_motion(bool wing, const LinePoint3D& P, const LinePoint3D& B, const LinePoint3D& C,
                  const LinePoint3D& D, double c, const Point3& delta, double& residual, double& derivative) {
  NormalMotion first, second;
  face_normals(wing, P, B, C, D, delta, first, second);
  // The dot product is symmetric, so the order in which a role sees the two faces does not matter
  // and no flag is needed. The derivative is the product rule.
  residual = (first.n * second.n - c) * kInverseSqrt2;
  derivative = (first.dn * second.n + first.n * second.dn) * kInverseSqrt2;
}

// The motion is linear in delta, so the derivative along an axis is the partial derivative for
// that coordinate.
const Point3 kAxes[3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};

// Builds J one column per axis: rows are components of the residual, columns the coordinates of P.
// The residual does not depend on the axis, so each pass writes the same value again.
void smooth_jacobian(bool wing, const LinePoint3D& P, const LinePoint3D& B, const LinePoint3D& C,
                     const LinePoint3D& D, bool flag, Point3& residual, ProjectedCurveOptimization::Jacobian& J) {
  for (int k = 0; k < 3; ++k) {
    Point3 column;
    smooth_motion(wing, P, B, C, D, flag, kAxes[k], residual, column);
    J[0][k] = column.x;
    J[1][k] = column.y;
    J[2][k] = column.z;
  }
}

// Scalar counterpart of smooth_jacobian: three directional derivatives become the gradient with
// respect to P.
void angle_gradient(bool wing, const LinePoint3D& P, const LinePoint3D& B, const LinePoint3D& C,
                    const LinePoint3D& D, double c, double& residual, Point3& gradient) {
  double d[3];
  for (int k = 0; k < 3; ++k) angle_motion(wing, P, B, C, D, c, kAxes[k], residual, d[k]);
  gradient = {d[0], d[1], d[2]};
}

}  // namespace

namespace optimiser_detail {

// Roles 0 and 1 select an end, 2 and 3 a wing; role 3 gives wings[1]. The role is not
// range-checked.
const LinePoint3D* role_node(const PointerEdge3D& edge, int role) {
  return role < 2 ? edge.ends[role] : edge.wings[role - 2];
}

// Arranges the nodes so that face_normals produces n1 and n2 with their proper orientation from
// any role. For role A, (a-b) x (c-b) equals (c-a) x (b-a), which is n1. Roles B and D meet the
// second face first, so they get n2 as the first normal and set the flag to restore the sign.
// Changing the order of nodes in one case without its flag would make the roles disagree about the
// residual.
RoleView role_view(const PointerEdge3D& edge, int role) {
  const LinePoint3D* a = edge.ends[0];
  const LinePoint3D* b = edge.ends[1];
  const LinePoint3D* c = edge.wings[0];
  const LinePoint3D* d = edge.wings[1];
  switch (role) {
    case kRoleA: return {a, b, c, d, false, false};
    case kRoleB: return {b, a, d, c, true, false};
    case kRoleC: return {c, a, b, d, false, true};
    default: return {d, b, a, c, true, true};
  }
}

void assemble(std::vector<Participant>& participants, int residual_rows, const double* residual,
              ProjectedCurveOptimization::Matrix& H, ProjectedCurveOptimization::Vector& g, bool scalar_identity) {
  // Sorting brings equal indices next to each other for the merge below, and makes a given pair of
  // nodes reach H in the same orientation from every edge. It reorders the caller's vector.
  std::stable_sort(participants.begin(), participants.end(),
                   [](const Participant& p, const Participant& q) { return p.index < q.index; });
  // One node in two roles moves both: its blocks add up.
  std::vector<Participant> merged;
  for (const Participant& p : participants) {
    if (!merged.empty() && merged.back().index == p.index) {
      for (int r = 0; r < residual_rows; ++r)
        for (int m = 0; m < p.width; ++m) merged.back().D[r][m] += p.D[r][m];
    } else {
      merged.push_back(p);
    }
  }
  for (std::size_t k = 0; k < merged.size(); ++k) {
    const Participant& pk = merged[k];
    // Starting at k visits each pair of nodes once; the other half of H is filled by the mirroring
    // below.
    for (std::size_t l = k; l < merged.size(); ++l) {
      const Participant& pl = merged[l];
      const bool identity = scalar_identity && pk.width == 3 && pl.width == 3;
      for (int m = 0; m < pk.width; ++m) {
        for (int q = 0; q < pl.width; ++q) {
          double term = 0.0;
          if (identity) {
            if (m != q) continue;
            // Row 0 holds the whole gradient of a scalar residual. With s_k = (1,2,0) and s_l =
            // (3,1,0) the term is 5, added at each of the three diagonal places. This also applies
            // when k equals l.
            for (int j = 0; j < 3; ++j) term += pk.D[0][j] * pl.D[0][j];
          } else {
            for (int r = 0; r < residual_rows; ++r) term += pk.D[r][m] * pl.D[r][q];
          }
          const uint32_t row = pk.column + m;
          const uint32_t col = pl.column + q;
          H[row][col] += term;
          // Copying the accumulated entry, rather than adding the term again, keeps both halves
          // exactly equal. A node's own block needs no mirror, because the loops over m and q
          // already cover all of it.
          if (pk.index != pl.index) H[col][row] = H[row][col];
        }
      }
    }
    for (int m = 0; m < pk.width; ++m) {
      double term = 0.0;
      for (int r = 0; r < residual_rows; ++r) term += pk.D[r][m] * residual[r];
      // g collects the negated product, the right-hand side of the Gauss-Newton equations.
      g[pk.column + m] -= term;
    }
  }
}

}  // namespace optimiser_detail

using namespace optimiser_detail;

// P is an end of the edge, so both face normals move. The derivative is taken along P.normal as it
// stands: a NaN normal gives a NaN derivative, and a longer one scales it.
void ProjectedCurveOptimization::calculate_edge_cost_and_derivative1a(const LinePoint3D& P, const LinePoint3D& B,
                                                                      const LinePoint3D& C, const LinePoint3D& D,
                                                                      Point3& residual, Point3& derivative,
                                                                      bool flag) const {
  smooth_motion(false, P, B, C, D, flag, P.normal, residual, derivative);
}

// P is a wing here, so only the first face normal moves.
void ProjectedCurveOptimization::calculate_edge_cost_and_derivative2a(const LinePoint3D& P, const LinePoint3D& B,
                                                                      const LinePoint3D& C, const LinePoint3D& D,
                                                                      Point3& residual, Point3& derivative,
                                                                      bool flag) const {
  smooth_motion(true, P, B, C, D, flag, P.normal, residual, derivative);
}

// Full Jacobian for an end; P.normal is not read, so the node may lack one.
void ProjectedCurveOptimization::calculate_edge_cost_and_derivative1b(const LinePoint3D& P, const LinePoint3D& B,
                                                                      const LinePoint3D& C, const LinePoint3D& D,
                                                                      Point3& residual, Jacobian& J,
                                                                      bool flag) const {
  smooth_jacobian(false, P, B, C, D, flag, residual, J);
}

void ProjectedCurveOptimization::calculate_edge_cost_and_derivative2b(const LinePoint3D& P, const LinePoint3D& B,
                                                                      const LinePoint3D& C, const LinePoint3D& D,
                                                                      Point3& residual, Jacobian& J,
                                                                      bool flag) const {
  smooth_jacobian(true, P, B, C, D, flag, residual, J);
}

// In the crease variants c is the cosine of the target angle, not the angle itself.
void ProjectedCurveOptimization::calculate_hard_edge_cost_and_derivative1a(
    const LinePoint3D& P, const LinePoint3D& B, const LinePoint3D& C, const LinePoint3D& D, double c,
    double& residual, double& derivative) const {
  angle_motion(false, P, B, C, D, c, P.normal, residual, derivative);
}

void ProjectedCurveOptimization::calculate_hard_edge_cost_and_derivative2a(
    const LinePoint3D& P, const LinePoint3D& B, const LinePoint3D& C, const LinePoint3D& D, double c,
    double& residual, double& derivative) const {
  angle_motion(true, P, B, C, D, c, P.normal, residual, derivative);
}

// Leaves P.normal unread, so it also serves nodes that move freely.
void ProjectedCurveOptimization::calculate_hard_edge_cost_and_derivative1b(
    const LinePoint3D& P, const LinePoint3D& B, const LinePoint3D& C, const LinePoint3D& D, double c,
    double& residual, Point3& gradient) const {
  angle_gradient(false, P, B, C, D, c, residual, gradient);
}

void ProjectedCurveOptimization::calculate_hard_edge_cost_and_derivative2b(
    const LinePoint3D& P, const LinePoint3D& B, const LinePoint3D& C, const LinePoint3D& D, double c,
    double& residual, Point3& gradient) const {
  angle_gradient(true, P, B, C, D, c, residual, gradient);
}

// Adds one smooth edge to the one-unknown system. Each variable node contributes a derivative
// along its normal, and since the roles agree on the residual, whichever wrote r last serves them
// all. With no variable node the participant list stays empty and nothing is added.
void ProjectedCurveOptimization::calculate_edge_costs(const PointerEdge3D& edge, Matrix& H, Vector& g) const {
  if (!edge.interior()) return;
  std::vector<Participant> participants;
  Point3 r{0.0, 0.0, 0.0};
  for (int role = 0; role < 4; ++role) {
    const RoleView v = role_view(edge, role);
    if (!is_variable(v.P)) continue;
    Point3 j;
    if (v.wing)
      calculate_edge_cost_and_derivative2a(*v.P, *v.B, *v.C, *v.D, r, j, v.flag);
    else
      calculate_edge_cost_and_derivative1a(*v.P, *v.B, *v.C, *v.D, r, j, v.flag);
    Participant p;
    // With one unknown per node the index is also the column: nodes 2 and 5 touch H[2][2],
    // H[2][5], H[5][2] and H[5][5].
    p.index = p.column = v.P->unknown_index;
    p.D[0][0] = j.x;
    p.D[1][0] = j.y;
    p.D[2][0] = j.z;
    participants.push_back(p);
  }
  const double residual[3] = {r.x, r.y, r.z};
  assemble(participants, 3, residual, H, g);
}

// Same scheme as calculate_edge_costs with a single residual row. Only interior() is tested, so
// the caller chooses which creases come here; an angle of 0 would be taken as a target cosine of
// 1, not as a free fold.
void ProjectedCurveOptimization::calculate_hard_edge_costs(const PointerEdge3D& edge, Matrix& H, Vector& g) const {
  if (!edge.interior()) return;
  const double c = std::cos(edge.angle);
  std::vector<Participant> participants;
  double h = 0.0;
  for (int role = 0; role < 4; ++role) {
    const RoleView v = role_view(edge, role);
    if (!is_variable(v.P)) continue;
    double j;
    if (v.wing)
      calculate_hard_edge_cost_and_derivative2a(*v.P, *v.B, *v.C, *v.D, c, h, j);
    else
      calculate_hard_edge_cost_and_derivative1a(*v.P, *v.B, *v.C, *v.D, c, h, j);
    Participant p;
    p.index = p.column = v.P->unknown_index;
    p.D[0][0] = j;
    participants.push_back(p);
  }
  assemble(participants, 1, &h, H, g);
}

namespace {

// Compares addresses, not positions; node must be one of the two ends.
const LinePoint3D* neighbour_across(const PointerEdge3D& edge, const LinePoint3D& node) {
  return edge.ends[0] == &node ? edge.ends[1] : edge.ends[0];
}

// n1 and n2 of an interior edge.
void edge_normals(const PointerEdge3D& edge, Point3& n1, Point3& n2) {
  // The edge must be interior, as both wings are dereferenced. With a = (0,0,0), b = (1,0,0), c =
  // (0,1,0) and d = (0,-1,0) both normals are (0,0,-1), so a flat pair has a difference of zero
  // and a dot product of 1. Moving d to (0,0,1) turns n2 to (0,-1,0) and the dot product to 0.
  const Point3 a = edge.ends[0]->position;
  const Point3 ba = edge.ends[1]->position - a;
  const Point3 N1 = vesk::cross(edge.wings[0]->position - a, ba);
  const Point3 N2 = vesk::cross(ba, edge.wings[1]->position - a);
  n1 = N1 / vesk::norm(N1);
  n2 = N2 / vesk::norm(N2);
}

}  // namespace

// Wings count as well as ends, because moving a wing turns its face.
bool ProjectedCurveOptimization::has_variable_vertex(const PointerEdge3D& edge) const {
  for (int role = 0; role < 4; ++role)
    if (is_variable(role_node(edge, role))) return true;
  return false;
}

// Returns the squared offset from the mean of the neighbours, and raises max_distance to the
// largest gap between two of them. max_distance is never reset here, so it can gather over several
// calls and the caller must initialise it. For a node at (1,0,0) with neighbours at (0,0,0) and
// (4,0,0) the mean is (2,0,0), the cost 1 and the gap 4. The node needs at least one edge, since
// the mean divides by their number.
double ProjectedCurveOptimization::calculate_distribution_cost(const LinePoint3D& node, double& max_distance) const {
  Point3 sum{0.0, 0.0, 0.0};
  std::vector<const LinePoint3D*> neighbours;
  for (const auto& entry : node.edges) {
    const LinePoint3D* q = neighbour_across(*entry.first, node);
    neighbours.push_back(q);
    sum += q->position;
  }
  for (std::size_t i = 0; i < neighbours.size(); ++i)
    for (std::size_t j = i + 1; j < neighbours.size(); ++j) {
      const double d = vesk::norm(neighbours[i]->position - neighbours[j]->position);
      if (d > max_distance) max_distance = d;
    }
  const Point3 s = node.position - sum / static_cast<double>(neighbours.size());
  return s * s;
}

void ProjectedCurveOptimization::calculate_total_distribution_cost(double& total) const {
  total = 0.0;
  // Takes the neighbour distances, which this sum does not use.
  double scratch = 0.0;
  for (const LinePoint3D& node : nodes)
    if (!node.fixed) total += calculate_distribution_cost(node, scratch);
}

// Finds the worst smooth edge and the worst crease separately; either stays 0 when no edge of its
// kind qualifies. Edges without a variable node are left out, since no step could improve them.
void ProjectedCurveOptimization::calculate_max_edge_costs(double& smooth, double& angle) const {
  smooth = 0.0;
  angle = 0.0;
  for (const PointerEdge3D& edge : edges) {
    if (!edge.qualifying() || !has_variable_vertex(edge)) continue;
    Point3 n1, n2;
    edge_normals(edge, n1, n2);
    if (edge.smooth) {
      const Point3 r = n1 - n2;
      // Equals 2 - 2 cos of the angle between the normals: 0 when flat, 2 at a right angle, 4 when
      // folded back.
      const double cost = r * r;
      if (cost > smooth) smooth = cost;
    } else {
      // Without the 1 / sqrt 2 of angle_motion, so the square is twice that of the assembled
      // residual.
      const double h = n1 * n2 - std::cos(edge.angle);
      if (h * h > angle) angle = h * h;
    }
  }
}

// Yields the same value as the smooth output of calculate_max_edge_costs, because a smooth edge
// qualifies exactly when it is interior; creases are passed over.
void ProjectedCurveOptimization::calculate_max_edge_wrapping_cost(double& smooth) const {
  smooth = 0.0;
  for (const PointerEdge3D& edge : edges) {
    if (!edge.interior() || !edge.smooth || !has_variable_vertex(edge)) continue;
    Point3 n1, n2;
    edge_normals(edge, n1, n2);
    const Point3 r = n1 - n2;
    if (r * r > smooth) smooth = r * r;
  }
}
