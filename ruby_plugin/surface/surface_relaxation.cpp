// Surface relaxation: the iterative steps that shape the surface once the
// projected boundary is triangulated. Every step is a Jacobi iteration: a pass
// computes all new values from the previous pass into scratch storage and
// writes them back together, so the result does not depend on vertex order.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "surface/double_pair.h"
#include "surface/mesh_builder.h"

using surface::DoublePair;

namespace {

using Point = MeshBuilder::Point;

bool is_fixed(const MeshBuilder::VertexInfo& v) { return (v.flags & MeshBuilder::FIXED) != 0; }

bool is_loop_vertex(const MeshBuilder::VertexInfo& v) {
  const uint32_t loop = MeshBuilder::FIXED | MeshBuilder::ON_LOOP;
  return (v.flags & loop) == loop;
}

// v / |v|, or the zero vector for a zero-length v (a degenerate triangle has
// no direction, and NaN must not spread through the diffusions).
Point unit_or_zero(const Point& v) {
  const double length = vesk::norm(v);
  return length > 0.0 ? v / length : Point();
}

// The search the offset diffusions share. In each pass every free vertex for
// which direction(i, d) gives a direction tries staying, one step back and one
// step forward along it, and keeps the first position of least cost(i); a
// cost of DBL_MAX or NaN is never kept. All vertices move together at the end
// of the pass.
template <class Vertices, class Direction, class Cost>
void diffuse_by_offsets(Vertices& vertices, uint32_t passes, double step, Direction direction,
                        Cost cost) {
  const uint32_t n = vertices.size();
  std::vector<Point> next(n);
  const double offsets[3] = {0.0, -1.0, 1.0};
  for (uint32_t pass = 0; pass < passes; ++pass) {
    for (uint32_t i = 0; i < n; ++i) {
      const Point p = vertices[i].position;
      next[i] = p;
      Point d;
      if (is_fixed(vertices[i]) || !direction(i, d)) continue;
      double best = DBL_MAX;
      double best_offset = 0.0;
      for (double o : offsets) {
        vertices[i].position = p + (o * step) * d;
        const double c = cost(i);
        if (c < best) {
          best = c;
          best_offset = o;
        }
      }
      vertices[i].position = p;
      next[i] = p + (best_offset * step) * d;
    }
    for (uint32_t i = 0; i < n; ++i) vertices[i].position = next[i];
  }
}

}  // namespace

