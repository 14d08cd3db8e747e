// The result of matching points and lines across calibrated photographs:
// one viewing camera per photograph, matched points, measurement points with
// their adjustment information, point pairs and polylines, and the model's
// normalising centre and extent. Plain values throughout: copies are deep.
// Its big-endian file, geometry operations, colours and exports are below.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "camera/affine_transform.h"
#include "measurements/color_table.h"
#include "vesk/binary_buffers.h"
#include "vesk/geometry.h"

class Runnable;
struct ImageCamera;
template <typename T>
class ReferenceVector;

class LineMatchModel {
 public:
  using Vector3 = vesk::Coordinate3D<double>;

  // The source name the model's checks are reported under, here and where
  // a model is built from cameras.
  static constexpr const char* kSourceName = "mesh/LineMatchModel";

  // A viewing camera of one photograph.
  struct Camera {
    std::string image_file;  // the camera's image, without folder
    std::string image_name;  // the photograph's name
    Vector3 position;        // camera centre
    Vector3 target;          // position plus the unit viewing direction
    Vector3 up;              // unit up direction of the image
    double field_of_view = 0;  // vertical, degrees
    double sensor_width = 0;   // millimetres along the image width
    double near_distance = 0;  // nearest model position along the view
    double far_distance = 0;   // farthest one
    uint32_t extra_value = 0;  // kept and stored, not interpreted
    bool image_updated = true;
    double k1 = 0, a1 = 0, b1 = 0;  // radial terms for pixel radii; b1 kept only
    double k2 = 0, a2 = 0, b2 = 0;
    double px = 0, py = 0;  // principal point, pixels
    uint32_t image_width = 0;
    uint32_t image_height = 0;
  };

  struct Point {
    uint32_t match_word = 0;  // low 24 bits: match type (below kMatchTypes)
    uint32_t frame = 0;       // picks the frame colour of match type 5
    uint32_t id = 0;
    Vector3 position;
  };

  // One observation of a measurement point, kept and stored unchanged.
  struct PointProjection {
    uint32_t word_a = 0, word_b = 0, word_c = 0;
  };

  struct MeasurementPoint {
    Point point;
    double information_matrix[4][4] = {};  // of (x, y, z, 1)
    std::vector<PointProjection> projections;
    bool state_flag = false;  // kept and stored, not interpreted
  };

  struct Polyline {
    std::vector<Point> points;
    bool closed = false;  // returns from its last vertex to its first
  };

  // The colours of match types and frames, shared by every model.
  struct MatchInfo {
    static constexpr unsigned N_COLORS = 9;
    // Fills color_table once per process.
    static void initialize_colors();
    static bool static_OK;
    static ColorTable frame_colors;  // 30 colours
    static std::map<unsigned, vesk::Coordinate3D<float>> color_table;
  };

  std::vector<Camera> cameras;
  std::vector<Point> points;
  std::vector<MeasurementPoint> measurement_points;
  std::vector<std::pair<Point, Vector3>> point_pairs;
  std::vector<Polyline> polylines;
  Vector3 centre;              // set by find_extent
  double extent = 0;           // set by find_extent
  double scale_factor = 1.0;   // kept by scale
  double measurement_sigma = 0;  // one image measurement's deviation
  uint32_t aux_value = 1;      // kept and stored, not interpreted
  bool aux_flag = false;       // kept and stored, not interpreted
  bool aux_state = false;      // kept, not stored

  // The line-match file (version 0xFE21). save() writes beside `path` and
  // renames into place; false when the file cannot be written. load() empties
  // the model first; false when the file cannot be read, is not a line-match
  // file or ends before its counts say (the model is then empty again).
  bool save(const std::string& path) const;
  bool load(const std::string& path);

