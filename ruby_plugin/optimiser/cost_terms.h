// Shared pieces of the cost assembly: the four roles a node can play in an
// edge, and the block assembly of Gauss-Newton terms into H and g for a
// residual and the nodes it depends on. Internal to the optimiser.
#pragma once

#include <cstdint>
#include <vector>

#include "optimiser/projected_curve_optimization.h"

namespace optimiser_detail {

// A node's role in an edge a-b with wings c, d.
enum EdgeRole { kRoleA = 0, kRoleB = 1, kRoleC = 2, kRoleD = 3 };

// The arguments with which a role sees the edge: P the node, (B, C, D) the
// others, the sign flag, and whether P is a wing.
struct RoleView {
  const LinePoint3D* P;
  const LinePoint3D* B;
  const LinePoint3D* C;
  const LinePoint3D* D;
  bool flag;
  bool wing;
};
RoleView role_view(const PointerEdge3D& edge, int role);
// The node that plays `role` (may be null for a missing wing).
const LinePoint3D* role_node(const PointerEdge3D& edge, int role);

// One node taking part in a residual: its unknown index, its first column,
// how many unknowns it owns (1 along its normal, 3 free), and its block D:
// rows are the residual's components, columns the node's unknowns.
struct Participant {
  uint32_t index = 0;
  uint32_t column = 0;
  int width = 1;
  double D[3][3] = {};
};

// Adds sum_k,l D_k^T D_l into H and -D_k^T r into g, visiting participants by
// ascending unknown index and mirroring every off-diagonal block so that H
// stays symmetric. Participants with the same index are one node: their
// blocks are summed first. With scalar_identity, a free-free block of a
// scalar residual receives (s_k . s_l) on its diagonal only.
void assemble(std::vector<Participant>& participants, int residual_rows, const double* residual,
              ProjectedCurveOptimization::Matrix& H, ProjectedCurveOptimization::Vector& g,
              bool scalar_identity = false);

}  // namespace optimiser_detail