void MeshBuilder::laplacian_smoothing(uint32_t passes, bool in_plane) {
  if (passes == 0) return;
  const uint32_t n = mesh.vertices.size();
  std::vector<double> heights(n, 0.0);
  if (in_plane) {
    for (uint32_t i = 0; i < n; ++i) {
      VertexInfo& v = mesh.vertices[i];
      if (is_fixed(v)) continue;
      heights[i] = plane.normal * v.position + plane.offset;
      v.position -= heights[i] * plane.normal;
    }
  }
  const uint32_t with_neighbours = std::min<uint32_t>(n, uint32_t(mesh.vertex_neighbours.size()));
  // What each vertex adds to its neighbours' sums, one coordinate per array:
  // in the plane a fixed vertex counts by its projection, which stays put,
  // so it is taken once.
  RelaxationScratch& s = relaxation_scratch_;
  s.x.resize(n);
  s.y.resize(n);
  s.z.resize(n);
  s.moving.clear();
  for (uint32_t k = 0; k < n; ++k) {
    const VertexInfo& q = mesh.vertices[k];
    const Point pull = in_plane && is_fixed(q)
                           ? q.position - (plane.normal * q.position + plane.offset) * plane.normal
                           : q.position;
    s.x[k] = pull.x;
    s.y[k] = pull.y;
    s.z[k] = pull.z;
    if (k < with_neighbours && !is_fixed(q) && !mesh.vertex_neighbours[k].empty()) s.moving.push_back(k);
  }
  const uint32_t moving = s.moving.size();
  s.next.resize(moving);
  auto add_alone = [&s](MeshModel::IndexLists::List neighbours, size_t from, Point& sum) {
    for (size_t k = from; k < neighbours.size(); ++k) {
      const uint32_t q = neighbours[k];
      sum += Point(s.x[q], s.y[q], s.z[q]);
    }
  };
  for (uint32_t pass = 0; pass < passes; ++pass) {
    // Two vertices side by side, one per lane, over the neighbours both
    // have; the longer list's rest is added alone, in the same order.
    uint32_t j = 0;
    for (; j + 1 < moving; j += 2) {
      const uint32_t a = s.moving[j], b = s.moving[j + 1];
      const MeshModel::IndexLists::List la = mesh.vertex_neighbours[a], lb = mesh.vertex_neighbours[b];
      const size_t common = std::min(la.size(), lb.size());
      DoublePair sx, sy, sz;
      for (size_t k = 0; k < common; ++k) {
        const uint32_t ka = la[k], kb = lb[k];
        sx += DoublePair(s.x[ka], s.x[kb]);
        sy += DoublePair(s.y[ka], s.y[kb]);
        sz += DoublePair(s.z[ka], s.z[kb]);
      }
      Point sum_a(sx.first(), sy.first(), sz.first()), sum_b(sx.second(), sy.second(), sz.second());
      add_alone(la, common, sum_a);
      add_alone(lb, common, sum_b);
      s.next[j] = sum_a / double(la.size());
      s.next[j + 1] = sum_b / double(lb.size());
    }
    if (j < moving) {
      const MeshModel::IndexLists::List la = mesh.vertex_neighbours[s.moving[j]];
      Point sum;
      add_alone(la, 0, sum);
      s.next[j] = sum / double(la.size());
    }
    for (uint32_t j = 0; j < moving; ++j) {
      const Point& p = s.next[j];
      const uint32_t v = s.moving[j];
      s.x[v] = p.x;
      s.y[v] = p.y;
      s.z[v] = p.z;
    }
  }
  for (uint32_t j = 0; j < moving; ++j) mesh.vertices[s.moving[j]].position = s.next[j];
  if (in_plane) {
    for (uint32_t i = 0; i < n; ++i) {
      VertexInfo& v = mesh.vertices[i];
      if (!is_fixed(v)) v.position += heights[i] * plane.normal;
    }
  }
}

void MeshBuilder::diffuse_normals_average(uint32_t passes) {
  NormalDiffusion diffusion(*this);
  for (uint32_t pass = 0; pass < passes; ++pass) diffusion.pass();
}

void MeshBuilder::NormalDiffusion::pass() {
  Mesh& mesh = builder_.mesh;
  const uint32_t n = mesh.vertices.size();
  const uint32_t with_neighbours = std::min<uint32_t>(n, uint32_t(mesh.vertex_neighbours.size()));
  // A vertex reads its own normal and its neighbours': after the first pass
  // only the neighbours of a changed vertex, and the vertex itself, need
  // recomputing (neighbour lists are symmetric).
  if (stale_.size() != n) stale_.assign(n, 1);
  next_.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (!stale_[i]) continue;
    const VertexInfo& v = mesh.vertices[i];
    if (is_loop_vertex(v) || v.normal_kind == 0 || i >= with_neighbours) {
      next_[i] = v.normal;
      continue;
    }
    Point sum;
    for (uint32_t k : mesh.vertex_neighbours[i]) {
      if (mesh.vertices[k].normal_kind != 0) sum += mesh.vertices[k].normal;
    }
    next_[i] = sum;
  }
  changed_.clear();
  for (uint32_t i = 0; i < n; ++i) {
    if (!stale_[i]) continue;
    stale_[i] = 0;
    // A zero sum has no direction: the vertex keeps its old normal.
    const Point unit = next_[i] / vesk::norm(next_[i]);
    if (!vesk::is_finite(unit)) continue;
    Point& normal = mesh.vertices[i].normal;
    if (std::memcmp(&normal, &unit, sizeof(Point)) != 0) changed_.push_back(i);
    normal = unit;
  }
  for (uint32_t v : changed_) {
    stale_[v] = 1;
    if (v < with_neighbours)
      for (uint32_t k : mesh.vertex_neighbours[v])
        if (k < n) stale_[k] = 1;
  }
}