  // Scales every position, camera distance and camera point: by s when
  // `absolute`, else from the recorded scale_factor to s.
  void scale(double s, bool absolute);
  // Adds t to every position and camera point.
  void translate(const Vector3& t);
  // Centre (mean of all positions) and extent (largest half-size of the
  // box about the centre); with camera planes also every camera's near and
  // far distances.
  void find_extent(bool set_camera_planes);
  // (p - centre) / extent; with flip, y and z negated.
  Vector3 normalize_point(const Vector3& p, bool flip) const;
  // Uncertainty of the distance between two measurement points.
  double compute_measurement_uncertainty(const MeasurementPoint& a, const MeasurementPoint& b) const;

  // The colour (0..1) of a point by its match type and frame.
  static vesk::Coordinate3D<float> match_color(const Point& point);

  // Exports; each writes beside `path` and renames into place, and answers
  // false when the file cannot be written. The text export lists cameras
  // and measurement points under `transform`, one value a line.
  bool export_to_korvuint(const std::string& path, const AffineTransform3D<double>& transform, int unused) const;
  // Points and measurement points as point sets, pairs and polylines as
  // line sets coloured by match type, in the normalised frame.
  bool export_to_vrml(const std::string& path) const;
  // Closed polylines of 3 or 4 vertices as faces of one polyface mesh.
  bool export_to_dxf(const std::string& path, const AffineTransform3D<double>& transform) const;

  // Rebuilds model.cameras, one viewing camera per calibrated photograph,
  // for the photographs reduced by 2^reduction_shift (below 16). With
  // `undistort` it also writes an undistorted, reduced copy of each
  // photograph whose copy is out of date, at prefix + its file name with
  // `suffix` before the extension; a suffix of "/" does no file work at
  // all. A copy is up to date when it is not older than the calibration
  // file, or (without `undistort`) when the radials equal those of the
  // calibration backup (calibration_path + ".bak"). A copy that would take
  // the place of any photograph of the call is refused, as are an empty
  // suffix with an empty prefix. An out-of-date copy is removed before it
  // is rewritten; one that cannot be written leaves its camera with
  // image_updated false. A photograph that the undistortion refuses (see
  // scale_and_undistort_image) keeps its old copy, image_updated false and
  // its calibrated distortion. Stops writing copies once the task is stopped;
  // returns at once when a photograph cannot be loaded. Defined in
  // undistortion/undistorted_cameras.cpp.
  static void build_cameras(Runnable& task, LineMatchModel& model, const std::string& calibration_path,
                            const ReferenceVector<ImageCamera>& cameras,
                            const std::vector<vesk::Coordinate2D<double>>& radials,
                            const std::vector<std::string>& image_names, const std::string& suffix,
                            const std::string& prefix, bool undistort, unsigned reduction_shift);
};

// Big-endian records of the line-match and measurement files (coordinates
// use the record buffers' own operators).
vesk::ReverseEndianBinaryOstreamBuffer& operator<(vesk::ReverseEndianBinaryOstreamBuffer& out,
                                                   const LineMatchModel::Point& point);
vesk::ReverseEndianBinaryOstreamBuffer& operator<(vesk::ReverseEndianBinaryOstreamBuffer& out,
                                                   const LineMatchModel::MeasurementPoint& point);
vesk::ReverseEndianBinaryOstreamBuffer& operator<(vesk::ReverseEndianBinaryOstreamBuffer& out,
                                                   const LineMatchModel::Camera& camera);

// Readers; a short read or a count the bytes left cannot hold leaves the
// buffer failed, and nothing is sized from such a count.
vesk::ReverseEndianBinaryIstreamBuffer& operator>(vesk::ReverseEndianBinaryIstreamBuffer& in,
                                                   LineMatchModel::Point& point);
vesk::ReverseEndianBinaryIstreamBuffer& operator>(vesk::ReverseEndianBinaryIstreamBuffer& in,
                                                   LineMatchModel::MeasurementPoint& point);
vesk::ReverseEndianBinaryIstreamBuffer& operator>(vesk::ReverseEndianBinaryIstreamBuffer& in,
                                                   LineMatchModel::Camera& camera);
