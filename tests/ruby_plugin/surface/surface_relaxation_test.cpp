#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "surface/mesh_builder.h"

namespace {

using P = MeshBuilder::Point;

// Loop 0..3 of a square in z = 0 (fixed, normals (0,0,1)) around one free
// centre vertex 4, which starts at the given position.
MeshBuilder fan(const P& centre_position, int32_t centre_kind = 0) {
  MeshBuilder b;
  for (const P& p : {P(0, 0, 0), P(2, 0, 0), P(2, 2, 0), P(0, 2, 0)}) {
    MeshBuilder::VertexInfo v;
    v.position = p;
    v.flags = MeshBuilder::FIXED | MeshBuilder::ON_LOOP;
    v.normal = P(0, 0, 1);
    v.normal_kind = 1;
    b.mesh.vertices.push_back(v);
  }
  MeshBuilder::VertexInfo centre;
  centre.position = centre_position;
  centre.normal_kind = centre_kind;
  b.mesh.vertices.push_back(centre);
  b.mesh.triangles = {MeshModel::TriangleIndices(0, 1, 4), MeshModel::TriangleIndices(1, 2, 4),
                      MeshModel::TriangleIndices(2, 3, 4), MeshModel::TriangleIndices(3, 0, 4)};
  b.mesh.build_vertex_neighbours();
  b.mesh.build_triangle_neighbours();
  b.plane.normal = P(0, 0, 1);
  b.plane.offset = 0;
  return b;
}

TEST(SurfaceRelaxation, LaplacianInPlaneKeepsHeightWithoutItDropsToNeighbours) {
  MeshBuilder b = fan(P(0.3, 1.7, 2.0));
  b.laplacian_smoothing(1, true);
  EXPECT_EQ(b.mesh.vertices[4].position, P(1, 1, 2));
  b = fan(P(0.3, 1.7, 2.0));
  b.laplacian_smoothing(1, false);
  EXPECT_EQ(b.mesh.vertices[4].position, P(1, 1, 0));
  // Fixed vertices never move.
  EXPECT_EQ(b.mesh.vertices[2].position, P(2, 2, 0));
  b = fan(P(0.3, 1.7, 2.0));
  b.laplacian_smoothing(0, true);
  EXPECT_EQ(b.mesh.vertices[4].position, P(0.3, 1.7, 2.0));
}

TEST(SurfaceRelaxation, TangentPlaneDiffusionOntoFlatNeighbours) {
  MeshBuilder b = fan(P(0.5, 0.5, 3.0));
  b.diffuse_using_plane_normal(1);
  const P p = b.mesh.vertices[4].position;
  EXPECT_NEAR(p.z, 0.0, 1e-15);
  // 0.55 of the feet (x = 0.5) and 0.45 of the neighbours' mean (x = 1).
  EXPECT_NEAR(p.x, 0.55 * 0.5 + 0.45 * 1.0, 1e-15);
}

TEST(SurfaceRelaxation, NeighbourWithoutNormalContributesItsPosition) {
  MeshBuilder b = fan(P(0.5, 0.5, 3.0));
  for (uint32_t i = 0; i < 4; ++i) {
    b.mesh.vertices[i].normal_kind = 0;
    b.mesh.vertices[i].position.z = 1.0;
  }
  b.diffuse_using_plane_normal(1);
  EXPECT_EQ(b.mesh.vertices[4].position, P(1, 1, 1));
}

TEST(SurfaceRelaxation, NormalDiffusionNormalisesLoopAndKeepsZeroSumsFinite) {
  MeshBuilder b = fan(P(1, 1, 0), 1);
  b.mesh.vertices[0].normal = P(0, 0, 3);
  b.mesh.vertices[4].normal = P(0, 1, 0);
  b.diffuse_normals_average(1);
  EXPECT_EQ(b.mesh.vertices[0].normal, P(0, 0, 1));
  EXPECT_EQ(b.mesh.vertices[4].normal, P(0, 0, 1));
  // Opposite neighbour normals sum to zero: the vertex keeps its normal.
  b = fan(P(1, 1, 0), 1);
  b.mesh.vertices[4].normal = P(1, 0, 0);
  b.mesh.vertices[0].normal = b.mesh.vertices[1].normal = P(0, 0, 1);
  b.mesh.vertices[2].normal = b.mesh.vertices[3].normal = P(0, 0, -1);
  b.diffuse_normals_average(3);
  EXPECT_EQ(b.mesh.vertices[4].normal, P(1, 0, 0));
}

TEST(SurfaceRelaxation, EdgeEnergies) {
  MeshBuilder b = fan(P(1, 1, 0));
  // Edge normal of kind 3 on 0 -> 1.
  b.mesh.vertices[0].flags |= MeshBuilder::HAS_NORMAL;
  b.mesh.vertices[0].normal_kind = 3;
  b.mesh.vertices[0].edge_step = 1;
  b.build_edge_index();
  ASSERT_EQ(b.vertex_edges.size(), 5u);
  // The centre sees its four spokes and the four sides.
  EXPECT_EQ(b.vertex_edges[4].size(), 8u);
  for (const MeshModel::EdgeInfo& e : b.vertex_edges[4]) {
    const double energy = b.get_energy(e);
    if (e.first == 0 && e.second == 1) {
      EXPECT_EQ(energy, 0.0);  // triangle normal opposite the edge normal
    } else if (e.second == 4) {
      EXPECT_EQ(e.triangles.size(), 2u);
      EXPECT_EQ(energy, 0.0);  // coplanar, consistently wound
    } else {
      EXPECT_EQ(energy, -1.0);  // boundary edge without a kind-3 normal
    }
  }
  // Lifting the centre bends every spoke.
  b.mesh.vertices[4].position.z = 1;
  EXPECT_GT(b.get_energy(MeshModel::EdgeInfo(*b.vertex_edges[4].find(MeshModel::EdgeInfo(1, 4)))), 0.0);
}

TEST(SurfaceRelaxation, BendingSearchFlattensAndStopsWithoutGridStep) {
  MeshBuilder b = fan(P(1, 1, 0.05));
  b.build_edge_index();
  b.grid_step = 0;
  b.diffuse_minimum_edge_bending(10);
  EXPECT_EQ(b.mesh.vertices[4].position, P(1, 1, 0.05));
  b.grid_step = 1.0;  // steps of 0.01 along the vertex normal
  b.diffuse_minimum_edge_bending(10);
  EXPECT_NEAR(b.mesh.vertices[4].position.z, 0.0, 1e-9);
}

// A bumpy 4 x 4 grid: the border is the fixed loop, its bottom edges carry
// tilted kind-3 normals, and the four inner vertices are free neighbours of
// each other.
MeshBuilder bumpy_grid() {
  MeshBuilder b;
  for (uint32_t r = 0; r < 4; ++r) {
    for (uint32_t c = 0; c < 4; ++c) {
      MeshBuilder::VertexInfo v;
      const bool border = r == 0 || r == 3 || c == 0 || c == 3;
      v.position = P(c, r, border ? 0.1 * c : 0.3 * std::sin(1.7 * r + 0.9 * c));
      if (border) {
        v.flags = MeshBuilder::FIXED | MeshBuilder::ON_LOOP | MeshBuilder::HAS_NORMAL;
        v.normal = P(0.2, -0.1 * c, 1) / std::sqrt(1.04 + 0.01 * c * c);
        v.normal_kind = r == 0 && c < 3 ? 3 : 1;
        v.edge_step = 1;
      }
      b.mesh.vertices.push_back(v);
    }
  }
  for (uint32_t r = 0; r < 3; ++r) {
    for (uint32_t c = 0; c < 3; ++c) {
      const uint32_t a = r * 4 + c;
      b.mesh.triangles.push_back(MeshModel::TriangleIndices(a, a + 1, a + 5));
      b.mesh.triangles.push_back(MeshModel::TriangleIndices(a, a + 5, a + 4));
    }
  }
  b.mesh.build_vertex_neighbours();
  b.mesh.build_triangle_neighbours();
  b.build_edge_index();
  b.grid_step = 5.0;
  return b;
}

// The bending search by its definition: each free vertex tries staying, one
// step back and one forward along its vertex normal and keeps the first of
// least mean get_energy over its edges (those rated -1 left out); all move
// together after each pass.
std::vector<P> bending_by_definition(MeshBuilder b, uint32_t passes) {
  const double step = b.grid_step / 100.0;
  const uint32_t n = b.mesh.vertices.size();
  for (uint32_t pass = 0; pass < passes; ++pass) {
    std::vector<P> next(n);
    for (uint32_t i = 0; i < n; ++i) {
      const P p = b.mesh.vertices[i].position;
      next[i] = p;
      if (b.mesh.vertices[i].flags & MeshBuilder::FIXED) continue;
      P sum;
      for (uint32_t t : b.mesh.vertex_triangles[i]) sum += b.mesh.get_triangle_normal(t);
      const P d = sum / vesk::norm(sum);
      double best = DBL_MAX, best_offset = 0;
      for (double o : {0.0, -1.0, 1.0}) {
        b.mesh.vertices[i].position = p + (o * step) * d;
        double total = 0;
        uint32_t counted = 0;
        for (const MeshModel::EdgeInfo& e : b.vertex_edges[i]) {
          const double energy = b.get_energy(e);
          if (energy < 0) continue;
          total += energy;
          ++counted;
        }
        const double cost = counted > 0 ? total / counted : DBL_MAX;
        if (cost < best) {
          best = cost;
          best_offset = o;
        }
      }
      b.mesh.vertices[i].position = p;
      next[i] = p + (best_offset * step) * d;
    }
    for (uint32_t i = 0; i < n; ++i) b.mesh.vertices[i].position = next[i];
  }
  std::vector<P> positions;
  for (const MeshBuilder::VertexInfo& v : b.mesh.vertices) positions.push_back(v.position);
  return positions;
}

TEST(SurfaceRelaxation, BendingSearchFollowsTheMeanEdgeEnergyOfEveryTrial) {
  const MeshBuilder start = bumpy_grid();
  for (uint32_t passes : {1u, 4u, 12u}) {
    MeshBuilder b = start;
    b.diffuse_minimum_edge_bending(passes);
    const std::vector<P> expected = bending_by_definition(start, passes);
    uint32_t moved = 0;
    for (uint32_t i = 0; i < 16; ++i) {
      EXPECT_EQ(b.mesh.vertices[i].position, expected[i]) << passes << " passes, vertex " << i;
      moved += !(b.mesh.vertices[i].position == start.mesh.vertices[i].position);
    }
    EXPECT_EQ(moved, 4u) << passes;
  }
}

// Kept across passes, the diffusion recomputes only vertices whose inputs
// changed; every pass must still give what a full pass gives, while positions
// move in between. Only corner 0 starts off (0, 0, 1): the first pass turns
// its neighbour 5, and only the second reaches 10, which kept its normal in
// the first.
TEST(SurfaceRelaxation, NormalDiffusionPassesMatchFullPasses) {
  MeshBuilder start = bumpy_grid();
  for (uint32_t i = 0; i < 16; ++i) {
    MeshBuilder::VertexInfo& v = start.mesh.vertices[i];
    v.normal_kind = 1;
    v.normal = i == 0 ? P(1, 0, 1) : P(0, 0, 1);
  }
  MeshBuilder kept = start, full = start;
  MeshBuilder::NormalDiffusion diffusion(kept);
  for (uint32_t pass = 0; pass < 12; ++pass) {
    diffusion.pass();
    full.diffuse_normals_average(1);
    for (uint32_t i = 0; i < 16; ++i) {
      ASSERT_EQ(kept.mesh.vertices[i].normal, full.mesh.vertices[i].normal) << "pass " << pass << ", vertex " << i;
      kept.mesh.vertices[i].position.z += 0.5;
    }
  }
  EXPECT_NE(full.mesh.vertices[10].normal, start.mesh.vertices[10].normal);
}

TEST(SurfaceRelaxation, AreaAndNormalFitSearchesMoveAlongThePlaneNormal) {
  MeshBuilder b = fan(P(1, 1, 0.03));
  b.grid_step = 1.0;
  b.diffuse_minimum_area_planar(5, false);
  EXPECT_NEAR(b.mesh.vertices[4].position.z, 0.0, 1e-9);

  b = fan(P(1, 1, 0.0));
  b.grid_step = 0;
  b.diffuse_fit_to_normals(3);
  b.diffuse_minimum_area_planar(3, true);
  EXPECT_EQ(b.mesh.vertices[4].position, P(1, 1, 0));
}

TEST(SurfaceRelaxation, InternalPositionsTakeTheWeightedHeight) {
  MeshBuilder b = fan(P(1, 1, 0));
  for (const P& p : {P(0, 0, 0), P(2, 0, 0), P(2, 2, 0), P(0, 2, 0)}) b.add_outer_loop_vertex(p);
  MeshBuilder::VertexInfo sketch;
  sketch.position = P(1, 1, 6);
  sketch.flags = MeshBuilder::FIXED;
  b.sketch_points.push_back(sketch);
  b.initialize_internal_positions();
  // Loop weight 4 at height 0, the sketch point weight 20 at height 6.
  EXPECT_NEAR(b.mesh.vertices[4].position.z, 5.0, 1e-12);
  EXPECT_EQ(b.mesh.vertices[0].position.z, 0.0);
}

TEST(MeshSmoothing, FreeVertexMovesToTheCentroidWithinThePlane) {
  MeshBuilder b = fan(P(0.4, 1.5, 0));
  b.resample_mesh(1);
  EXPECT_NEAR(vesk::norm(b.mesh.vertices[4].position - P(1, 1, 0)), 0.0, 1e-12);
  b = fan(P(0.4, 1.5, 0));
  b.resample_mesh(0);
  EXPECT_EQ(b.mesh.vertices[4].position, P(0.4, 1.5, 0));
  for (uint32_t i = 0; i < 5; ++i) b.mesh.vertices[i].flags |= MeshBuilder::FIXED;
  b.resample_mesh(5);
  EXPECT_EQ(b.mesh.vertices[4].position, P(0.4, 1.5, 0));
}

TEST(MeshSmoothing, KeepsVerticesOnAReferenceSurface) {
  // A reference pyramid: the centre raised to 1.
  const MeshBuilder::Mesh reference = fan(P(1, 1, 1)).mesh;
  MeshBuilder b = fan(P(0.5, 0.5, 0.5));
  b.resample_mesh_2(1, reference);
  // The centroid (1, 1, 0) dropped onto one of the pyramid's faces.
  const P p = b.mesh.vertices[4].position;
  bool on_a_face = false;
  for (uint32_t t = 0; t < reference.triangles.size(); ++t) {
    const P n = reference.get_triangle_normal(t);
    const P& q = reference.vertices[reference.triangles[t].c[0]].position;
    if (std::fabs(n * (p - q)) < 1e-12 && reference.inside_triangle(t, p)) on_a_face = true;
  }
  EXPECT_TRUE(on_a_face);

  // Outside every reference triangle: the vertex stays.
  MeshBuilder::Mesh far = reference;
  for (uint32_t i = 0; i < far.vertices.size(); ++i) far.vertices[i].position.x += 100;
  b = fan(P(0.5, 0.5, 0.5));
  b.resample_mesh_2(3, far);
  EXPECT_EQ(b.mesh.vertices[4].position, P(0.5, 0.5, 0.5));
}

}  // namespace