void MeshBuilder::diffuse_using_plane_normal(uint32_t passes) {
  const uint32_t n = mesh.vertices.size();
  const uint32_t with_neighbours = std::min<uint32_t>(n, uint32_t(mesh.vertex_neighbours.size()));
  // Only positions move here: whether a vertex has a tangent plane, and its
  // normal's squared length (zero for none), are worked out once per vertex.
  RelaxationScratch& s = relaxation_scratch_;
  s.x.resize(n);
  s.y.resize(n);
  s.z.resize(n);
  s.nx.resize(n);
  s.ny.resize(n);
  s.nz.resize(n);
  s.n2.resize(n);
  {
    // Through plain pointers: a store through a vector's element could
    // otherwise be taken to change the other vectors' storage.
    double *const x = s.x.data(), *const y = s.y.data(), *const z = s.z.data();
    double *const nx = s.nx.data(), *const ny = s.ny.data(), *const nz = s.nz.data(), *const n2 = s.n2.data();
    for (uint32_t k = 0; k < n; ++k) {
      const VertexInfo& q = mesh.vertices[k];
      x[k] = q.position.x;
      y[k] = q.position.y;
      z[k] = q.position.z;
      const double m2 = q.normal * q.normal;
      const bool tangent_plane = q.normal_kind != 0 && m2 > 0.001;
      nx[k] = q.normal.x;
      ny[k] = q.normal.y;
      nz[k] = q.normal.z;
      n2[k] = tangent_plane ? m2 : 0.0;
    }
  }
  s.moving.clear();
  for (uint32_t k = 0; k < with_neighbours; ++k)
    if (!is_fixed(mesh.vertices[k]) && !mesh.vertex_neighbours[k].empty()) s.moving.push_back(k);
  const uint32_t moving = s.moving.size();
  s.next.resize(moving);

  // The sums of one neighbour's terms, in list order as every vertex adds
  // them: the foot of p on the neighbour's tangent plane (the neighbour
  // itself without one) and the neighbour's position.
  auto add_term = [&s](const Point& p, uint32_t k, Point& projected, Point& mean) {
    const Point q(s.x[k], s.y[k], s.z[k]);
    const double m2 = s.n2[k];
    if (m2 != 0.0) {
      const Point m(s.nx[k], s.ny[k], s.nz[k]);
      projected += p - ((m * (p - q)) / m2) * m;
    } else {
      projected += q;
    }
    mean += q;
  };
  auto finish = [](const Point& projected, const Point& mean, size_t count) {
    const double k = double(count);
    return 0.55 * (projected / k) + 0.45 * (mean / k);
  };

  // Usually every vertex has a tangent plane, and the pairs need not pick
  // between a foot and a position.
  bool every_plane = true;
  for (uint32_t k = 0; k < n; ++k) every_plane = every_plane && s.n2[k] != 0.0;

  // Two vertices side by side, one per lane, over the neighbours both have.
  auto pair_sums = [&s](auto all_planes, MeshModel::IndexLists::List la, MeshModel::IndexLists::List lb,
                        size_t common, const DoublePair (&p)[3], DoublePair (&sums)[3], DoublePair (&means)[3]) {
    const DoublePair zero;
    for (size_t k = 0; k < common; ++k) {
      const uint32_t ka = la[k], kb = lb[k];
      const DoublePair qx(s.x[ka], s.x[kb]), qy(s.y[ka], s.y[kb]), qz(s.z[ka], s.z[kb]);
      const DoublePair nx(s.nx[ka], s.nx[kb]), ny(s.ny[ka], s.ny[kb]), nz(s.nz[ka], s.nz[kb]);
      const DoublePair n2(s.n2[ka], s.n2[kb]);
      // A lane without a tangent plane divides by zero here; select drops it.
      const DoublePair t = (nx * (p[0] - qx) + ny * (p[1] - qy) + nz * (p[2] - qz)) / n2;
      if (decltype(all_planes)::value) {
        sums[0] += p[0] - t * nx;
        sums[1] += p[1] - t * ny;
        sums[2] += p[2] - t * nz;
      } else {
        const DoublePair plane = not_equal(n2, zero);
        sums[0] += DoublePair::select(plane, p[0] - t * nx, qx);
        sums[1] += DoublePair::select(plane, p[1] - t * ny, qy);
        sums[2] += DoublePair::select(plane, p[2] - t * nz, qz);
      }
      means[0] += qx;
      means[1] += qy;
      means[2] += qz;
    }
  };

  for (uint32_t pass = 0; pass < passes; ++pass) {
    // The longer list's rest goes on alone, in the same order.
    uint32_t j = 0;
    for (; j + 1 < moving; j += 2) {
      const uint32_t a = s.moving[j], b = s.moving[j + 1];
      const MeshModel::IndexLists::List la = mesh.vertex_neighbours[a], lb = mesh.vertex_neighbours[b];
      const size_t common = std::min(la.size(), lb.size());
      const DoublePair p[3] = {DoublePair(s.x[a], s.x[b]), DoublePair(s.y[a], s.y[b]), DoublePair(s.z[a], s.z[b])};
      DoublePair sums[3], means[3];
      if (every_plane)
        pair_sums(std::true_type(), la, lb, common, p, sums, means);
      else
        pair_sums(std::false_type(), la, lb, common, p, sums, means);
      const DoublePair &sx = sums[0], &sy = sums[1], &sz = sums[2];
      const DoublePair &mx = means[0], &my = means[1], &mz = means[2];
      Point projected_a(sx.first(), sy.first(), sz.first()), mean_a(mx.first(), my.first(), mz.first());
      Point projected_b(sx.second(), sy.second(), sz.second()), mean_b(mx.second(), my.second(), mz.second());
      const Point p_a(s.x[a], s.y[a], s.z[a]), p_b(s.x[b], s.y[b], s.z[b]);
      for (size_t k = common; k < la.size(); ++k) add_term(p_a, la[k], projected_a, mean_a);
      for (size_t k = common; k < lb.size(); ++k) add_term(p_b, lb[k], projected_b, mean_b);
      s.next[j] = finish(projected_a, mean_a, la.size());
      s.next[j + 1] = finish(projected_b, mean_b, lb.size());
    }
    if (j < moving) {
      const uint32_t a = s.moving[j];
      const MeshModel::IndexLists::List la = mesh.vertex_neighbours[a];
      const Point p(s.x[a], s.y[a], s.z[a]);
      Point projected, mean;
      for (uint32_t k : la) add_term(p, k, projected, mean);
      s.next[j] = finish(projected, mean, la.size());
    }
    for (uint32_t j = 0; j < moving; ++j) {
      const uint32_t v = s.moving[j];
      const Point& p = s.next[j];
      mesh.vertices[v].position = p;
      s.x[v] = p.x;
      s.y[v] = p.y;
      s.z[v] = p.z;
    }
  }
}

