// The model's geometry operations and the match-type colours.
#include "measurements/line_match_model.h"

#include <cfloat>
#include <cmath>

#include "vesk/assert.h"

using vesk::Coordinate3D;

// The geometry operations reach the model's positions through one walk, for_each_position, so
// scaling, moving and measuring cover the same set. find_extent leaves the centre and extent that
// normalize_point uses; scale and translate don't update them, so find_extent has to run again
// after either. Match colours sit in static tables shared by all models: initialize_colors fills
// color_table and match_color reads it. compute_measurement_uncertainty needs only its two points
// and measurement_sigma.
bool LineMatchModel::MatchInfo::static_OK = false;
ColorTable LineMatchModel::MatchInfo::frame_colors(30);
std::map<unsigned, Coordinate3D<float>> LineMatchModel::MatchInfo::color_table;

void LineMatchModel::MatchInfo::initialize_colors() {
  if (static_OK) return;
  static_OK = true;
  const float colours[N_COLORS][3] = {{0, 0, 0}, {1, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 1, 1},
                                      {0, 0, 1}, {0, 1, 1}, {1, 1, 0}, {1, 0, 0}};
  for (unsigned type = 0; type < N_COLORS; ++type)
    color_table[type] = Coordinate3D<float>(colours[type][0], colours[type][1], colours[type][2]);
}

Coordinate3D<float> LineMatchModel::match_color(const Point& point) {
  // The top 8 bits are dropped, so a word of 0x01000005 is still type 5.
  const unsigned mtype = point.match_word & 0xFFFFFF;
  ASSERT_AT(mtype < MatchInfo::N_COLORS, kSourceName, 60, "mtype < N_COLORS");
  if (mtype == 5) {
    // Frames beyond the palette wrap round: with 30 colours, frame 31 takes colour 1. The palette
    // must not be empty.
    const auto& c = MatchInfo::frame_colors.colors[point.frame % MatchInfo::frame_colors.colors.size()];
    return Coordinate3D<float>(float(c.r / 255.0), float(c.g / 255.0), float(c.b / 255.0));
  }
  return MatchInfo::color_table[mtype];  // an unknown type is added as black
}

namespace {

// Every position of the model, in the order the operations visit them.
template <typename Model, typename Visit>
void for_each_position(Model& model, Visit visit) {
  // The visitor gets a reference, so it can change the position in place. A position stored in
  // several lists is visited once for each, and so weighs more in find_extent's mean.
  for (auto& p : model.points) visit(p.position);
  for (auto& m : model.measurement_points) visit(m.point.position);
  for (auto& pair : model.point_pairs) {
    visit(pair.first.position);
    visit(pair.second);
  }
  for (auto& line : model.polylines)
    for (auto& p : line.points) visit(p.position);
}

}  // namespace

void LineMatchModel::scale(double s, bool absolute) {
  // Going from a recorded 2 to s = 3 multiplies by 1.5 and records 3. An absolute scale by 2
  // doubles everything and records 1, making the result the new base size.
  const double factor = absolute ? s : s / scale_factor;
  if (factor == 1.0) return;
  scale_factor = absolute ? 1.0 : s;
  for_each_position(*this, [&](Vector3& p) { p *= factor; });
  for (Camera& c : cameras) {
    c.position *= factor;
    c.target *= factor;
    c.near_distance *= factor;
    c.far_distance *= factor;
  }
}

void LineMatchModel::translate(const Vector3& t) {
  for_each_position(*this, [&](Vector3& p) { p += t; });
  for (Camera& c : cameras) {
    c.position += t;
    c.target += t;
  }
}