namespace {

// A 5 x 3 grid whose cells alternate their diagonal, so the three free
// middle vertices have 8, 4 and 8 neighbours; the middle one has no normal.
MeshBuilder uneven_strip() {
  MeshBuilder b;
  for (uint32_t r = 0; r < 3; ++r) {
    for (uint32_t c = 0; c < 5; ++c) {
      MeshBuilder::VertexInfo v;
      const bool border = r == 0 || r == 2 || c == 0 || c == 4;
      v.position = P(c + 0.1 * r, r - 0.05 * c, border ? 0.2 * c - 0.1 * r : 0.7 * std::cos(1.3 * c));
      v.normal = P(0.1 * c, -0.2 * r, 1);
      v.normal_kind = c == 2 && r == 1 ? 0 : 1;
      if (border) v.flags = MeshBuilder::FIXED | MeshBuilder::ON_LOOP;
      b.mesh.vertices.push_back(v);
    }
  }
  for (uint32_t r = 0; r < 2; ++r) {
    for (uint32_t c = 0; c < 4; ++c) {
      const uint32_t a = r * 5 + c;
      if ((r + c) % 2 == 0) {
        b.mesh.triangles.push_back(MeshModel::TriangleIndices(a, a + 1, a + 6));
        b.mesh.triangles.push_back(MeshModel::TriangleIndices(a, a + 6, a + 5));
      } else {
        b.mesh.triangles.push_back(MeshModel::TriangleIndices(a, a + 1, a + 5));
        b.mesh.triangles.push_back(MeshModel::TriangleIndices(a + 1, a + 6, a + 5));
      }
    }
  }
  b.mesh.build_vertex_neighbours();
  b.mesh.build_triangle_neighbours();
  b.plane.normal = P(0.1, 0, 1) / std::sqrt(1.01);
  b.plane.offset = -0.2;
  return b;
}

// One pass of either relaxation from its definition, a vertex at a time.
std::vector<P> relaxed_by_definition(const MeshBuilder& b, bool tangent_planes, bool in_plane) {
  const MeshBuilder::PlaneData& plane = b.plane;
  auto drop = [&](const P& x) { return x - (plane.normal * x + plane.offset) * plane.normal; };
  std::vector<P> out;
  for (uint32_t i = 0; i < b.mesh.vertices.size(); ++i) {
    const MeshBuilder::VertexInfo& v = b.mesh.vertices[i];
    const auto neighbours = b.mesh.vertex_neighbours[i];
    if (v.flags & MeshBuilder::FIXED) {
      out.push_back(v.position);
      continue;
    }
    const double k = double(neighbours.size());
    P projected, mean;
    for (uint32_t q : neighbours) {
      const MeshBuilder::VertexInfo& w = b.mesh.vertices[q];
      const double m2 = w.normal * w.normal;
      if (tangent_planes && w.normal_kind != 0 && m2 > 0.001)
        projected += v.position - ((w.normal * (v.position - w.position)) / m2) * w.normal;
      else
        projected += tangent_planes ? w.position : in_plane ? drop(w.position) : w.position;
      mean += w.position;
    }
    if (tangent_planes) {
      out.push_back(0.55 * (projected / k) + 0.45 * (mean / k));
    } else {
      const double height = plane.normal * v.position + plane.offset;
      out.push_back(in_plane ? projected / k + height * plane.normal : projected / k);
    }
  }
  return out;
}

}  // namespace