void MeshBuilder::build_edge_index() {
  const uint32_t n = mesh.vertices.size();
  vertex_edges.assign(n, std::set<MeshModel::EdgeInfo>());
  // Every triangle side filed under its vertex pair: sorted by pair, and
  // within a pair by triangle, each triangle once.
  struct Side {
    uint64_t pair;
    uint32_t triangle;
  };
  auto pair_of = [](uint32_t a, uint32_t b) {
    return (uint64_t(std::min(a, b)) << 32) | uint64_t(std::max(a, b));
  };
  std::vector<Side> sides;
  sides.reserve(3 * mesh.triangles.size());
  for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
    const auto& tri = mesh.triangles[t];
    for (unsigned i = 0; i < 3; ++i) sides.push_back({pair_of(tri.c[i], tri.c[(i + 1) % 3]), t});
  }
  std::stable_sort(sides.begin(), sides.end(), [](const Side& x, const Side& y) { return x.pair < y.pair; });
  sides.erase(std::unique(sides.begin(), sides.end(),
                          [](const Side& x, const Side& y) { return x.pair == y.pair && x.triangle == y.triangle; }),
              sides.end());

  // Each vertex keeps, for every pair on its triangles, the first side met
  // going through its triangles in order: that triangle first, then the
  // pair's others in index order.
  const uint32_t with_triangles = std::min<uint32_t>(n, uint32_t(mesh.vertex_triangles.size()));
  std::vector<Side> met;
  for (uint32_t v = 0; v < with_triangles; ++v) {
    met.clear();
    for (uint32_t t : mesh.vertex_triangles[v]) {
      const auto& tri = mesh.triangles[t];
      for (unsigned i = 0; i < 3; ++i) met.push_back({pair_of(tri.c[i], tri.c[(i + 1) % 3]), t});
    }
    std::stable_sort(met.begin(), met.end(), [](const Side& x, const Side& y) { return x.pair < y.pair; });
    met.erase(std::unique(met.begin(), met.end(), [](const Side& x, const Side& y) { return x.pair == y.pair; }),
              met.end());
    std::set<MeshModel::EdgeInfo>& edges = vertex_edges[v];
    for (const Side& side : met) {
      MeshModel::EdgeInfo edge(uint32_t(side.pair >> 32), uint32_t(side.pair));
      edge.triangles.push_back(side.triangle);
      auto first = std::lower_bound(sides.begin(), sides.end(), side.pair,
                                    [](const Side& x, uint64_t pair) { return x.pair < pair; });
      for (; first != sides.end() && first->pair == side.pair; ++first)
        if (first->triangle != side.triangle) edge.triangles.push_back(first->triangle);
      edges.emplace_hint(edges.end(), std::move(edge));
    }
  }
}

