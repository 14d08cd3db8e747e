// The per-node results of a matching pass: the best match offered for every
// node of the matched faces, and the passes that move the nodes whose match
// is good enough and place the others on the planes of their neighbours.
#pragma once

#include <cstdint>
#include <deque>
#include <map>

#include "camera/camera_model.h"
#include "matching/face_matching.h"
#include "optimiser/curve_network.h"
#include "surface/indexed_triangle_set.h"
#include "vesk/geometry.h"

struct FaceMatchInfo {
  // Triangulated position of the best match; before any match the node's
  // position when it entered the map.
  vesk::Coordinate3D<double> point;
  FaceMatching::MatchQuality quality;
};

class FaceMatchInfoMap {
 public:
  // A vertex of the match mesh: one node of the matched faces.
  struct VertexWrapper {
    LinePoint3D* node = nullptr;  // not owned
    vesk::Coordinate3D<double> position;
    FaceMatching::MatchQuality quality;  // its plane is the vertex's working plane
    bool matched = false;                // the position is fixed by an accepted match
  };
  typedef MeshModel::IndexedTriangleSet<VertexWrapper> MatchMesh;

  std::map<LinePoint3D*, FaceMatchInfo> matches;
  std::deque<PointerFace3D> faces;
  std::deque<int32_t> face_triangles;  // per face its triangle in the match mesh, -1 for none

  // Offers a node's match: kept when its distance is strictly smaller than
  // the node's best so far, with the node triangulated from its left
  // projection and `right_position`.
  void insert_vertex(const BACameraModel& left_camera, const BACameraModel& right_camera,
                     const vesk::Coordinate2D<double>& right_position, const FaceMatching::MatchQuality& quality,
                     LinePoint3D* node);

  // Moves the nodes with accepted matches, removes implausible ones and
  // places the others; every node's image point becomes its projection by
  // `right_camera`. Nothing moves when no match is accepted. The mesh holds
  // at most 150 nodes: a face with a node past them takes no part.
  void update_vertices(const BACameraModel& right_camera);

  // Clears `matched` of vertices between two bent edges (normals more than
  // 70 degrees apart, or a border) and, with `use_plane`, of vertices more
  // than 5 times the mean distance from `plane`; true when any was cleared.
  static bool detect_bad_matches(MatchMesh& mesh, const FaceMatching::Plane& plane, bool use_plane);
  // Spreads planes from the matched vertices to the others and relaxes them
  // (3000 iterations).
  static void smooth_mesh_map_to_planes(MatchMesh& mesh);
  // Moves the unmatched vertices along their node's normal onto the given
  // plane, or onto the average plane of the matched vertices; that plane.
  static FaceMatching::Plane smooth_mesh_map_to_average_plane(MatchMesh& mesh, const FaceMatching::Plane& plane,
                                                              bool given_plane);
  // Moves every unmatched vertex along its node's normal towards the mean
  // of its neighbours (100 iterations); a node without a normal stays.
  static void smooth_mesh_constrained_laplacian(MatchMesh& mesh);
  // |cos| of the angle between the normals of an edge's first two
  // triangles; 1 for an edge with fewer than two.
  static double get_cos_edge_angle(const MatchMesh& mesh, const MeshModel::EdgeInfo& edge);
};
