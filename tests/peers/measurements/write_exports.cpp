// Writes what check_exports.py hands to the peers: the empty line-match
// file, and the VRML and DXF exports of a small model with points,
// measurement points, pairs and polylines. Usage: write_exports <folder>
#include <cstdio>
#include <string>

#include "measurements/line_match_model.h"

namespace {

// Builds one empty and one filled LineMatchModel in memory and has them write the files that the
// peers read. The two small helpers make points and polylines, and main assembles the model and
// exports it. Colours are initialised before the first save and the extent is computed before the
// exports. The exit status is 2 for wrong usage and 1 at the first file that fails, in which case
// later files aren't written.
LineMatchModel::Point typed(uint32_t type, double x, double y, double z) {
  LineMatchModel::Point p;
  p.match_word = type;
  p.frame = 3;
  p.position = {x, y, z};
  return p;
}

LineMatchModel::Polyline polyline(std::initializer_list<LineMatchModel::Point> points, bool closed) {
  LineMatchModel::Polyline line;
  line.points = points;
  line.closed = closed;
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_exports <folder>\n");
    return 2;
  }
  const std::string dir = argv[1];
  LineMatchModel::MatchInfo::initialize_colors();
  if (!LineMatchModel().save(dir + "/empty.lm")) return 1;

  LineMatchModel model;
  model.points = {typed(1, 0, 0, 0), typed(5, 1, 2, 3), typed(8, -2, 1, 0)};
  model.measurement_points.resize(2);
  model.measurement_points[0].point = typed(6, 4, 4, 4);
  model.measurement_points[1].point = typed(2, -4, 0, 1);
  model.point_pairs = {{typed(1, 0, 0, 0), {1, 0, 0}}, {typed(3, 0, 1, 0), {1, 1, 0}}, {typed(2, 0, 2, 0), {1, 2, 0}}};
  // Closed lines of three, four and five points, an open one and one of a single point give the
  // exporters different cases.
  model.polylines = {
      polyline({typed(4, 0, 0, 0), typed(4, 2, 0, 0), typed(4, 0, 2, 0)}, true),
      polyline({typed(4, 0, 0, 1), typed(4, 2, 0, 1), typed(4, 2, 2, 1), typed(4, 0, 2, 1)}, true),
      polyline({typed(7, 5, 5, 5), typed(7, 6, 5, 5), typed(7, 6, 6, 5)}, false),
      polyline({typed(0, 0, 0, 0), typed(0, 1, 0, 0), typed(0, 2, 1, 0), typed(0, 1, 2, 0), typed(0, 0, 1, 0)}, true),
      polyline({typed(8, 9, 9, 9)}, false),
  };
  model.find_extent(true);
  if (!model.export_to_vrml(dir + "/model.wrl")) return 1;
  // Only T[2] departs from identity, and only the DXF export receives this transform.
  AffineTransform3D<double> transform = AffineTransform3D<double>::identity();
  transform.T[2] = 10;
  if (!model.export_to_dxf(dir + "/model.dxf", transform)) return 1;
  return 0;
}