double MeshBuilder::get_energy(const MeshModel::EdgeInfo& edge) const {
  if (edge.triangles.empty()) return -1.0;
  if (edge.triangles.size() < 2) {
    Point n;
    if (!get_edge_boundary_normal(edge.first, edge.second, n, false)) return -1.0;
    const Point t = unit_or_zero(mesh.get_triangle_normal(edge.triangles[0]));
    const Point minus = t - n, plus = t + n;
    return std::min(minus * minus, plus * plus);
  }
  const Point t0 = unit_or_zero(mesh.get_triangle_normal(edge.triangles[0]));
  const Point t1 = unit_or_zero(mesh.get_triangle_normal(edge.triangles[1]));
  const Point d = t1 - t0;
  return d * d;
}

namespace {

// The offset search of diffuse_by_offsets with the mean get_energy of the
// vertex's edges as cost (edges it rates -1 left out), written out so that a
// trial position works out only the normals of the vertex's own triangles,
// beside those of the current positions. Only positions change during the
// search, so which edges count, the boundary normals they bend against and
// where their triangles sit among the vertex's own are settled once.
class EdgeBendingSearch {
 public:
  // Staying, one step back, one step forward; the first of least cost wins.
  static constexpr double kOffsets[3] = {0.0, -1.0, 1.0};

  explicit EdgeBendingSearch(const MeshBuilder& builder);

  // Every triangle's normal and unit normal at the current positions.
  void update_normals();
  // The vertices whose edges are known and whose own triangles are listed.
  uint32_t searchable() const { return with_triangles_; }
  // The sum of the normals of v's own triangles at the current positions.
  Point normal_sum(MeshModel::IndexLists::List own) const;
  // The offset of kOffsets whose trial p + (offset * step) * d bends v's
  // edges least.
  double best_offset(uint32_t v, const Point& p, const Point& d, double step);

 private:
  struct BendingEdge {
    uint32_t t0 = 0, t1 = 0;
    // Places of t0 and t1 in the vertex's own triangles, -1 for another's.
    int32_t own0 = -1, own1 = -1;
    bool boundary = false;
    Point normal;
  };
  struct PairPoint {
    DoublePair x, y, z;
  };

  void collect_edges();
  // The mean energy of v's edges, with the unit normals of v's own triangles
  // from trial_units when given.
  double mean_bending(uint32_t v, const Point* trial_units) const;
  // mean_bending for two trial positions of v at once, one per lane; each
  // lane does mean_bending's operations in its order.
  void mean_bending_of_moves(uint32_t v, MeshModel::IndexLists::List own, const Point& first, const Point& second,
                             double& cost_first, double& cost_second);
  // The unit normals of v's own triangles with v at trial, into out.
  void trial_units(uint32_t v, MeshModel::IndexLists::List own, const Point& trial, Point* out) const;

