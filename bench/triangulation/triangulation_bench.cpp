// Tessellates star polygons with holes of about 150, 1,500 and 5,000
// vertices with our ConstrainedDelaunay and with CGAL's constrained Delaunay
// triangulation (plus the centroid marking of the domain), and prints the
// thread CPU time of each, the best of runs taken in turns after a warm-up
// run, and their ratio. --short takes fewer runs (CTest).
#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <list>
#include <vector>

#include "bench_timing.h"
#include "random_polygons.h"
#include "triangulation/constrained_delaunay.h"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using CDT = CGAL::Constrained_Delaunay_triangulation_2<K, CGAL::Default, CGAL::Exact_predicates_tag>;
using korvu_peer::Point;
using korvu_peer::PolygonCase;

// The nominal vertex count is outer + holes * hole_count, so the last entry of sizes gives 3400 +
// 40 * 40 = 5000.
struct Size {
  const char* name;
  int outer, holes, hole_count;
};

// Copying the rings into the tessellator's own types happens inside the timed call, just as
// run_cgal's point insertion does.
std::size_t run_ours(const PolygonCase& c) {
  ConstrainedDelaunay::Polygon boundary;
  for (const Point& p : c.outer) boundary.push_back({p.x, p.y});
  std::list<ConstrainedDelaunay::Polygon> holes;
  for (const auto& h : c.holes) {
    holes.emplace_back();
    for (const Point& p : h) holes.back().push_back({p.x, p.y});
  }
  ConstrainedDelaunay cd;
  cd.tessellate(boundary, holes, {}, {}, 100, true, 1.0);
  return cd.triangles.size();
}

std::size_t run_cgal(const PolygonCase& c) {
  CDT cdt;
  // Inserts a ring's points first and keeps their handles, so the constraints can join existing
  // vertices. The modulo closes the ring: with 100 points the last edge runs from v[99] to v[0].
  auto add_ring = [&cdt](const std::vector<Point>& ring) {
    std::vector<CDT::Vertex_handle> v;
    for (const Point& p : ring) v.push_back(cdt.insert(K::Point_2(p.x, p.y)));
    for (std::size_t i = 0; i < v.size(); ++i) cdt.insert_constraint(v[i], v[(i + 1) % v.size()]);
  };
  add_ring(c.outer);
  for (const auto& h : c.holes) add_ring(h);
  std::size_t kept = 0;
  // CGAL triangulates the whole convex hull, holes and outer notches included. Constrained edges
  // keep a triangle from straddling the boundary, so testing its centroid settles the whole
  // triangle.
  for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
    const K::Point_2 a = f->vertex(0)->point(), b = f->vertex(1)->point(), d = f->vertex(2)->point();
    const double cx = (a.x() + b.x() + d.x()) / 3, cy = (a.y() + b.y() + d.y()) / 3;
    kept += korvu_peer::inside_domain(c, cx, cy);
  }
  return kept;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  const Size sizes[] = {{"150", 100, 5, 10}, {"1500", 1000, 25, 20}, {"5000", 3400, 40, 40}};
  std::printf("%-8s %9s %10s %12s %12s %8s\n", "vertices", "triangles", "cgal_tris", "ours_ms", "cgal_ms", "ratio");
  double ours_times[3] = {0, 0, 0}, cgal_times[3] = {0, 0, 0};
  int row = 0;
  for (const Size& s : sizes) {
    const PolygonCase c = korvu_peer::make_polygon_case(42, s.outer, s.holes, s.hole_count, 0, 0);
    std::size_t vertices = c.outer.size();
    for (const auto& h : c.holes) vertices += h.size();
    const int repeats = vertices < 1000 ? (quick ? 20 : 50) : (quick ? 2 : 5);
    std::size_t ours_count = 0, cgal_count = 0;
    // Results come back in the order of the list, ours first. Each run overwrites its count, so
    // the printed counts are those of the last run.
    const std::vector<double> best = bench::best_in_turns(
        repeats, {[&] { ours_count = run_ours(c); }, [&] { cgal_count = run_cgal(c); }});
    const double ours = best[0], cgal = best[1];
    std::printf("%-8zu %9zu %10zu %12.3f %12.3f %8.2f\n", vertices, ours_count, cgal_count, ours * 1e3, cgal * 1e3,
                ours / cgal);
    // Both arrays hold three rows, one per entry of sizes; a further entry needs longer arrays.
    ours_times[row] = ours;
    cgal_times[row] = cgal;
    ++row;
  }
  // Rows 1 and 2 are the 1500 and 5000 cases. Vertices grow 3.33 times between them, so linear
  // time would give about 3.3 and quadratic time about 11.
  std::printf("growth time(5000) / time(1500): ours %.2f, CGAL %.2f\n", ours_times[2] / ours_times[1],
              cgal_times[2] / cgal_times[1]);
  return 0;
}
