// The UV map behind each Ruby UVMap: the frame, kind, bounds and scale that
// give a group of host faces texture coordinates (planar, spherical or
// flattened), the texture being painted with the photograph it is painted
// from, the viewing camera and the bookkeeping of a flatten pass.
//
// Everything here is plain C++ on values; diagnostic lines go to the
// standard output, assertion lines to the standard error. A map keeps its
// state between calls: the frame, bounds and kind of the last build (a failed
// build may leave them partly written), the camera, the side and the images.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "geometry/plane_frame.h"
#include "triangulation/constrained_delaunay.h"
#include "uv_map/texture_raster.h"
#include "vesk/geometry.h"
#include "vesk/image.h"
#include "vesk/matrix.h"
#include "vesk/object_pointer.h"
#include "vesk/static_vector.h"

class KorvuUVMap {
 public:
  using Vector3 = uv_map::Vector3;
  using Vector2 = vesk::Coordinate2D<double>;
  using PointList = uv_map::PointList;

  // One face of the group as the builders see it.
  struct FacePlane {
    Vector3 center;        // a point of the face, its centre
    Vector3 normal;        // the face plane's normal; the centre search may re-sign it
    Vector3 front_normal;  // normal of the face's front side, for the side decisions
  };
  using FacePlaneList = vesk::StaticVector<FacePlane, 151>;

  struct Edge {
    Vector3 start;
    Vector3 end;
  };
  using EdgeList = std::vector<Edge>;

  // One corner of a face to paint or flatten.
  struct DrawTextureCoord {
    Vector3 position;           // the corner in model space
    Vector2 image_coord;        // place in the photograph, fractions of its size, v upwards
    Vector2 texture_coord;      // texture coordinate, fractions of the texture's size, v upwards
    bool has_texture_coord = false;
  };
  // A face: its loops, each a list of corners.
  using Face = std::vector<std::vector<DrawTextureCoord>>;

  enum MapKind : int32_t { kPlanar = 0, kSpherical = 1, kAffine = 2, kNoMap = -1 };
  enum TextureSide : uint32_t { kFront = 0, kAnySide = 1, kBack = 2, kCameraSide = 3 };

  // Below this ratio of smallest to largest spread of the normal lines the
  // faces count as parallel and the map is planar.
  static const double quality_threshold;

  KorvuUVMap() = default;
  KorvuUVMap(const KorvuUVMap&) = delete;
  KorvuUVMap& operator=(const KorvuUVMap&) = delete;

  // --- Viewing camera and side ---------------------------------------------
  bool has_viewing_camera = false;
  uint32_t texture_side = kAnySide;  // any value but 0, 2 and 3 means no preference
  Vector3 camera_eye;
  Vector3 camera_x_axis;
  Vector3 camera_y_axis;
  Vector3 camera_z_axis;  // viewing direction

  // --- The map -------------------------------------------------------------
  Vector3 plane_normal;
  Vector3 plane_centroid;
  double plane_offset = 0.0;  // d of plane_normal·p + d = 0
  double u_min = 0.0, v_min = 0.0, u_max = 0.0, v_max = 0.0;  // raw bounds, margin included
  double u_scale = 0.0, v_scale = 0.0;  // raw extent the texture's width and height cover
  Vector3 x_axis, y_axis, z_axis;
  Vector3 origin;  // projection centre (spherical) or centroid in the plane (planar)
  // u = a00·x + a01·y + t0, v = a10·x + a11·y + t1 of an unfolded group.
  double flatten_transform[6] = {0, 0, 0, 0, 0, 0};
  int32_t map_kind = kNoMap;

  // --- Images, owned here alone --------------------------------------------
  vesk::ObjectPointer<vesk::AlignedMultiPlaneRGBImage> texture;
  vesk::ObjectPointer<vesk::AlignedImage<unsigned char>> texture_mask;
  vesk::ObjectPointer<vesk::AlignedMultiPlaneRGBImage> draw_texture_image;
  double boundary_color_sum[4] = {0, 0, 0, 0};
  uint32_t boundary_pixel_count = 0;

  // --- Flatten pass --------------------------------------------------------
  uint32_t mff_z_axis_same_count = 0;
  uint32_t mff_z_axis_reverse_count = 0;
  uint32_t mff_camera_z_axis_same_count = 0;
  uint32_t mff_camera_z_axis_reverse_count = 0;
  bool is_first_map = true;
  bool first_map_reverse = false;
  bool is_first_map_reverse() const { return first_map_reverse; }