  const MeshBuilder& builder_;
  const MeshBuilder::Mesh& mesh_;
  const uint32_t n_, triangle_count_, with_edges_, with_triangles_;
  std::vector<uint32_t> edge_starts_{0};
  std::vector<BendingEdge> edges_;
  size_t most_own_ = 0;
  std::vector<Point> normals_, units_;
  std::vector<PairPoint> pair_units_;
  std::vector<Point> trial_units_;
};

EdgeBendingSearch::EdgeBendingSearch(const MeshBuilder& builder)
    : builder_(builder),
      mesh_(builder.mesh),
      n_(builder.mesh.vertices.size()),
      triangle_count_(builder.mesh.triangles.size()),
      with_edges_(std::min<uint32_t>(n_, uint32_t(builder.vertex_edges.size()))),
      with_triangles_(std::min<uint32_t>(with_edges_, uint32_t(builder.mesh.vertex_triangles.size()))),
      normals_(triangle_count_),
      units_(triangle_count_) {
  collect_edges();
  pair_units_.resize(most_own_);
  trial_units_.resize(3 * most_own_);
}

void EdgeBendingSearch::collect_edges() {
  auto place_among = [](MeshModel::IndexLists::List own, uint32_t t) {
    for (size_t k = 0; k < own.size(); ++k)
      if (own[k] == t) return int32_t(k);
    return int32_t(-1);
  };
  for (uint32_t v = 0; v < with_edges_; ++v) {
    const MeshModel::IndexLists::List own =
        v < with_triangles_ ? mesh_.vertex_triangles[v] : MeshModel::IndexLists::List(nullptr, nullptr);
    most_own_ = std::max(most_own_, own.size());
    for (const MeshModel::EdgeInfo& edge : builder_.vertex_edges[v]) {
      if (edge.triangles.empty()) continue;
      BendingEdge b;
      b.t0 = edge.triangles[0];
      if (edge.triangles.size() < 2) {
        if (!builder_.get_edge_boundary_normal(edge.first, edge.second, b.normal, false)) continue;
        b.boundary = true;
      } else {
        b.t1 = edge.triangles[1];
      }
      if (b.t0 >= triangle_count_ || b.t1 >= triangle_count_) continue;
      b.own0 = place_among(own, b.t0);
      if (!b.boundary) b.own1 = place_among(own, b.t1);
      edges_.push_back(b);
    }
    edge_starts_.push_back(uint32_t(edges_.size()));
  }
}

void EdgeBendingSearch::update_normals() {
  for (uint32_t t = 0; t < triangle_count_; ++t) {
    const MeshModel::TriangleIndices& tri = mesh_.triangles[t];
    if (tri.c[0] >= n_ || tri.c[1] >= n_ || tri.c[2] >= n_) continue;
    normals_[t] = mesh_.get_triangle_normal(t);
    units_[t] = unit_or_zero(normals_[t]);
  }
}

Point EdgeBendingSearch::normal_sum(MeshModel::IndexLists::List own) const {
  Point sum;
  for (uint32_t t : own) sum += normals_[t];
  return sum;
}

double EdgeBendingSearch::mean_bending(uint32_t v, const Point* trial_units) const {
  double total = 0.0;
  uint32_t counted = 0;
  for (uint32_t k = edge_starts_[v]; k < edge_starts_[v + 1]; ++k) {
    const BendingEdge& edge = edges_[k];
    const Point& t = trial_units && edge.own0 >= 0 ? trial_units[edge.own0] : units_[edge.t0];
    double energy;
    if (edge.boundary) {
      const Point minus = t - edge.normal, plus = t + edge.normal;
      energy = std::min(minus * minus, plus * plus);
    } else {
      const Point& u = trial_units && edge.own1 >= 0 ? trial_units[edge.own1] : units_[edge.t1];
      const Point d = u - t;
      energy = d * d;
    }
    total += energy;
    ++counted;
  }
  return counted > 0 ? total / counted : DBL_MAX;
}

void EdgeBendingSearch::mean_bending_of_moves(uint32_t v, MeshModel::IndexLists::List own, const Point& first,
                                              const Point& second, double& cost_first, double& cost_second) {
  const PairPoint trial = {DoublePair(first.x, second.x), DoublePair(first.y, second.y),
                           DoublePair(first.z, second.z)};
  auto at = [&](uint32_t c) {
    if (c == v) return trial;
    const Point& q = mesh_.vertices[c].position;
    return PairPoint{DoublePair::both(q.x), DoublePair::both(q.y), DoublePair::both(q.z)};
  };
  const DoublePair zero;
  for (size_t k = 0; k < own.size(); ++k) {
    const MeshModel::TriangleIndices& tri = mesh_.triangles[own[k]];
    const PairPoint p0 = at(tri.c[0]), p1 = at(tri.c[1]), p2 = at(tri.c[2]);
    const DoublePair ax = p1.x - p0.x, ay = p1.y - p0.y, az = p1.z - p0.z;
    const DoublePair bx = p2.x - p0.x, by = p2.y - p0.y, bz = p2.z - p0.z;
    const DoublePair cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
    const DoublePair length = sqrt(cx * cx + cy * cy + cz * cz);
    // A lane of zero length divides by zero here; select drops it.
    const DoublePair positive = less(zero, length);
    pair_units_[k] = {DoublePair::select(positive, cx / length, zero), DoublePair::select(positive, cy / length, zero),
                      DoublePair::select(positive, cz / length, zero)};
  }
  auto unit_of = [&](int32_t place, uint32_t t) {
    if (place >= 0) return pair_units_[size_t(place)];
    const Point& u = units_[t];
    return PairPoint{DoublePair::both(u.x), DoublePair::both(u.y), DoublePair::both(u.z)};
  };
  DoublePair total;
  uint32_t counted = 0;
  for (uint32_t k = edge_starts_[v]; k < edge_starts_[v + 1]; ++k) {
    const BendingEdge& edge = edges_[k];
    const PairPoint t = unit_of(edge.own0, edge.t0);
    DoublePair energy;
    if (edge.boundary) {
      const DoublePair nx = DoublePair::both(edge.normal.x), ny = DoublePair::both(edge.normal.y),
                       nz = DoublePair::both(edge.normal.z);
      const DoublePair mx = t.x - nx, my = t.y - ny, mz = t.z - nz;
      const DoublePair px = t.x + nx, py = t.y + ny, pz = t.z + nz;
      const DoublePair minus = mx * mx + my * my + mz * mz, plus = px * px + py * py + pz * pz;
      // std::min(minus, plus): plus only where it is strictly less.
      energy = DoublePair::select(less(plus, minus), plus, minus);
    } else {
      const PairPoint u = unit_of(edge.own1, edge.t1);
      const DoublePair dx = u.x - t.x, dy = u.y - t.y, dz = u.z - t.z;
      energy = dx * dx + dy * dy + dz * dz;
    }
    total += energy;
    ++counted;
  }
  if (counted == 0) {
    cost_first = cost_second = DBL_MAX;
    return;
  }
  const DoublePair mean = total / DoublePair::both(double(counted));
  cost_first = mean.first();
  cost_second = mean.second();
}

void EdgeBendingSearch::trial_units(uint32_t v, MeshModel::IndexLists::List own, const Point& trial,
                                    Point* out) const {
  auto corner = [&](uint32_t c) -> const Point& { return c == v ? trial : mesh_.vertices[c].position; };
  for (size_t k = 0; k < own.size(); ++k) {
    const MeshModel::TriangleIndices& tri = mesh_.triangles[own[k]];
    const Point& p0 = corner(tri.c[0]);
    out[k] = unit_or_zero(vesk::cross(corner(tri.c[1]) - p0, corner(tri.c[2]) - p0));
  }
}

double EdgeBendingSearch::best_offset(uint32_t v, const Point& p, const Point& d, double step) {
  const MeshModel::IndexLists::List own = mesh_.vertex_triangles[v];
  // A trial equal to p (a zero offset) can differ from it only in the sign
  // of a zero, which changes no energy: the current normals serve.
  Point trials[3];
  for (unsigned s = 0; s < 3; ++s) trials[s] = p + (kOffsets[s] * step) * d;
  double costs[3];
  if (trials[0] == p && trials[1] != p && trials[2] != p) {
    // The usual case: the two moves side by side, one per lane.
    costs[0] = mean_bending(v, nullptr);
    mean_bending_of_moves(v, own, trials[1], trials[2], costs[1], costs[2]);
  } else {
    const Point* trial_sets[3] = {nullptr, nullptr, nullptr};
    for (unsigned s = 0; s < 3; ++s) {
      if (trials[s] == p) continue;
      Point* out = &trial_units_[s * own.size()];
      trial_units(v, own, trials[s], out);
      trial_sets[s] = out;
    }
    for (unsigned s = 0; s < 3; ++s) costs[s] = mean_bending(v, trial_sets[s]);
  }
  double best = DBL_MAX;
  double best_offset = 0.0;
  for (unsigned s = 0; s < 3; ++s) {
    if (costs[s] < best) {
      best = costs[s];
      best_offset = kOffsets[s];
    }
  }
  return best_offset;
}

}  // namespace

