// Gauss-Newton terms for the direction-free solver: a variable node with a
// normal still moves along it (one column), one without moves freely (three
// columns x, y, z). A node's block is its Jacobian times its normal in the
// first case and the Jacobian itself in the second, so a network whose nodes
// all have normals assembles exactly as the one-unknown solver does.
#include <cmath>

#include "optimiser/cost_terms.h"

using namespace optimiser_detail;

namespace {

// A participant of `node` whose derivative with respect to its coordinates
// is the R x 3 matrix rows (R = 3 for a vector residual, 1 for a scalar).
Participant participant_from_jacobian(const LinePoint3D& node, uint32_t column, int residual_rows,
                                      const double rows[3][3]) {
  Participant p;
  p.index = node.unknown_index;
  p.column = column;
  if (is_valid_normal(node.normal)) {
    p.width = 1;
    const double n[3] = {node.normal.x, node.normal.y, node.normal.z};
    for (int r = 0; r < residual_rows; ++r) p.D[r][0] = rows[r][0] * n[0] + rows[r][1] * n[1] + rows[r][2] * n[2];
  } else {
    p.width = 3;
    for (int r = 0; r < residual_rows; ++r)
      for (int m = 0; m < 3; ++m) p.D[r][m] = rows[r][m];
  }
  return p;
}

}  // namespace

void ProjectedCurveOptimization::calculate_direction_free_edge_costs(const PointerEdge3D& edge, Matrix& H,
                                                                     Vector& g) {
  if (!edge.interior()) return;
  std::vector<Participant> participants;
  Point3 r{0.0, 0.0, 0.0};
  for (int role = 0; role < 4; ++role) {
    const RoleView v = role_view(edge, role);
    if (!is_variable(v.P)) continue;
    Jacobian J;
    if (v.wing)
      calculate_edge_cost_and_derivative2b(*v.P, *v.B, *v.C, *v.D, r, J, v.flag);
    else
      calculate_edge_cost_and_derivative1b(*v.P, *v.B, *v.C, *v.D, r, J, v.flag);
    const double rows[3][3] = {{J[0][0], J[0][1], J[0][2]}, {J[1][0], J[1][1], J[1][2]}, {J[2][0], J[2][1], J[2][2]}};
    participants.push_back(participant_from_jacobian(*v.P, unknown_columns[v.P->unknown_index], 3, rows));
  }
  const double residual[3] = {r.x, r.y, r.z};
  assemble(participants, 3, residual, H, g);
}

void ProjectedCurveOptimization::calculate_direction_free_hard_edge_costs(const PointerEdge3D& edge, Matrix& H,
                                                                          Vector& g) {
  if (!edge.interior()) return;
  const double c = std::cos(edge.angle);
  std::vector<Participant> participants;
  double h = 0.0;
  for (int role = 0; role < 4; ++role) {
    const RoleView v = role_view(edge, role);
    if (!is_variable(v.P)) continue;
    Point3 s;
    if (v.wing)
      calculate_hard_edge_cost_and_derivative2b(*v.P, *v.B, *v.C, *v.D, c, h, s);
    else
      calculate_hard_edge_cost_and_derivative1b(*v.P, *v.B, *v.C, *v.D, c, h, s);
    const double rows[3][3] = {{s.x, s.y, s.z}, {}, {}};
    participants.push_back(participant_from_jacobian(*v.P, unknown_columns[v.P->unknown_index], 1, rows));
  }
  // Two free nodes of a crease are coupled by (s_k . s_l) I, not by the outer
  // product: a scalar residual alone would leave each 3 x 3 block of rank one.
  assemble(participants, 1, &h, H, g, true);
}

void ProjectedCurveOptimization::calculate_distribution_costs(const LinePoint3D& node, Matrix& H, Vector& g) {
  const double k = static_cast<double>(node.edges.size());
  Point3 sum{0.0, 0.0, 0.0};
  std::vector<const LinePoint3D*> variable_neighbours;
  for (const auto& entry : node.edges) {
    const PointerEdge3D& edge = *entry.first;
    const LinePoint3D* q = edge.ends[0] == &node ? edge.ends[1] : edge.ends[0];
    sum += q->position;
    if (is_variable(q)) variable_neighbours.push_back(q);
  }
  const Point3 s = node.position - sum / k;
  std::vector<Participant> participants;
  for (const LinePoint3D* q : variable_neighbours) {
    const double w = -1.0 / k;
    const double rows[3][3] = {{w, 0.0, 0.0}, {0.0, w, 0.0}, {0.0, 0.0, w}};
    participants.push_back(participant_from_jacobian(*q, unknown_columns[q->unknown_index], 3, rows));
  }
  if (is_variable(&node)) {
    const double identity[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    participants.push_back(participant_from_jacobian(node, unknown_columns[node.unknown_index], 3, identity));
  }
  const double residual[3] = {s.x, s.y, s.z};
  assemble(participants, 3, residual, H, g);
}

void ProjectedCurveOptimization::calculate_direction_free_edge_costs_per_node(const LinePoint3D& node,
                                                                              const PointerEdge3D& edge,
                                                                              Matrix& H, Vector& g) const {
  int role = -1;
  for (int candidate = 0; candidate < 4 && role < 0; ++candidate)
    if (role_node(edge, candidate) == &node) role = candidate;
  if (role < 0 || !edge.interior()) return;
  const RoleView v = role_view(edge, role);
  Point3 r;
  Jacobian J;
  if (v.wing)
    calculate_edge_cost_and_derivative2b(*v.P, *v.B, *v.C, *v.D, r, J, v.flag);
  else
    calculate_edge_cost_and_derivative1b(*v.P, *v.B, *v.C, *v.D, r, J, v.flag);
  const double residual[3] = {r.x, r.y, r.z};
  for (int m = 0; m < 3; ++m) {
    for (int q = 0; q < 3; ++q)
      for (int i = 0; i < 3; ++i) H[m][q] += J[i][m] * J[i][q];
    for (int i = 0; i < 3; ++i) g[m] -= J[i][m] * residual[i];
  }
}

void ProjectedCurveOptimization::calculate_node_face_edge_cost(const LinePoint3D& node, const PointerEdge3D& edge,
                                                               Matrix& H, Vector& g) {
  if (!visited_edges.insert(edge.index).second) return;
  bool variable = false;
  for (int role = 0; role < 4; ++role) variable = variable || is_variable(role_node(edge, role));
  if (edge.interior() && edge.smooth && variable) calculate_direction_free_edge_costs_per_node(node, edge, H, g);
}

void ProjectedCurveOptimization::calculate_direction_free_cost_per_node_face(const LinePoint3D& node,
                                                                            const FaceBase3D& face, Matrix& H,
                                                                            Vector& g) {
  for (const PointerEdge3D* edge : face.edges)
    if (edge) calculate_node_face_edge_cost(node, *edge, H, g);
}