  // Adds the correspondence source -> target of a plane homography (entries
  // h1..h9) to the upper triangle of its 9x9 normal equations; the caller
  // mirrors the triangle before solving.
  static void add_homography_equations(vesk::FixedMatrix<double, 9, 9>& normal_matrix, const Vector2& target,
                                       const Vector2& source);

  // The least-squares plane of the points into plane_normal, plane_centroid
  // and plane_offset. False, changing nothing, for fewer than three points or
  // input that is not finite.
  bool fit(const PointList& points);

  // Texture coordinates of a point by map_kind; (0, 0) without a map.
  Vector2 get_uv_coord(const Vector3& point) const;

  // --- Spherical build with planar fallback ---------------------------------
  // A map suited to the group's shape: spherical about the point where the
  // face normals meet, planar when they are nearly parallel, and a fitted
  // planar map when the spherical build fails ("WARNING: SPHERICAL TRANSFORM
  // FAILED"). face_planes is the caller's working copy: normals may be
  // re-signed. False when no map could be built (fewer than three points,
  // points that all coincide, input that is not finite, width or height 0).
  bool build(const PointList& points, FacePlaneList& face_planes, const EdgeList& edges, uint32_t width,
             uint32_t height);
  bool build_spherical_map(const PointList& points, FacePlaneList& face_planes, const EdgeList& edges,
                           uint32_t width, uint32_t height);
  // The point nearest to all normal lines, refined by damped Gauss-Newton
  // steps whose damping factors come from std::rand; quality is the ratio of
  // the smallest to the largest spread of the lines.
  bool find_projection_center(FacePlaneList& face_planes, Vector3& centre, double& quality) const;
  bool initialize_projection_center(const FacePlaneList& face_planes, Vector3& centre, double& quality) const;
  // A unit vector in the plane through `point` with the unit normal.
  static bool find_plane_tangent(const Vector3& normal, const Vector3& point, Vector3& tangent);
  // Re-signs every normal when most point away from the centre.
  static void orient_face_planes(FacePlaneList& face_planes, const Vector3& centre);
  static double compute_error_normal_diff(const FacePlaneList& face_planes, const Vector3& centre);
  static double compute_error_angle_diff(const FacePlaneList& face_planes, const Vector3& centre);
  // One damped step of the centre, kept only when the error does not grow by
  // more than 0.1 %; false when no damping gave such a step.
  bool update(const FacePlaneList& face_planes, double& damping, Vector3& centre, double& error) const;
  static bool update_internal_normal_diff(const FacePlaneList& face_planes, double damping, Vector3& centre,
                                          double& error);
  static bool update_internal_angle_diff(const FacePlaneList& face_planes, double damping, Vector3& centre,
                                         double& error);
  bool set_projection_frame(const PointList& points, const FacePlaneList& face_planes, const Vector3& centre,
                            uint32_t width, uint32_t height, double quality);
  void set_z_axis_using_plane_centers(const PointList& points, const FacePlaneList& face_planes,
                                      const Vector3& centre, double quality);
  void set_z_axis_using_plane_normals(const PointList& points, const FacePlaneList& face_planes,
                                      const Vector3& centre, double quality);
  bool set_bound_and_scale_spherical(const PointList& points, uint32_t width, uint32_t height);

  // --- Manhattan alignment --------------------------------------------------
  // Turns x_axis and y_axis about z_axis so that x follows the dominant edge
  // direction, when more than 30 % of the edges share a one-degree bin.
  // Always leaves the bounds 0 and the scales 1.
  void set_manhattan_frame(const EdgeList& edges, bool weighted);

  // --- Planar maps ----------------------------------------------------------
  // A planar map across `normal` (made unit; a zero normal is refused) whose
  // in-plane axes follow the spread of frame_points (at least three) and
  // whose origin and bounds come from the points.
  bool build_planar(const PointList& points, const FacePlaneList& face_planes, const EdgeList& edges,
                    uint32_t width, uint32_t height, const Vector3& normal, const PointList& frame_points);
  bool build_planar_map2(const PointList& points, const FacePlaneList& face_planes, const EdgeList& edges,
                         uint32_t width, uint32_t height, const Vector3& normal, const PointList& frame_points);
  // A planar map across the points' fitted plane.
  bool build_planar_map(const PointList& points, const FacePlaneList& face_planes, const EdgeList& edges,
                        uint32_t width, uint32_t height);
  // Frame of the map's plane: origin, principal axes of the frame points,
  // Manhattan alignment and orientation.
  bool set_axes(const PointList& points, const PointList& frame_points, const FacePlaneList& face_planes,
                const EdgeList& edges);
  bool set_bound_and_scale_planar(const PointList& points, uint32_t width, uint32_t height);