void MeshBuilder::diffuse_minimum_edge_bending(uint32_t passes) {
  // Each trial moves a vertex by a hundredth of the grid step along the mean
  // normal of its triangles.
  constexpr double kStepsPerGridStep = 100.0;
  const uint32_t n = mesh.vertices.size();
  EdgeBendingSearch search(*this);
  const double step = grid_step / kStepsPerGridStep;
  std::vector<Point> next(n);
  for (uint32_t pass = 0; pass < passes; ++pass) {
    search.update_normals();
    for (uint32_t i = 0; i < n; ++i) {
      const Point p = mesh.vertices[i].position;
      next[i] = p;
      if (is_fixed(mesh.vertices[i]) || i >= search.searchable() || mesh.vertex_triangles[i].empty()) continue;
      const Point sum = search.normal_sum(mesh.vertex_triangles[i]);
      const double length = vesk::norm(sum);
      if (!(length > 0.0)) continue;
      const Point d = sum / length;
      next[i] = p + (search.best_offset(i, p, d, step) * step) * d;
    }
    for (uint32_t i = 0; i < n; ++i) mesh.vertices[i].position = next[i];
  }
}

void MeshBuilder::diffuse_minimum_area_planar(uint32_t passes, bool weighted) {
  auto along_plane_normal = [this](uint32_t i, Point& d) {
    d = plane.normal;
    return i < mesh.vertex_triangles.size();
  };
  auto covered_area = [this, weighted](uint32_t i) {
    double energy = 0.0;
    for (uint32_t t : mesh.vertex_triangles[i]) {
      const Point tn = mesh.get_triangle_normal(t);
      double area = vesk::norm(tn) / 2.0;
      if (weighted) {
        Point corner_normals;
        bool any = false;
        for (unsigned k = 0; k < 3; ++k) {
          const VertexInfo& c = mesh.vertices[mesh.triangles[t].c[k]];
          if (c.normal_kind == 0) continue;
          corner_normals += c.normal;
          any = true;
        }
        if (any) {
          const double w = 1.0 + unit_or_zero(tn) * unit_or_zero(corner_normals);
          const double z = w <= 2.0 ? (4.0 - w * w) / 4.0 : 0.0;
          area *= std::pow(z, 5);
        }
      }
      energy += area;
    }
    // No area at all is no evidence for a position.
    return energy != 0.0 ? energy : DBL_MAX;
  };
  diffuse_by_offsets(mesh.vertices, passes, grid_step / 100.0, along_plane_normal, covered_area);
}