void LineMatchModel::find_extent(bool set_camera_planes) {
  extent = 0;
  centre = Vector3(0, 0, 0);
  ASSERT_IN(set_camera_planes, kSourceName);
  std::vector<Vector3> directions;
  if (set_camera_planes) {
    for (Camera& c : cameras) {
      c.near_distance = DBL_MAX;
      c.far_distance = -DBL_MAX;
      Vector3 d = c.target - c.position;
      const double length = std::sqrt(d * d);
      // scale stretches the vector from position to target, so it is brought back to unit length
      // for the depths below to be true distances. A zero vector is left alone and gives depth 0
      // everywhere.
      if (length != 0) d /= length;
      directions.push_back(d);
    }
  }
  Vector3 low(DBL_MAX, DBL_MAX, DBL_MAX), high(-DBL_MAX, -DBL_MAX, -DBL_MAX);
  Vector3 sum(0, 0, 0);
  std::size_t count = 0;
  for_each_position(*this, [&](const Vector3& p) {
    if (set_camera_planes) {
      for (std::size_t i = 0; i < cameras.size(); ++i) {
        Camera& c = cameras[i];
        // The sign is dropped, so a position behind the camera counts by its distance: depths of
        // -2 and 5 give near 2 and far 5.
        const double depth = std::fabs((p - c.position) * directions[i]);
        if (c.near_distance > depth) c.near_distance = depth;
        if (depth > c.far_distance) c.far_distance = depth;
      }
    }
    sum += p;
    low = Vector3(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
    high = Vector3(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
    ++count;
  });
  if (count == 0) return;
  centre = sum / double(count);
  // The centre is the mean, not the middle of the box, so the farther side decides: x values 0, 0
  // and 9 have centre 3 and half size 6. This keeps normalised coordinates within -1 to 1.
  const double half_x = std::max(std::fabs(high.x - centre.x), std::fabs(low.x - centre.x));
  const double half_y = std::max(std::fabs(high.y - centre.y), std::fabs(low.y - centre.y));
  const double half_z = std::max(std::fabs(high.z - centre.z), std::fabs(low.z - centre.z));
  extent = std::max(half_x, std::max(half_y, half_z));
}

LineMatchModel::Vector3 LineMatchModel::normalize_point(const Vector3& p, bool flip) const {
  // extent must not be zero here; callers that may hold such a model have to substitute a value
  // first.
  Vector3 q = (p - centre) / extent;
  if (flip) {
    q.y = -q.y;
    q.z = -q.z;
  }
  return q;
}

double LineMatchModel::compute_measurement_uncertainty(const MeasurementPoint& a, const MeasurementPoint& b) const {
  // Reported on every call: the estimate has never been validated.
  ASSERT_IN(false, kSourceName);
  auto homogeneous = [](const Vector3& p, double X[4]) {
    // Scales (x, y, z, 1) to unit length: (2, 2, 0) has h = 3 and becomes (2/3, 2/3, 0, 1/3).
    // Dividing by the last element gives the point back.
    const double h = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z + 1);
    X[0] = p.x / h;
    X[1] = p.y / h;
    X[2] = p.z / h;
    X[3] = 1 / h;
  };
  double Xa[4], Xb[4], D[4];
  homogeneous(a.point.position, Xa);
  homogeneous(b.point.position, Xb);
  double norm = 0;
  for (int i = 0; i < 4; ++i) {
    D[i] = Xa[i] - Xb[i];
    norm += D[i] * D[i];
  }
  norm = std::sqrt(norm);
  if (norm > 0)
    for (double& d : D) d /= norm;
  auto displacement = [&](const MeasurementPoint& m, const double X[4]) {
    double q = 0;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) q += D[i] * m.information_matrix[i][j] * D[j];
    // A point seen in no photograph adds nothing (rather than 0/0).
    const double s = m.projections.empty()
                         ? 0.0
                         : std::sqrt(measurement_sigma * measurement_sigma * double(m.projections.size()) / q);
    double Y[4];
    for (int i = 0; i < 4; ++i) Y[i] = X[i] + s * D[i];
    const double dx = X[0] / X[3] - Y[0] / Y[3], dy = X[1] / X[3] - Y[1] / Y[3], dz = X[2] / X[3] - Y[2] / Y[3];
    return dx * dx + dy * dy + dz * dz;
  };
  const double da = displacement(a, Xa);
  const double db = displacement(b, Xb);
  // Both terms are already squared, so shifts of 3 and 4 combine to 5.
  return std::sqrt(db + da);
}