  // --- Orientation ----------------------------------------------------------
  // Mirrors the frame for the chosen texture side and turns it so that v
  // points up in the viewing camera; aspect_xy is the points' extent along x
  // over their extent along y.
  void orient_plane_frame(const FacePlaneList& face_planes, double aspect_xy);

  // --- Flattening -----------------------------------------------------------
  void begin_map_face_flatten();
  // Prints the four side counters of the pass.
  void end_map_face_flatten() const;
  // Unfolds one face from its first edge with known texture coordinates:
  // every corner without a texture coordinate gets one. False, counters
  // untouched, when no such edge or no third direction exists, or for input
  // that is not finite.
  bool map_face_flatten(Face& face, const Vector3& normal, const Vector3& view);
  // Fits the affine flatten transform carrying the unfolded points into the
  // texture square; map_kind becomes affine once there are three flat points
  // and a texture size. False for fewer than three points, coincident
  // points, a zero width or height, or input that is not finite.
  bool build_flatten_transform(const PointList& world, PointList flat, const EdgeList& edges, uint32_t width,
                               uint32_t height);

  // --- Texture and drawing primitives ----------------------------------------
  // Texture sides above this are refused: the painter addresses rows and
  // columns as signed 16-bit values.
  static const uint32_t max_texture_side = 32767;

  // Asked between rows by the passes over a whole texture, which at the
  // largest sides take seconds; answering false stops the pass there. An
  // empty check lets every pass run to its end.
  using RowCheck = std::function<bool()>;

  // (Re)creates texture and mask at width x height, cleared: opaque black,
  // nothing painted. False for a side of 0 or above max_texture_side, or
  // when the pixels cannot be allocated (what existed before is then gone),
  // or when the check stopped the clearing (no texture is then left).
  bool create_texture(uint32_t width, uint32_t height, const RowCheck& keep_going = RowCheck());
  // Opaque black, every mask level 0, the boundary statistics cleared; false
  // when the check stopped it part way.
  bool clear_texture(const RowCheck& keep_going = RowCheck());
  // Deletes texture and mask.
  void release_texture();
  // The drawing operations below do nothing without a texture.
  // Black and white squares of `size` texels, black at the top left; a size
  // of 0 draws nothing. Rows the check stopped before keep what they held.
  void draw_checkerboard(uint32_t size, const RowCheck& keep_going = RowCheck());
  // Dashes with a tick every few rows and columns, so a texture shows which
  // way is up; which texels they may cover is chosen by the flags.
  void draw_orientation_markers(const vesk::RGBColor8bit& color, bool all_texels, bool unpainted_only);
  // Unpainted texels take the mean colour of the boundaries drawn so far.
  // Stopped by the check, it leaves the remaining rows and draws no markers.
  void draw_background(bool markers_over_materials, bool draw_markers, const RowCheck& keep_going = RowCheck());
  // A white line one texel wide between two texture coordinates, level 4.
  void draw_line_map(const Vector2& from, const Vector2& to);

  // --- Painting from the photograph -------------------------------------------
  // Transforms carry a corner's texture_coord to its image_coord.
  using HomographyEx = uv_map::HomographyEx;

  // Paints a face (level 5) from draw_texture_image through one transform:
  // a homography when a fourth corner (or the centre) is off the lines of a
  // reference triangle, else an affine map. `centre` brings a point of the
  // face with its image coordinate and takes back the fourth point used.
  // False, painting nothing, without texture or photograph or when the
  // face cannot be triangulated.
  bool draw_texture_face(const Face& face, DrawTextureCoord& centre, double weight);
  // Paints the face's outline as five-texel-wide lines (level 2), adding
  // them to the boundary statistics. False, painting nothing, without
  // texture or photograph, or without three distinct non-collinear texture
  // coordinates in loop 0.
  bool draw_texture_boundary(const Face& face, DrawTextureCoord& centre, double weight);
  void draw_texture_line(const Vector2& from, const Vector2& to, double weight, const HomographyEx& transform);
  // The face in texel space, loop 0 its boundary and the further loops
  // holes; each vertex carries its corner.
  bool triangulate_face(const Face& face, ConstrainedDelaunay& triangulator) const;