// The passes work several vertices at once; each vertex, whatever its
// neighbour count, must still come out exactly as its own definition says.
TEST(SurfaceRelaxation, EveryVertexMovesAsItsDefinitionSays) {
  struct Case {
    const char* name;
    bool tangent_planes;
    bool in_plane;
    bool every_normal;
  };
  for (const Case& c : {Case{"tangent planes", true, false, false}, Case{"tangent planes everywhere", true, false, true},
                        Case{"in plane", false, true, false}, Case{"plain", false, false, false}}) {
    MeshBuilder start = uneven_strip();
    if (c.every_normal) start.mesh.vertices[7].normal_kind = 1;
    ASSERT_EQ(start.mesh.vertex_neighbours[6].size(), 8u);
    ASSERT_EQ(start.mesh.vertex_neighbours[7].size(), 4u);
    MeshBuilder b = start;
    if (c.tangent_planes)
      b.diffuse_using_plane_normal(1);
    else
      b.laplacian_smoothing(1, c.in_plane);
    const std::vector<P> expected = relaxed_by_definition(start, c.tangent_planes, c.in_plane);
    for (uint32_t i = 0; i < 15; ++i)
      EXPECT_EQ(b.mesh.vertices[i].position, expected[i]) << c.name << ", vertex " << i;
  }
}
