// Whole-mesh resampling: the continuation search along fixed vertices, the
// refusals, the split records of a small square, the surface the result keeps,
// and assembling the input triangle set from plug-in faces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "surface/mesh_builder.h"
#include "surface/mesh_resampling.h"

namespace {

using P = MeshBuilder::Point;
using Mesh = MeshBuilder::Mesh;
using VertexInfo = MeshBuilder::VertexInfo;
using SplitInfo = MeshBuilder::SplitInfo;

VertexInfo vertex(const P& p, uint32_t flags = 0, const P& surface_normal = P()) {
  VertexInfo v;
  v.position = p;
  v.flags = flags;
  v.surface_normal = surface_normal;
  return v;
}

std::unique_ptr<Mesh> mesh_of(const std::vector<VertexInfo>& vertices,
                              const std::vector<MeshModel::TriangleIndices>& triangles) {
  auto m = std::make_unique<Mesh>();
  for (const VertexInfo& v : vertices) m->vertices.push_back(v);
  m->triangles = triangles;
  m->build_vertex_neighbours();
  m->build_triangle_neighbours();
  return m;
}

constexpr uint32_t kFixed = MeshBuilder::FIXED;

// A fan around vertex 0 at the origin; b = 1 sits at (-1, 0, 0), so the best
// continuation from b through 0 points along +x.
std::unique_ptr<Mesh> fan(const std::vector<std::pair<P, uint32_t>>& rim) {
  std::vector<VertexInfo> vertices = {vertex(P(0, 0, 0), kFixed), vertex(P(-1, 0, 0), kFixed)};
  for (const auto& r : rim) vertices.push_back(vertex(r.first, r.second));
  std::vector<MeshModel::TriangleIndices> triangles;
  const uint32_t n = uint32_t(vertices.size());
  for (uint32_t i = 1; i < n; ++i) triangles.emplace_back(0, i, i + 1 < n ? i + 1 : 1);
  return mesh_of(vertices, triangles);
}

TEST(FindFixedEdge, PicksTheBestAlignedFixedVertex) {
  auto m = fan({{P(1, 1, 0), kFixed}, {P(2, 0.1, 0), kFixed}, {P(3, 0, 0), 0}, {P(0, -2, 0), kFixed}});
  // Vertex 4 lies exactly ahead but is not fixed; 3 is nearly ahead.
  EXPECT_EQ(MeshBuilder::find_fixed_edge(*m, 0, 1), 3);
}

TEST(FindFixedEdge, TiesGoToTheLowerIndex) {
  auto m = fan({{P(1, 1, 0), kFixed}, {P(1, -1, 0), kFixed}, {P(2, 2, 0), kFixed}});
  EXPECT_EQ(MeshBuilder::find_fixed_edge(*m, 0, 1), 2);
}

TEST(FindFixedEdge, NoneFound) {
  // Only b itself is fixed around a.
  auto m = fan({{P(1, 1, 0), 0}, {P(1, -1, 0), 0}});
  EXPECT_EQ(MeshBuilder::find_fixed_edge(*m, 0, 1), -1);
  // A fixed vertex at a's own position gives no direction.
  auto on_a = fan({{P(0, 0, 0), kFixed}, {P(1, -1, 0), 0}});
  EXPECT_EQ(MeshBuilder::find_fixed_edge(*on_a, 0, 1), -1);
  // Coincident a and b, and indices past the table.
  auto m2 = fan({{P(-1, 0, 0), kFixed}, {P(1, 0, 0), kFixed}});
  EXPECT_EQ(MeshBuilder::find_fixed_edge(*m2, 1, 2), -1);
  EXPECT_EQ(MeshBuilder::find_fixed_edge(*m2, 0, 99), -1);
  EXPECT_EQ(MeshBuilder::find_fixed_edge(*m2, 99, 0), -1);
}

// The unit square 0-1-2-3 split by the diagonal 0-2.
std::unique_ptr<Mesh> square(uint32_t flags = 0, const P& surface_normal = P()) {
  return mesh_of({vertex(P(0, 0, 0), flags, surface_normal), vertex(P(1, 0, 0), flags, surface_normal),
                  vertex(P(1, 1, 0), flags, surface_normal), vertex(P(0, 1, 0), flags, surface_normal)},
                 {MeshModel::TriangleIndices(0, 1, 2), MeshModel::TriangleIndices(0, 2, 3)});
}

double mesh_area(const Mesh& m) {
  double area = 0.0;
  for (uint32_t t = 0; t < m.triangles.size(); ++t) area += vesk::norm(m.get_triangle_normal(t)) / 2;
  return area;
}

TEST(ResampleMesh, SquareOfTwoTriangles) {
  auto set = square();
  auto builder = std::make_unique<MeshBuilder>();
  std::vector<SplitInfo> splits;
  std::srand(1);
  ASSERT_TRUE(builder->resample_mesh_xxx(*set, 4, splits));

  // Mean edge (4 + sqrt 2) / 5: each side gets 2 pieces, the diagonal 3.
  ASSERT_EQ(splits.size(), 4u);
  for (uint32_t j = 0; j < 4; ++j) {
    EXPECT_EQ(splits[j].start, j);
    EXPECT_EQ(splits[j].end, (j + 1) % 4);
    EXPECT_EQ(splits[j].pieces, 2u);
    EXPECT_FALSE(splits[j].contour);
    EXPECT_TRUE(splits[j].split_vertices.empty());
  }
  // The set's edges were rebuilt: four sides and the diagonal.
  EXPECT_EQ(set->edges.size(), 5u);

  const Mesh& m = builder->mesh;
  // 4 corners, 4 side middles, 2 points on the diagonal.
  EXPECT_EQ(m.vertices.size(), 10u);
  EXPECT_EQ(m.triangles.size(), 10u);
  // Flat up to the jitter of the free interior points.
  for (const VertexInfo& v : m.vertices) EXPECT_NEAR(v.position.z, 0.0, 1e-4);
  EXPECT_NEAR(mesh_area(m), 1.0, 1e-6);
  // The boundary is the original corners and the side middles, in order.
  const std::vector<P> loop = {P(0, 0, 0), P(0.5, 0, 0), P(1, 0, 0), P(1, 0.5, 0),
                               P(1, 1, 0), P(0.5, 1, 0), P(0, 1, 0), P(0, 0.5, 0)};
  ASSERT_EQ(builder->outer_loop.size(), 8u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_NEAR(vesk::norm(builder->outer_loop[i].position - loop[i]), 0.0, 1e-15);
}

TEST(ResampleMesh, SurfaceNormalsReportWhereTheBoundaryBelongs) {
  // Every corner's surface normal leans outwards: the boundary bulges, and
  // the records say where each inserted vertex belongs.
  auto set = square(MeshBuilder::HAS_SURFACE_NORMAL | MeshBuilder::ON_CONTOUR, P(0, 0, 1));
  set->vertices[0].surface_normal = P(-1, -1, 2);
  set->vertices[1].surface_normal = P(1, -1, 2);
  set->vertices[2].surface_normal = P(1, 1, 2);
  set->vertices[3].surface_normal = P(-1, 1, 2);
  auto builder = std::make_unique<MeshBuilder>();
  std::vector<SplitInfo> splits;
  std::srand(2);
  ASSERT_TRUE(builder->resample_mesh_xxx(*set, 4, splits));
  ASSERT_EQ(splits.size(), 4u);
  for (const SplitInfo& s : splits) {
    EXPECT_TRUE(s.contour);
    ASSERT_EQ(s.split_vertices.size(), 3u);
    const MeshBuilder::SplitVertex& middle = s.split_vertices[1];
    std::vector<P> chord, placed;
    ASSERT_TRUE(MeshBuilder::split_edge_on_surface(set->vertices[s.start].position, set->vertices[s.end].position,
                                                   set->vertices[s.start].surface_normal,
                                                   set->vertices[s.end].surface_normal, chord, placed, 2));
    EXPECT_EQ(middle.chord_point, chord[1]);
    EXPECT_EQ(middle.placed_point, placed[1]);
    EXPECT_GT(middle.placed_point.z, 0.0);
    // Back on the straight edge in the builder's loop.
    ASSERT_GE(middle.outer_loop_index, 0);
    EXPECT_EQ(builder->outer_loop[uint32_t(middle.outer_loop_index)].position, middle.chord_point);
  }
  for (const VertexInfo& v : builder->mesh.vertices) EXPECT_TRUE(std::isfinite(v.position.z));
}

TEST(ResampleMesh, InteriorVerticesBecomeSketchPoints) {
  auto set = mesh_of({vertex(P(0, 0, 0)), vertex(P(2, 0, 0)), vertex(P(2, 2, 0)), vertex(P(0, 2, 0)),
                      vertex(P(1, 1, 0.5))},
                     {MeshModel::TriangleIndices(0, 1, 4), MeshModel::TriangleIndices(1, 2, 4),
                      MeshModel::TriangleIndices(2, 3, 4), MeshModel::TriangleIndices(3, 0, 4)});
  auto builder = std::make_unique<MeshBuilder>();
  std::vector<SplitInfo> splits;
  std::srand(5);
  ASSERT_TRUE(builder->resample_mesh_xxx(*set, 4, splits));
  ASSERT_EQ(builder->sketch_points.size(), 1u);
  EXPECT_EQ(builder->sketch_points[0].position, P(1, 1, 0.5));
  EXPECT_EQ(builder->sketch_points[0].point_index, 0);
  ASSERT_EQ(builder->point_infos.size(), 1u);
  // The peak is kept (it is fixed) and stands in the mesh.
  ASSERT_LT(builder->point_infos[0].vertex_index, builder->mesh.vertices.size());
  EXPECT_EQ(builder->mesh.vertices[builder->point_infos[0].vertex_index].position, P(1, 1, 0.5));
}

TEST(ResampleMesh, Refusals) {
  std::vector<SplitInfo> splits;
  auto builder = std::make_unique<MeshBuilder>();
  // No triangles, no edges.
  auto empty = mesh_of({vertex(P(0, 0, 0)), vertex(P(1, 0, 0)), vertex(P(0, 1, 0))}, {});
  EXPECT_FALSE(builder->resample_mesh_xxx(*empty, 3, splits));
  // Every vertex in one place: a mean edge length of 0.
  auto coincident = mesh_of({vertex(P(1, 1, 1)), vertex(P(1, 1, 1)), vertex(P(1, 1, 1))},
                            {MeshModel::TriangleIndices(0, 1, 2)});
  EXPECT_FALSE(builder->resample_mesh_xxx(*coincident, 3, splits));
  // A triangle naming a vertex the set does not hold, a boundary longer
  // than the set.
  auto dangling = mesh_of({vertex(P(0, 0, 0)), vertex(P(1, 0, 0)), vertex(P(0, 1, 0))},
                          {MeshModel::TriangleIndices(0, 1, 7)});
  EXPECT_FALSE(builder->resample_mesh_xxx(*dangling, 3, splits));
  EXPECT_FALSE(builder->resample_mesh_xxx(*square(), 5, splits));
  // Collinear boundary: no plane.
  auto flat = mesh_of({vertex(P(0, 0, 0)), vertex(P(1, 0, 0)), vertex(P(2, 0, 0))},
                      {MeshModel::TriangleIndices(0, 1, 2)});
  EXPECT_FALSE(builder->resample_mesh_xxx(*flat, 3, splits));
}

TEST(ResampleMesh, TooManyVerticesIsAFailure) {
  // A long thin strip whose boundary must be cut into far more than 150
  // vertices: one long side against many short rungs.
  std::vector<VertexInfo> vertices;
  std::vector<MeshModel::TriangleIndices> triangles;
  const uint32_t rungs = 70;
  for (uint32_t i = 0; i <= rungs; ++i) vertices.push_back(vertex(P(i * 0.01, 0, 0)));
  for (uint32_t i = 0; i <= rungs; ++i) vertices.push_back(vertex(P((rungs - i) * 0.01, 0.01, 0)));
  const uint32_t n = uint32_t(vertices.size());
  for (uint32_t i = 0; i < rungs; ++i) {
    const uint32_t a = i, b = i + 1, c = n - 2 - i, d = n - 1 - i;
    triangles.emplace_back(a, b, c);
    triangles.emplace_back(a, c, d);
  }
  auto set = mesh_of(vertices, triangles);
  auto builder = std::make_unique<MeshBuilder>();
  std::vector<SplitInfo> splits;
  EXPECT_FALSE(builder->resample_mesh_xxx(*set, n, splits));
}

TEST(ResamplingInput, TrianglesAndQuadrilaterals) {
  const std::vector<VertexInfo> vertices = {vertex(P(0, 0, 0)), vertex(P(1, 0, 0)), vertex(P(1, 1, 0)),
                                            vertex(P(0, 1, 0))};
  auto set = std::make_unique<Mesh>();
  ASSERT_TRUE(surface::build_resampling_input(vertices, {{0, 1, 1, 0, 2, 5}, {0, 7, 1, 8, 2, 9, 3, 10}, {0, 1, 2},
                                                         {0, 0, 1, 0, 2, 0, 3}},
                                              *set));
  ASSERT_EQ(set->triangles.size(), 3u);
  const MeshModel::TriangleIndices& t = set->triangles[0];
  EXPECT_EQ(std::vector<uint32_t>(t.c, t.c + 3), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(std::vector<uint32_t>(t.e, t.e + 3), (std::vector<uint32_t>{1, 0, 5}));
  const MeshModel::TriangleIndices& q1 = set->triangles[1];
  const MeshModel::TriangleIndices& q2 = set->triangles[2];
  EXPECT_EQ(std::vector<uint32_t>(q1.c, q1.c + 3), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(std::vector<uint32_t>(q1.e, q1.e + 3), (std::vector<uint32_t>{7, 8, 9}));
  EXPECT_EQ(std::vector<uint32_t>(q2.c, q2.c + 3), (std::vector<uint32_t>{2, 3, 0}));
  EXPECT_EQ(std::vector<uint32_t>(q2.e, q2.e + 3), (std::vector<uint32_t>{9, 10, 7}));
}

TEST(ResamplingInput, PolygonsAreTriangulatedOverTheirCorners) {
  // A pentagon in the plane z = 2, given with its corners out of index order.
  std::vector<VertexInfo> vertices;
  for (int k = 0; k < 5; ++k) {
    const double a = k * 2 * std::acos(-1.0) / 5;
    vertices.push_back(vertex(P(std::cos(a), std::sin(a), 2), MeshBuilder::ON_CONTOUR));
  }
  auto set = std::make_unique<Mesh>();
  ASSERT_TRUE(surface::build_resampling_input(vertices, {{0, 9, 1, 9, 2, 9, 3, 9, 4, 9}}, *set));
  EXPECT_EQ(set->vertices.size(), 5u);
  ASSERT_EQ(set->triangles.size(), 3u);
  double area = 0.0;
  for (uint32_t t = 0; t < 3; ++t) {
    for (unsigned k = 0; k < 3; ++k) {
      EXPECT_LT(set->triangles[t].c[k], 5u);
      EXPECT_EQ(set->triangles[t].e[k], 0u);
    }
    area += vesk::norm(set->get_triangle_normal(t)) / 2;
  }
  EXPECT_NEAR(area, 2.5 * std::sin(2 * std::acos(-1.0) / 5), 1e-12);
  // The corners keep their records.
  EXPECT_EQ(set->vertices[3].flags, MeshBuilder::ON_CONTOUR);
  EXPECT_EQ(set->vertices[3].point_index, -1);
}

TEST(ResamplingInput, Refusals) {
  std::vector<VertexInfo> vertices(3, vertex(P(0, 0, 0)));
  vertices[1].position = P(1, 0, 0);
  vertices[2].position = P(0, 1, 0);
  auto set = std::make_unique<Mesh>();
  EXPECT_FALSE(surface::build_resampling_input(vertices, {{0, 0, 1, 0, 3, 0}}, *set));
  EXPECT_FALSE(surface::build_resampling_input(vertices, {{0, 0, 1, 0, 2, 0, 0xFFFFFFFFu, 0}}, *set));
  EXPECT_FALSE(surface::build_resampling_input(vertices, {{0, 0, 1, 0, 2, 0, 1, 0, 5, 0}}, *set));
  EXPECT_FALSE(surface::build_resampling_input(std::vector<VertexInfo>(151, vertex(P())), {}, *set));
  EXPECT_TRUE(surface::build_resampling_input(std::vector<VertexInfo>(150, vertex(P())), {}, *set));
  EXPECT_EQ(set->vertices.size(), 150u);
}

}  // namespace