  static bool build_transform_linear(const DrawTextureCoord& c1, const DrawTextureCoord& c2,
                                     const DrawTextureCoord& c3, HomographyEx& transform);
  // False, transform untouched, when the correspondences leave the
  // homography ill determined.
  static bool build_transform_homogeneous(const DrawTextureCoord& c1, const DrawTextureCoord& c2,
                                          const DrawTextureCoord& c3, DrawTextureCoord c4, HomographyEx& transform);
  static bool build_transform(const DrawTextureCoord& c1, const DrawTextureCoord& c2, const DrawTextureCoord& c3,
                              const DrawTextureCoord& c4, bool affine_only, HomographyEx& transform);
  // Least squares over every corner of every loop.
  static bool build_transform_ex_linear(const Face& face, HomographyEx& transform);
  static bool build_transform_ex_homogeneous(const Face& face, HomographyEx& transform);
  static bool build_transform_ex(const Face& face, bool affine_only, HomographyEx& transform);
  // A corner off the lines of the triangle's three edges (the given one
  // first when try_given), copied into `fourth`.
  static bool select_4th_point(const Face& face, const DrawTextureCoord& c1, const DrawTextureCoord& c2,
                               const DrawTextureCoord& c3, bool try_given, DrawTextureCoord& fourth);
  // The texture coordinate of target from its position within the triangle.
  static void get_center_coordinate_target(const DrawTextureCoord& c1, const DrawTextureCoord& c2,
                                           const DrawTextureCoord& c3, DrawTextureCoord& target);

  // --- Material painting --------------------------------------------------------
  // The face's interior in one colour (level 3). False, painting nothing,
  // without a texture or when the face cannot be triangulated.
  bool draw_material_face(const Face& face, const vesk::RGBColor8bit& color);
  // The face's outline in one colour (level 1), feeding the boundary
  // statistics. False without a texture, a loop or three corners in loop 0.
  bool draw_material_boundary(const Face& face, const vesk::RGBColor8bit& color);
  void draw_material_line(const Vector2& from, const Vector2& to, const vesk::RGBColor8bit& color);

  // --- Classification and map quality ---------------------------------------
  enum FaceClass : int { kUnusable = 1, kAffineFace = 2, kNotAffine = 4 };
  // Whether the face's texture coordinates are an affine image of its planar
  // geometry within 10 texels; overwrites each corner's image_coord with its
  // plane coordinates. Faces it cannot judge (too few corners, no plane, no
  // texture to measure texels in) are unusable.
  int classify_face(Face& face) const;

  // --- Map quality (no map state) -------------------------------------------
  // The smaller principal spread, in texels squared, of the texture
  // coordinates (x = u, y = v) at the odd positions of `points`; 0 for fewer
  // than three of them.
  static double get_map_quality_ex(const std::vector<Vector3>& points, uint32_t width, uint32_t height);

  // --- Selection (no map state) ---------------------------------------------
  // Up to four corners of a polygon that span it well, ascending.
  static void select_best_vertices(const std::vector<Vector3>& points, std::vector<uint32_t>& indices);
  // The extremes of the longest axis and the point farthest from their line,
  // ascending (an index may repeat for collinear points).
  static void select_convex_hull_vertices(const std::vector<Vector3>& points, std::vector<uint32_t>& indices);

 private:
  // Texture and mask exist with pixels and the same size.
  bool has_texture() const;
  bool has_draw_texture_image() const;
  // Raster positions (W·u, H·v) of three corners; needs the texture.
  std::array<Vector2, 3> raster_triangle(const DrawTextureCoord& a, const DrawTextureCoord& b,
                                         const DrawTextureCoord& c) const;
  // Fits the bounds and scales to the texture from the raw coordinate ranges
  // (margin 5 % of the shorter range, one texel square in raw units).
  bool apply_bounds_rule(double raw_u_min, double raw_u_max, double raw_v_min, double raw_v_max, uint32_t width,
                         uint32_t height);
  // Raw azimuthal coordinates of a point about origin and z_axis.
  Vector2 raw_spherical_coord(const Vector3& point) const;
};
