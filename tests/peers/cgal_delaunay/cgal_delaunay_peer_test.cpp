// The triangulator beside CGAL's constrained Delaunay triangulation.
// (a) A triangle with points inside in general position: the triangle sets
//     must be identical.
// (b) Star polygons with holes, free points and constraint edges: the result
//     must be a constrained Delaunay triangulation of the domain (every vertex
//     used, every boundary, hole and constraint edge present, counterclockwise
//     under exact orientation, no overlap, the domain's area, no unconstrained
//     edge locally non-Delaunay under the exact in-circle test). The shares
//     are printed beside CGAL's.
// (c) Degenerate families: vertices exactly on boundary and hole edges,
//     constraints through vertices, collinear runs on rings and constraints,
//     near-duplicate points. Edges are split at the vertices on them, as
//     CGAL splits them; the same invariants hold.
#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "degenerate_cases.h"
#include "random_polygons.h"
#include "triangulation/constrained_delaunay.h"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Vb = CGAL::Triangulation_vertex_base_with_info_2<int, K>;
using Fb = CGAL::Constrained_triangulation_face_base_2<K>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
using CDT = CGAL::Constrained_Delaunay_triangulation_2<K, Tds, CGAL::Exact_predicates_tag>;
using Point2 = K::Point_2;
using korvu_peer::Point;
using korvu_peer::PolygonCase;

using Triple = std::array<int, 3>;  // vertex indices, counterclockwise

Triple canonical(Triple t) {
  // Rotate so the smallest index comes first; orientation is kept.
  while (t[0] > t[1] || t[0] > t[2]) t = {t[1], t[2], t[0]};
  return t;
}

// Every input point in one list: outer, holes, free points.
std::vector<Point> all_points(const PolygonCase& c) {
  std::vector<Point> all(c.outer);
  for (const auto& h : c.holes) all.insert(all.end(), h.begin(), h.end());
  all.insert(all.end(), c.free_points.begin(), c.free_points.end());
  return all;
}

std::vector<std::pair<int, int>> ring_edges(const PolygonCase& c) {
  std::vector<std::pair<int, int>> edges;
  int offset = 0;
  auto add_ring = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      edges.emplace_back(offset + static_cast<int>(i), offset + static_cast<int>((i + 1) % n));
    }
    offset += static_cast<int>(n);
  };
  add_ring(c.outer.size());
  for (const auto& h : c.holes) add_ring(h.size());
  return edges;
}

// Our triangulation, as index triples into all_points.
std::vector<Triple> ours(const PolygonCase& c) {
  ConstrainedDelaunay::Polygon boundary;
  std::vector<int> ids(all_points(c).size());
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int>(i);
  int next = 0;
  for (const Point& p : c.outer) boundary.push_back({p.x, p.y, &ids[static_cast<std::size_t>(next++)]});
  std::list<ConstrainedDelaunay::Polygon> holes;
  for (const auto& h : c.holes) {
    holes.emplace_back();
    for (const Point& p : h) holes.back().push_back({p.x, p.y, &ids[static_cast<std::size_t>(next++)]});
  }
  std::vector<Triangulator2D::vertex> points;
  for (const Point& p : c.free_points) points.push_back({p.x, p.y, &ids[static_cast<std::size_t>(next++)]});
  std::vector<Triangulator2D::Edge> edges;
  for (const auto& s : c.constraints) {
    const Point& a = c.free_points[static_cast<std::size_t>(s.a)];
    const Point& b = c.free_points[static_cast<std::size_t>(s.b)];
    edges.push_back({a.x, a.y, b.x, b.y, -1});
  }
  ConstrainedDelaunay cd;
  EXPECT_NE(cd.tessellate(boundary, holes, points, edges, 100, true, 1.0), 0.0);
  std::vector<Triple> result;
  for (const auto& t : cd.triangles) {
    result.push_back(canonical({*static_cast<int*>(t.corners[0]->data), *static_cast<int*>(t.corners[1]->data),
                                *static_cast<int*>(t.corners[2]->data)}));
  }
  return result;
}

// CGAL's constrained Delaunay triangulation of the same input; faces are
// kept by their centroid (inside the outer ring, outside every hole).
std::vector<Triple> cgal(const PolygonCase& c, CDT& cdt) {
  const std::vector<Point> all = all_points(c);
  std::vector<CDT::Vertex_handle> handles;
  for (std::size_t i = 0; i < all.size(); ++i) {
    handles.push_back(cdt.insert(Point2(all[i].x, all[i].y)));
    handles.back()->info() = static_cast<int>(i);
  }
  for (const auto& e : ring_edges(c)) {
    cdt.insert_constraint(handles[static_cast<std::size_t>(e.first)], handles[static_cast<std::size_t>(e.second)]);
  }
  const int free_base = static_cast<int>(all.size() - c.free_points.size());
  for (const auto& s : c.constraints) {
    cdt.insert_constraint(handles[static_cast<std::size_t>(free_base + s.a)],
                          handles[static_cast<std::size_t>(free_base + s.b)]);
  }
  std::vector<Triple> result;
  for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
    const Point2 a = f->vertex(0)->point(), b = f->vertex(1)->point(), d = f->vertex(2)->point();
    const double cx = (a.x() + b.x() + d.x()) / 3, cy = (a.y() + b.y() + d.y()) / 3;
    if (korvu_peer::inside_domain(c, cx, cy))
      result.push_back(canonical({f->vertex(0)->info(), f->vertex(1)->info(), f->vertex(2)->info()}));
  }
  return result;
}