void MeshBuilder::diffuse_fit_to_normals(uint32_t passes) {
  auto along_plane_normal = [this](uint32_t, Point& d) {
    d = plane.normal;
    return true;
  };
  auto normal_misfit = [this](uint32_t i) {
    Point sum;
    if (i < mesh.vertex_triangles.size()) {
      for (uint32_t t : mesh.vertex_triangles[i]) sum += mesh.get_triangle_normal(t);
    }
    const double w = mesh.vertices[i].normal * unit_or_zero(sum) + 1.0;
    return w <= 2.0 ? (4.0 - w * w) / 4.0 : 0.0;
  };
  diffuse_by_offsets(mesh.vertices, passes, grid_step / 100.0, along_plane_normal, normal_misfit);
}

void MeshBuilder::initialize_internal_positions() {
  // The sketch points together weigh five times the loop.
  const double sketch_weight =
      sketch_points.empty() ? 0.0 : 5.0 * double(outer_loop.size()) / double(sketch_points.size());
  Point weighted_sum;
  double total_weight = 0.0;
  for (uint32_t i = 0; i < outer_loop.size(); ++i) {
    if (!is_fixed(outer_loop[i])) continue;
    weighted_sum += outer_loop[i].position;
    total_weight += 1.0;
  }
  for (uint32_t i = 0; i < sketch_points.size(); ++i) {
    if (!is_fixed(sketch_points[i])) continue;
    weighted_sum += sketch_weight * sketch_points[i].position;
    total_weight += sketch_weight;
  }
  if (!(total_weight > 0.0)) return;
  const Point c = weighted_sum / total_weight;
  for (uint32_t i = 0; i < mesh.vertices.size(); ++i) {
    VertexInfo& v = mesh.vertices[i];
    if (is_fixed(v)) continue;
    v.position += ((c - v.position) * plane.normal) * plane.normal;
  }
}
