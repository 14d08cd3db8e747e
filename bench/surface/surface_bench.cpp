// Times the surface builder. create_mesh's build runs on closed boundaries of
// 20, 30 and 38 points with normals; its triangulator share is the time of
// the same number of triangulations (one build_mesh and 100 rebuilds) over
// the built surface, divided by the build's time. The face behind
// triangulate_plane is a 150-point star, compared with CGAL's constrained
// Delaunay triangulation of the same polygon (plus keeping the triangles
// inside it). Times are the thread's CPU time, the best of runs after a
// warm-up run; --short takes fewer runs (CTest).
#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_timing.h"
#include "surface/mesh_builder.h"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using CDT = CGAL::Constrained_Delaunay_triangulation_2<K, CGAL::Default, CGAL::Exact_predicates_tag>;
using P = MeshBuilder::Point;

const double kPi = std::acos(-1.0);

// A wavy closed rim of n points with outward-tilted kind-3 edge normals.
void load_rim(MeshBuilder& b, uint32_t n) {
  b.clear_data();
  for (uint32_t i = 0; i < n; ++i) {
    const double a = 2 * kPi * i / n;
    MeshBuilder::VertexInfo v;
    v.position = P(5 * std::cos(a), 5 * std::sin(a), 0.8 * std::sin(2 * a));
    v.normal = P(0.4 * std::cos(a), 0.4 * std::sin(a), 1) / std::sqrt(1.16);
    v.normal_kind = 3;
    v.edge_step = i + 1 < n ? 1 : -int32_t(n - 1);
    v.flags = MeshBuilder::FIXED | MeshBuilder::ON_LOOP | MeshBuilder::HAS_NORMAL;
    b.outer_loop.push_back(v);
  }
}

// A star of n points in z = 0 whose radius alternates, so the face is not convex.
std::vector<P> star(uint32_t n) {
  std::vector<P> points;
  for (uint32_t i = 0; i < n; ++i) {
    const double a = 2 * kPi * i / n;
    const double r = i % 2 ? 6.0 : 10.0;
    points.push_back(P(r * std::cos(a), r * std::sin(a), 0));
  }
  return points;
}

bool inside(const std::vector<P>& ring, double x, double y) {
  bool odd = false;
  for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    const P& p = ring[i];
    const P& q = ring[j];
    if ((p.y > y) != (q.y > y) && x < (q.x - p.x) * (y - p.y) / (q.y - p.y) + p.x) odd = !odd;
  }
  return odd;
}

size_t cgal_face(const std::vector<P>& ring) {
  CDT cdt;
  std::vector<CDT::Vertex_handle> v;
  for (const P& p : ring) v.push_back(cdt.insert(K::Point_2(p.x, p.y)));
  for (size_t i = 0; i < v.size(); ++i) cdt.insert_constraint(v[i], v[(i + 1) % v.size()]);
  size_t kept = 0;
  for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
    const K::Point_2 a = f->vertex(0)->point(), b = f->vertex(1)->point(), c = f->vertex(2)->point();
    kept += inside(ring, (a.x() + b.x() + c.x()) / 3, (a.y() + b.y() + c.y()) / 3);
  }
  return kept;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  const int repeats = quick ? 3 : 10;

  std::printf("create_mesh build\n%-10s %9s %10s %10s %12s\n", "boundary", "vertices", "triangles", "ms/call",
              "triangulator");
  for (uint32_t n : {20u, 30u, 38u}) {
    MeshBuilder b;
    bool ok = true;
    auto build = [&] {
      load_rim(b, n);
      std::srand(1);
      ok = b.build({}, 1.0, P(), P()) && ok;
    };
    // Runs after a build, on the built surface.
    auto triangulate = [&] {
      MeshBuilder t = b;
      t.build_mesh(false, false, nullptr);
      for (int i = 0; i < 100; ++i) t.rebuild_mesh();
    };
    const std::vector<double> times = bench::best_in_turns(repeats, {build, triangulate});
    if (!ok) {
      std::printf("%-10u build failed\n", n);
      return 1;
    }
    std::printf("%-10u %9u %10zu %10.2f %11.0f%%\n", n, b.mesh.vertices.size(), b.mesh.triangles.size(),
                times[0] * 1e3, 100 * times[1] / times[0]);
  }

  const std::vector<P> face = star(150);
  MeshBuilder b;
  size_t ours_count = 0, cgal_count = 0;
  const int face_repeats = quick ? 20 : 200;
  auto ours_face = [&] {
    b.clear_data();
    for (const P& p : face) b.add_outer_loop_vertex(p);
    b.build_face(P(0, 0, 1), false, true);
    ours_count = b.mesh.triangles.size();
  };
  const std::vector<double> face_times =
      bench::best_in_turns(face_repeats, {ours_face, [&] { cgal_count = cgal_face(face); }});
  const double ours = face_times[0], cgal = face_times[1];
  std::printf("\ntriangulate_plane of a 150-point face\n%9s %10s %10s %10s %8s\n", "triangles", "cgal_tris", "ours_ms",
              "cgal_ms", "ratio");
  std::printf("%9zu %10zu %10.3f %10.3f %8.2f\n", ours_count, cgal_count, ours * 1e3, cgal * 1e3, ours / cgal);
  return 0;
}