TEST(CgalDelaunay, TriangleWithInteriorPointsMatchesExactly) {
  int matched = 0;
  std::size_t triangles = 0;
  for (std::uint64_t seed = 1; seed <= 1000; ++seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    PolygonCase c;
    c.outer = {{-3 + unit(rng), -2 + unit(rng)}, {3 + unit(rng), -2.5 + unit(rng)}, {unit(rng), 3 + unit(rng)}};
    const int count = static_cast<int>(seed % 148);
    while (static_cast<int>(c.free_points.size()) < count) {
      // Barycentric sampling, kept off the sides.
      double u = unit(rng), v = unit(rng);
      if (u + v > 1) u = 1 - u, v = 1 - v;
      if (u < 0.01 || v < 0.01 || u + v > 0.99) continue;
      const Point& a = c.outer[0];
      const Point& b = c.outer[1];
      const Point& d = c.outer[2];
      c.free_points.push_back({a.x + u * (b.x - a.x) + v * (d.x - a.x), a.y + u * (b.y - a.y) + v * (d.y - a.y)});
    }
    std::vector<Triple> mine = ours(c);
    CDT cdt;
    std::vector<Triple> theirs = cgal(c, cdt);
    std::sort(mine.begin(), mine.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(mine, theirs) << "seed " << seed << " with " << count << " points";
    matched += mine == theirs;
    triangles += theirs.size();
  }
  std::printf("triangle cases: %d of 1000 identical to CGAL (%zu triangles)\n", matched, triangles);
}

struct Shares {
  std::size_t interior_edges = 0;
  std::size_t non_delaunay = 0;
  std::size_t constraints = 0;
  std::size_t constraints_lost = 0;
};

Point2 point2(const std::vector<Point>& all, int i) {
  return Point2(all[static_cast<std::size_t>(i)].x, all[static_cast<std::size_t>(i)].y);
}

// The segment a -> b as the chain of edges between the input vertices that
// lie exactly on it, in order from a.
std::vector<std::pair<int, int>> pieces(const std::vector<Point>& all, int a, int b) {
  std::vector<int> on;
  for (int i = 0; i < static_cast<int>(all.size()); ++i) {
    if (i != a && i != b &&
        CGAL::are_strictly_ordered_along_line(point2(all, a), point2(all, i), point2(all, b))) {
      on.push_back(i);
    }
  }
  std::sort(on.begin(), on.end(), [&](int i, int j) {
    return CGAL::compare_distance_to_point(point2(all, a), point2(all, i), point2(all, j)) == CGAL::SMALLER;
  });
  std::vector<std::pair<int, int>> chain;
  int from = a;
  for (int i : on) {
    chain.emplace_back(from, i);
    from = i;
  }
  chain.emplace_back(from, b);
  return chain;
}

std::pair<int, int> undirected(std::pair<int, int> e) { return {std::min(e.first, e.second), std::max(e.first, e.second)}; }

// Checks that `triangles` is a constrained Delaunay triangulation of the
// case's domain and adds its counts to `shares`. With `expect` off it only
// counts (for the peer's own result).
void check_triangulation(const PolygonCase& c, const std::vector<Triple>& triangles, Shares& shares, bool expect) {
  const std::vector<Point> all = all_points(c);
  double area = 0;
  std::set<int> used;
  std::map<std::pair<int, int>, int> apex;  // directed edge -> opposite vertex
  std::map<std::pair<int, int>, int> directed;
  for (const Triple& t : triangles) {
    const Point2 a = point2(all, t[0]), b = point2(all, t[1]), d = point2(all, t[2]);
    if (expect) {
      EXPECT_EQ(CGAL::orientation(a, b, d), CGAL::LEFT_TURN);
    }
    area += 0.5 * ((b.x() - a.x()) * (d.y() - a.y()) - (b.y() - a.y()) * (d.x() - a.x()));
    for (int i = 0; i < 3; ++i) {
      used.insert(t[i]);
      ++directed[{t[i], t[(i + 1) % 3]}];
      apex[{t[i], t[(i + 1) % 3]}] = t[(i + 2) % 3];
    }
  }
  // Ring edges, split at the vertices on them, bound the triangles exactly
  // (each directed edge once, the open ones being the rings' pieces).
  std::set<std::pair<int, int>> fixed;
  std::set<std::pair<int, int>> ring_pieces;
  for (const auto& e : ring_edges(c)) {
    for (const auto& piece : pieces(all, e.first, e.second)) {
      ring_pieces.insert(piece);
      fixed.insert(undirected(piece));
    }
  }
  const int free_base = static_cast<int>(all.size() - c.free_points.size());
  for (const auto& s : c.constraints) {
    ++shares.constraints;
    bool lost = false;
    for (const auto& piece : pieces(all, free_base + s.a, free_base + s.b)) {
      fixed.insert(undirected(piece));
      lost |= !apex.count(piece) && !apex.count({piece.second, piece.first});
    }
    shares.constraints_lost += lost;
    if (expect) {
      EXPECT_FALSE(lost) << "constraint " << s.a << " - " << s.b;
    }
  }
  std::set<std::pair<int, int>> open;
  for (const auto& [edge, count] : directed) {
    if (expect) {
      EXPECT_EQ(count, 1) << "overlap at " << edge.first << " - " << edge.second;
    }
    if (!directed.count({edge.second, edge.first})) open.insert(edge);
  }
  if (expect) {
    EXPECT_NEAR(area, c.area(), 1e-9 * c.area());
    EXPECT_EQ(used.size(), all.size()) << "every input vertex used";
    EXPECT_EQ(open, ring_pieces) << "the boundary of the triangles is the rings";
  }
  for (const auto& [edge, opposite] : apex) {
    if (edge.first > edge.second) continue;
    const auto other = apex.find({edge.second, edge.first});
    if (other == apex.end() || fixed.count(edge)) continue;
    ++shares.interior_edges;
    const bool bad = CGAL::side_of_oriented_circle(point2(all, edge.first), point2(all, edge.second),
                                                   point2(all, opposite), point2(all, other->second)) ==
                     CGAL::ON_POSITIVE_SIDE;
    shares.non_delaunay += bad;
    if (expect) {
      EXPECT_FALSE(bad) << "locally non-Delaunay edge " << edge.first << " - " << edge.second;
    }
  }
}

double share(std::size_t part, std::size_t whole) { return whole ? 100.0 * part / whole : 0.0; }

void print_shares(const char* name, const Shares& mine, const Shares& theirs) {
  std::printf("%s: locally non-Delaunay edges ours %.3f%% (%zu of %zu), CGAL %.3f%% (%zu of %zu)\n", name,
              share(mine.non_delaunay, mine.interior_edges), mine.non_delaunay, mine.interior_edges,
              share(theirs.non_delaunay, theirs.interior_edges), theirs.non_delaunay, theirs.interior_edges);
  std::printf("%s: constraints lost ours %.3f%% (%zu of %zu), CGAL %.3f%% (%zu of %zu)\n", name,
              share(mine.constraints_lost, mine.constraints), mine.constraints_lost, mine.constraints,
              share(theirs.constraints_lost, theirs.constraints), theirs.constraints_lost, theirs.constraints);
}

TEST(CgalDelaunay, StarPolygonsWithHolesKeepTheInvariants) {
  Shares mine_shares, cgal_shares;
  for (std::uint64_t seed = 1; seed <= 1000; ++seed) {
    std::mt19937_64 pick(seed * 7919);
    const int outer = 8 + static_cast<int>(pick() % 60);
    const int holes = static_cast<int>(pick() % 4);
    const int hole_count = 3 + static_cast<int>(pick() % 8);
    const int free_count = static_cast<int>(pick() % 60);
    const int constraint_count = static_cast<int>(pick() % 12);
    const PolygonCase c = korvu_peer::make_polygon_case(seed, outer, holes, hole_count, free_count, constraint_count);
    SCOPED_TRACE("seed " + std::to_string(seed));
    check_triangulation(c, ours(c), mine_shares, true);
    if (HasFailure()) break;
    CDT cdt;
    check_triangulation(c, cgal(c, cdt), cgal_shares, false);
  }
  print_shares("star polygons", mine_shares, cgal_shares);
}

// Each family's cases, triangulated by both; ours must keep every invariant
// and use as many triangles as CGAL.
TEST(CgalDelaunay, DegenerateFamiliesKeepTheInvariants) {
  struct Family {
    const char* name;
    PolygonCase (*make)(std::uint64_t);
  } families[] = {
      {"vertices on ring edges, collinear runs", [](std::uint64_t seed) { return korvu_peer::make_lattice_case(seed, false); }},
      {"constraints through vertices", [](std::uint64_t seed) { return korvu_peer::make_lattice_case(seed, true); }},
      {"near-duplicate points", korvu_peer::make_near_duplicate_case},
  };
  for (const Family& family : families) {
    Shares mine_shares, cgal_shares;
    for (std::uint64_t seed = 1; seed <= 300; ++seed) {
      const PolygonCase c = family.make(seed);
      SCOPED_TRACE(std::string(family.name) + ", seed " + std::to_string(seed));
      const std::vector<Triple> mine = ours(c);
      check_triangulation(c, mine, mine_shares, true);
      CDT cdt;
      const std::vector<Triple> theirs = cgal(c, cdt);
      check_triangulation(c, theirs, cgal_shares, false);
      EXPECT_EQ(mine.size(), theirs.size());
      if (HasFailure()) break;
    }
    print_shares(family.name, mine_shares, cgal_shares);
    if (HasFailure()) break;
  }
}

}  // namespace
