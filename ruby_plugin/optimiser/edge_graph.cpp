// The edge graph: one edge per side that faces share, the third corner of
// each of its (at most two) faces, every face's three edges, and at every node
// an orientation mark per edge so that the signed first-face normals of a
// consistently oriented fan all point to the same side.
//
// Orientation at a node X walks X's faces; the previous and next maps record,
// for a neighbour N of X, the edge whose previous (next) neighbour in the fan
// is N. An edge whose other end is already in one of them is oriented from
// that edge; one that meets neither waits in the pending map until it can.
#include <cmath>
#include <iostream>

#include "optimiser/projected_curve_optimization.h"

uint64_t ProjectedCurveOptimization::edge_key(uint32_t a, uint32_t b) {
  const uint64_t lo = a < b ? a : b;
  const uint64_t hi = a < b ? b : a;
  return (lo << 32) + hi;
}

PointerEdge3D& ProjectedCurveOptimization::add_edge(FaceBase3D& face, LinePoint3D& a, LinePoint3D& b) {
  const uint64_t key = edge_key(a.id, b.id);
  auto found = edge_keys.find(key);
  if (found == edge_keys.end()) {
    PointerEdge3D edge;
    edge.ends[0] = &a;
    edge.ends[1] = &b;
    edge.index = static_cast<uint32_t>(edges.size());
    edges.push_back(edge);
    found = edge_keys.emplace(key, edge.index).first;
  }
  PointerEdge3D& edge = edges[found->second];
  LinePoint3D* w = nullptr;
  for (LinePoint3D* corner : face.corners)
    if (corner != edge.ends[0] && corner != edge.ends[1]) w = corner;
  if (w && w != edge.wings[0] && w != edge.wings[1]) {
    if (!edge.wings[0])
      edge.wings[0] = w;
    else if (!edge.wings[1])
      edge.wings[1] = w;
  }
  return edge;
}

void ProjectedCurveOptimization::build_edges() {
  for (FaceBase3D& face : faces) {
    LinePoint3D& a = *face.corners[0];
    LinePoint3D& b = *face.corners[1];
    LinePoint3D& c = *face.corners[2];
    face.edges[0] = &add_edge(face, a, b);
    face.edges[1] = &add_edge(face, a, c);
    face.edges[2] = &add_edge(face, b, c);
  }
  for (LinePoint3D& node : nodes) {
    NodeEdgeMap previous, next, pending;
    for (FaceBase3D* face : node.faces)
      for (PointerEdge3D* edge : face->edges)
        if (edge) add_vertex_edge(node, *edge, previous, next, pending);
    // Pending keys are nodes of the fixed table, so pointer order is table
    // order.
    bool oriented = true;
    while (oriented) {
      oriented = false;
      for (const auto& [neighbour, edge] : pending) {
        const auto mark = node.edges.find(edge);
        if (mark != node.edges.end() && mark->second != 0) continue;
        if (!previous.count(neighbour) && !next.count(neighbour)) continue;
        NodeEdgeMap unused;
        add_vertex_edge(node, *edge, previous, next, unused);
        oriented = true;
      }
    }
  }
  if (optimize_nodes_fix_boundary_vertices()) fix_boundary_vertices();
}

void ProjectedCurveOptimization::add_vertex_edge(LinePoint3D& node, PointerEdge3D& edge, NodeEdgeMap& previous,
                                                 NodeEdgeMap& next, NodeEdgeMap& pending) {
  const auto known = node.edges.find(&edge);
  if (known != node.edges.end() && known->second != 0) return;
  uint8_t side;
  if (edge.ends[0] == &node)
    side = 1;
  else if (edge.ends[1] == &node)
    side = 2;
  else
    return;
  node.edges[&edge] = get_edge_orientation(side, edge, previous, next, pending);
}

namespace {

// The end of `edge` that is not `node`.
LinePoint3D* other_end(const PointerEdge3D& edge, const LinePoint3D* node) {
  return edge.ends[0] == node ? edge.ends[1] : edge.ends[0];
}

// Records `edge` under its wing in a working map; a missing wing names no
// node and is never looked up.
void record(ProjectedCurveOptimization::NodeEdgeMap& map, LinePoint3D* wing, PointerEdge3D& edge) {
  if (wing) map[wing] = &edge;
}

}  // namespace

uint8_t ProjectedCurveOptimization::get_edge_orientation(uint8_t side, PointerEdge3D& edge, NodeEdgeMap& previous,
                                                         NodeEdgeMap& next, NodeEdgeMap& pending) {
  LinePoint3D* x = side == 1 ? edge.ends[0] : edge.ends[1];
  LinePoint3D* y = side == 1 ? edge.ends[1] : edge.ends[0];
  LinePoint3D* w1 = edge.wings[0];
  LinePoint3D* w2 = edge.wings[1];
  // Mark 1 when the first wing follows the edge in the fan at the first end.
  auto orient = [&](bool w1_is_next) -> uint8_t {
    if (w1_is_next) {
      record(next, w1, edge);
      record(previous, w2, edge);
      return side == 1 ? 1 : 2;
    }
    record(next, w2, edge);
    record(previous, w1, edge);
    return side == 1 ? 2 : 1;
  };
  if (const auto it = previous.find(y); it != previous.end()) {
    const LinePoint3D* z = other_end(*it->second, x);  // z follows y
    return orient(z == w1);
  }
  if (const auto it = next.find(y); it != next.end()) {
    const LinePoint3D* z = other_end(*it->second, x);  // z precedes y
    return orient(z == w2);
  }
  if (!previous.empty() || !next.empty()) {
    pending[y] = &edge;
    return 0;
  }
  // The first edge at the node sets the sense of rotation.
  if (side == 1) {
    record(next, w1, edge);
    record(previous, w2, edge);
  } else {
    record(previous, w1, edge);
    record(next, w2, edge);
  }
  return 1;
}

void ProjectedCurveOptimization::fix_boundary_vertices() {
  for (PointerEdge3D& edge : edges) {
    if (edge.interior()) continue;
    edge.ends[0]->pending_fixed = true;
    edge.ends[1]->pending_fixed = true;
  }
}

bool ProjectedCurveOptimization::modify_edge(uint32_t a, uint32_t b, bool smooth, double degrees) {
  if (edges.empty()) build_edges();
  const auto found = edge_keys.find(edge_key(a, b));
  if (found == edge_keys.end()) {
    std::clog << "Error: Edge not found" << std::endl;
    return false;
  }
  PointerEdge3D& edge = edges[found->second];
  edge.smooth = smooth;
  if (!smooth && !(degrees == 0.0)) edge.angle = degrees * 3.141592653589793 / 180.0;
  return true;
}
