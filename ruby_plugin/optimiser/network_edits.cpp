// Network edits that the Ruby methods make beyond plain adds: nodes with a
// normal, a page or a camera, curves with the plug-in's control points, and
// the parameters whose change restarts or rebuilds something.
#include <cmath>

#include "optimiser/projected_curve_optimization.h"

void ProjectedCurveOptimization::add_vertex_with_constraint(uint32_t id, const Point3& point, const Point3& normal,
                                                            uint32_t page) {
  // Page 1000 is kept, while 1001 and above are stored as 0.
  if (page >= 1001) page = 0;
  // Must come before the id test, or the ids of nodes that are waiting to be dropped would still
  // count as known.
  complete_pending_clear();
  // add_vertex also returns true for a known id without appending anything, so without this test
  // the last node, possibly a different one, would be overwritten below.
  if (node_ids.count(id)) return;
  if (!add_vertex(id, point, false)) return;
  LinePoint3D& node = nodes[nodes.size() - 1];
  node.normal = normal;
  node.locked_page_id = page;
}

void ProjectedCurveOptimization::add_vertex_with_camera(uint32_t id, const Point3& point, const Point3& normal,
                                                        const double frame[12], double focal_ratio, uint32_t width,
                                                        uint32_t height) {
  complete_pending_clear();
  if (node_ids.count(id)) return;
  if (!add_vertex(id, point, false)) return;
  LinePoint3D& node = nodes[nodes.size() - 1];
  node.normal = normal;
  node.locked_page_id = 0;
  if (!node.camera) node.camera = std::make_unique<OptImageCamera>();
  set_camera_frame(*node.camera, frame, focal_ratio);
  prepare_camera(*node.camera, width, height);
}

void ProjectedCurveOptimization::add_curve(uint32_t id, uint32_t a, uint32_t b, const Point3& c1, const Point3& c2) {
  // add_line reports success for a known id too, and lines.back() would then be some other line.
  if (line_ids.count(id)) return;
  if (!add_line(id, a, b)) return;
  LineBase3D& line = lines.back();
  line.control1 = c1;
  line.control2 = c2;
  // add_line has already laid out straight control points, which are replaced above. From here on
  // update_geometry leaves them alone.
  line.curve = true;
  line.changed = true;
}

void ProjectedCurveOptimization::add_curve_with_constraint(uint32_t id, uint32_t a, uint32_t b, const Point3& c1,
                                                           const Point3& c2, const Point3& k1, const Point3& k2) {
  if (line_ids.count(id)) return;
  if (!add_line(id, a, b)) return;
  LineBase3D& line = lines.back();
  line.control1 = c1;
  line.control2 = c2;
  line.constraint1 = k1;
  line.constraint2 = k2;
  line.curve = true;
  line.changed = true;
}

void ProjectedCurveOptimization::set_optimize_nodes_max_movement(double value) {
  // Compared before the assignment, so setting the same value again keeps the run count. A NaN
  // equals nothing and resets it.
  if (!(value == optimize_nodes_max_movement())) pass_run_count = 0;
  optimize_nodes_max_movement = value;
}

void ProjectedCurveOptimization::set_optimize_nodes_fix_boundary_vertices(bool value) {
  if (value == optimize_nodes_fix_boundary_vertices()) return;
  optimize_nodes_fix_boundary_vertices = value;
  // The node table is only marked here and is emptied by the next complete_pending_clear, whereas
  // faces and edges go at once. The edges cannot stay, because build_edges reads this parameter
  // when it marks boundary nodes as fixed.
  vertices_cleared = true;
  drop_faces_and_edges();
  pass_run_count = 0;
}
