// Records of a curve network: nodes (LinePoint3D), straight lines and cubic
// curves between two nodes (LineBase3D), triangular faces over three nodes
// (FaceBase3D) and the edges that faces share (PointerEdge3D).
//
// The records refer to one another by plain pointers. That is safe because
// their owner never moves them: nodes live in a fixed table of 150 slots and
// lines, faces and edges in lists that only append (std::deque). Whoever
// removes lines, faces or edges also drops every node's reference to them.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "camera/camera_model.h"
#include "vesk/geometry.h"
#include "vesk/image.h"

struct LineBase3D;
struct FaceBase3D;
struct PointerEdge3D;
struct LinePoint3D;

using Point3 = vesk::Coordinate3D<double>;

// Three NaNs: the value of an absent normal or control point.
inline Point3 missing_point() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return {nan, nan, nan};
}

// A normal counts only when none of its components is NaN.
inline bool is_valid_normal(const Point3& n) { return !(std::isnan(n.x) || std::isnan(n.y) || std::isnan(n.z)); }

// A camera of the optimiser: the camera model followed by the focal length as
// a multiple of the image height.
struct OptImageCamera : BACameraModel {
  double focal_ratio = 0.0;
};

// Orders faces by their plug-in id, so that a node walks its faces the same
// way on every run.
struct FacePtrCompare {
  bool operator()(const FaceBase3D* a, const FaceBase3D* b) const;
};

// Orders edges by their index in the edge list (creation order).
struct EdgePtrCompare {
  bool operator()(const PointerEdge3D* a, const PointerEdge3D* b) const;
};

// A node of the network.
struct LinePoint3D {
  Point3 position{0.0, 0.0, 0.0};
  // The direction in which the node may move; NaN when it has none.
  Point3 normal = missing_point();
  // Every line and curve ending at the node, in the order they were added.
  std::vector<LineBase3D*> lines;
  // Every face with the node as a corner, by ascending face id.
  std::set<FaceBase3D*, FacePtrCompare> faces;
  bool fixed = false;          // never moved by a pass
  bool pending_fixed = false;  // becomes fixed when the next pass numbers the nodes
  uint32_t locked_page_id = 0;  // 0 = none
  uint32_t id = 0;
  std::unique_ptr<OptImageCamera> camera;  // the node's own camera, if any
  vesk::Coordinate2D<double> image_position{std::numeric_limits<double>::quiet_NaN(),
                                            std::numeric_limits<double>::quiet_NaN()};
  uint32_t unknown_index = 0xFFFFFFFFu;  // the node's unknown in the current pass
  bool temporary_normal = false;         // the normal was made up for the current pass
  // Every edge with the node as an end, with its orientation in the node's
  // fan of faces: 0 undetermined, 1 or 2.
  std::map<PointerEdge3D*, uint8_t, EdgePtrCompare> edges;

  LinePoint3D() = default;
  // Copies every field; the node camera is copied into a camera of its own.
  LinePoint3D(const LinePoint3D& other);
  LinePoint3D& operator=(const LinePoint3D& other);

  // Moves the node and keeps every line at it in step: each line's length
  // becomes the distance between its ends, a straight line's control points
  // go to the thirds of its chord, and the line is marked changed. Lines
  // that lack an end report it and are otherwise left alone.
  void set(const Point3& new_position);

  // Adds the line to the node's line set unless it is already there.
  void attach_line(LineBase3D* line);
};

// The two ends of a line.
struct PointerLine3D {
  LinePoint3D* m_p0 = nullptr;
  LinePoint3D* m_p1 = nullptr;

  // The first or second end; reports an absent end and answers null.
  LinePoint3D* p0() const;
  LinePoint3D* p1() const;
  // The same ends, read by the geometry updates.
  LinePoint3D* first_end() const;
  LinePoint3D* second_end() const;
};

// A straight line or a cubic curve between two nodes.
struct LineBase3D : PointerLine3D {
  Point3 control1 = missing_point();  // next to m_p0
  Point3 control2 = missing_point();  // next to m_p1
  Point3 constraint1 = missing_point();
  Point3 constraint2 = missing_point();
  double length = 0.0;
  bool curve = false;    // the control points are the plug-in's own
  bool changed = false;  // set whenever the geometry is recomputed

  // length = |m_p1 - m_p0|; a straight line's control points go to the thirds
  // of the chord; the changed flag is set. Nothing when an end is missing.
  void update_geometry();
};

// The three corners of a face, in the order the plug-in gave them.
struct PointerFace3D {
  LinePoint3D* corners[3] = {nullptr, nullptr, nullptr};
};

// A triangular face with its edges and its texture fields.
struct FaceBase3D : PointerFace3D {
  // (corner 0, corner 1), (corner 0, corner 2), (corner 1, corner 2); null
  // until the edge list is built.
  PointerEdge3D* edges[3] = {nullptr, nullptr, nullptr};
  bool outside = false;  // a corner was fixed when the face was added
  LinePoint3D* texture_corner1 = nullptr;
  LinePoint3D* texture_corner2 = nullptr;
  vesk::Coordinate2D<double> image_positions[3] = {{0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}};
  double pixel_length1 = 0.0;  // corner 0 to corner 1
  double pixel_length2 = 0.0;  // corner 0 to corner 2
  int32_t page_image_index = -1;
  vesk::ImageBuffer<vesk::Coordinate3D<float>, true> texture;
  vesk::Coordinate3D<float> mean_colour{0.0f, 0.0f, 0.0f};
  uint32_t id = 0;
};

// An edge shared by up to two faces.
struct PointerEdge3D {
  LinePoint3D* ends[2] = {nullptr, nullptr};
  // The third corner of the first and of the second face that met the edge.
  LinePoint3D* wings[2] = {nullptr, nullptr};
  uint32_t index = 0;  // position in the edge list
  bool smooth = true;  // the two faces are to be coplanar
  double angle = 0.0;  // target angle of a crease, radians; 0 = folds freely

  bool interior() const { return wings[0] != nullptr && wings[1] != nullptr; }
  // Smooth, or a crease with an angle (a NaN angle counts as an angle).
  bool qualifying() const { return interior() && (smooth || !(angle == 0.0)); }
  // unit((w1 - a) x (b - a)): the first face's normal. False, with n
  // untouched, when the edge has no first wing.
  bool normal1(Point3& n) const;
};

// A pair of points: the ends or the control points of a line seen from a node.
struct Dual3DPoints {
  Point3 first;
  Point3 second;
};

inline bool FacePtrCompare::operator()(const FaceBase3D* a, const FaceBase3D* b) const { return a->id < b->id; }
inline bool EdgePtrCompare::operator()(const PointerEdge3D* a, const PointerEdge3D* b) const {
  return a->index < b->index;
}
