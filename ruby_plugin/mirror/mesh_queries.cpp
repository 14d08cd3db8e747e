// Look-ups in a built mirror (by position and by vertex pair, through the
// restore maps), normals, centre and extent, whole-mesh moves and the record
// dump used while debugging.
#include <cmath>
#include <iostream>

#include "mirror/korvu_sk_mesh.h"

namespace {

// A distance in model units, whereas the starting value below is a squared distance; find_vertex
// takes the root before comparing with this one.
constexpr double kFindVertexRadius = 1e-5;
// Entries 1e5 or more away are never taken. With nothing found the root of this value is 1e5, far
// above the find radius, so the search ends in INVALID_INDEX.
constexpr double kInitialBestSquaredDistance = 1e10;
// A triangle normal joins a vertex normal only within 30 degrees of the first.
const double kNormalSmoothingCosine = std::cos(M_PI / 6.0);

}  // namespace

// Scans the whole position index for the nearest entry and returns its entity id. The index has to
// be filled first, normally by begin_restore; while it is empty, every look-up fails.
uint32_t KorvuSkMesh::find_vertex(const Vector3& position) const {
  double best = kInitialBestSquaredDistance;
  uint32_t found = 0;
  for (const auto& entry : position_index) {
    const Vector3 d = entry.first - position;
    const double distance = d * d;
    // The strict comparison keeps the earliest entry when two lie at the same distance.
    if (distance < best) {
      best = distance;
      found = entry.second;
    }
  }
  return std::sqrt(best) > kFindVertexRadius ? INVALID_INDEX : found;
}

uint32_t KorvuSkMesh::find_edge(uint32_t a, uint32_t b) const {
  const auto found = vertex_pair_map.find(VertexPair(a, b));
  return found == vertex_pair_map.end() ? INVALID_INDEX : found->second;
}

// Both maps are rebuilt by force, so entries left over from an earlier state of the mesh cannot
// answer find_vertex or find_edge.
void KorvuSkMesh::begin_restore() {
  build_position_to_vertex_index(true);
  build_vertex_pair_to_edge_index(true);
}

// Emptying the maps also matters to later unforced builds, which take a map that has entries as
// ready and return at once.
void KorvuSkMesh::end_restore() {
  position_index.clear();
  vertex_pair_map.clear();
}

// Without force a filled index is kept as it stands, so pass true after vertices have moved or
// been deleted.
void KorvuSkMesh::build_position_to_vertex_index(bool force) {
  if (force) position_index.clear();
  if (!position_index.empty()) return;
  for (uint32_t slot = 0; slot < vertex_count; ++slot)
    if (vertices[slot].is_valid()) position_index.emplace_back(vertices[slot].position, vertices[slot].entity_id());
}

void KorvuSkMesh::build_vertex_pair_to_edge_index(bool force) {
  if (force) vertex_pair_map.clear();
  if (!vertex_pair_map.empty()) return;
  for (const Edge& edge : edges)
    if (edge.is_valid()) vertex_pair_map.emplace(VertexPair(edge.start(), edge.end()), edge.entity_id());
}

// Succeeds only for an edge with exactly two triangle references; a border edge with one, or an
// edge shared by three, gives false and two null pointers. The pointers lead into the triangle
// table and last only until it is resized.
bool KorvuSkMesh::get_two_faces_of_edge(const Edge& edge, Triangle*& first, Triangle*& second) {
  first = nullptr;
  second = nullptr;
  if (edge.triangle_refs.size() != 2) return false;
  const uint32_t a = *edge.triangle_refs.begin();
  const uint32_t b = *edge.triangle_refs.rbegin();
  if (b >= triangles.size()) return false;
  first = &triangles[a];
  second = &triangles[b];
  return true;
}

// The plain mean of the valid vertex positions, with no weighting by area. Corners (0,0,0),
// (3,0,0) and (3,3,0) give (2,1,0).
KorvuSkMesh::Vector3 KorvuSkMesh::get_center_of_mass() const {
  Vector3 sum;
  uint32_t count = 0;
  for (uint32_t slot = 0; slot < vertex_count; ++slot) {
    if (!vertices[slot].is_valid()) continue;
    sum += vertices[slot].position;
    ++count;
  }
  return count ? sum / double(count) : Vector3();
}

void KorvuSkMesh::compute_bounding_box_size(double& dx, double& dy, double& dz) const {
  dx = dy = dz = 0.0;
  if (vertex_count == 0) return;
  // Starting from a real vertex rather than from zero keeps the origin out of the box: x values
  // from 5 to 8 give dx = 3, not 8.
  Vector3 low = vertices[0].position;
  Vector3 high = low;
  for (uint32_t slot = 1; slot < vertex_count; ++slot) {
    const Vector3& p = vertices[slot].position;
    low = Vector3(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
    high = Vector3(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
  }
  dx = high.x - low.x;
  dy = high.y - low.y;
  dz = high.z - low.z;
}

// The texture points move along so that they stay in place on the surface. Normals do not change
// under a translation, but position_index still holds the old positions until it is rebuilt by
// force.
void KorvuSkMesh::translate(const Vector3& offset) {
  for (uint32_t slot = 0; slot < vertex_count; ++slot) vertices[slot].position += offset;
  for (Triangle& t : triangles) {
    if (!t.is_valid()) continue;
    for (auto& side : t.texture_positions)
      for (auto& position : side) position.point += offset;
  }
}

// Side i joins corners i and i + 1, wrapping round. After corners 1 and 2 trade places, side 0
// joins old corners 0 and 2, which was side 2, and side 1 keeps its pair; hence only edges 0 and 2
// are swapped. The reversed flag is left to the caller.
void KorvuSkMesh::reverse_triangle(Triangle& t) {
  std::swap(t.vertices[1], t.vertices[2]);
  std::swap(t.edges[0], t.edges[2]);
  t.normal = Vector3(-t.normal.x, -t.normal.y, -t.normal.z);
}

void KorvuSkMesh::reverse_triangles() {
  for (Triangle& t : triangles) {
    reverse_triangle(t);
    t.reversed = !t.reversed;
  }
}

// Corners running anticlockwise give a normal toward the viewer: (0,0,0), (1,0,0), (0,1,0) yield
// (0,0,1). On false the output argument is left untouched.
bool KorvuSkMesh::compute_triangle_normal(const Triangle& t, Vector3& normal) const {
  const Vector3& a = vertices[t.vertices[0]].position;
  const Vector3& b = vertices[t.vertices[1]].position;
  const Vector3& c = vertices[t.vertices[2]].position;
  const Vector3 n = vesk::cross(b - a, c - b);
  const double length = vesk::norm(n);
  // This only prevents a division by zero. A very thin triangle still gets a normal here;
  // is_triangle_linear is the test with a tolerance.
  if (length == 0.0) return false;
  normal = n / length;
  return true;
}

bool KorvuSkMesh::compute_triangle_normal(uint32_t triangle, Vector3& normal) const {
  return compute_triangle_normal(triangles[triangle], normal);
}

// Has to run before build_vertex_normals, which uses only triangles carrying HAS_NORMAL.
void KorvuSkMesh::build_triangle_normals() {
  for (Triangle& t : triangles) {
    if (!t.is_valid()) continue;
    Vector3 n;
    if (compute_triangle_normal(t, n)) {
      t.normal = n;
      t.flags |= FaceAttributes::HAS_NORMAL;
    } else {
      t.normal = Vector3();
      t.flags &= uint8_t(~FaceAttributes::HAS_NORMAL);
    }
  }
}

// The first usable triangle is the reference, and the others are compared with it rather than with
// the running sum. Each joined normal is within 30 degrees of it, so the sum cannot cancel out and
// the division is by a non-zero length.
bool KorvuSkMesh::compute_vertex_normal(const Vertex& vertex, Vector3& normal) const {
  normal = Vector3();
  const Triangle* reference = nullptr;
  for (uint32_t index : vertex.triangle_refs) {
    if (index >= triangles.size()) continue;
    const Triangle& t = triangles[index];
    if (!t.is_valid() || !(t.flags & FaceAttributes::HAS_NORMAL)) continue;
    if (!reference) {
      reference = &t;
      normal += t.normal;
    } else if (reference->normal * t.normal >= kNormalSmoothingCosine) {
      normal += t.normal;
    }
  }
  if (!reference) return false;
  normal /= vesk::norm(normal);
  return true;
}

bool KorvuSkMesh::compute_vertex_normal(uint32_t vertex, Vector3& normal) const {
  return compute_vertex_normal(vertices[vertex], normal);
}

void KorvuSkMesh::build_vertex_normals() {
  for (uint32_t slot = 0; slot < vertex_count; ++slot) {
    Vertex& v = vertices[slot];
    if (!v.is_valid()) continue;
    Vector3 n;
    if (compute_vertex_normal(v, n)) {
      v.normal = n;
      v.flags |= Vertex::HAS_NORMAL;
    } else {
      // Clearing the flag as well makes interpolate_vertex pass over this vertex as a neighbour.
      v.normal = Vector3();
      v.flags &= uint8_t(~Vertex::HAS_NORMAL);
    }
  }
}

// Zero counts as unset: a value already present in the target is never overwritten.
void KorvuSkMesh::transfer_vertex_attributes(const Vertex& from, Vertex& to) {
  if (to.lock_id == 0) to.lock_id = from.lock_id;
  if (to.page_id == 0) to.page_id = from.page_id;
}

void KorvuSkMesh::dump_stuff() const {
  std::cout << "DUMPING EDGES BEGIN" << std::endl;
  for (uint32_t i = 0; i < edges.size(); ++i)
    std::cout << " k= " << i << " " << int(edges[i].is_valid()) << " " << edges[i].start() << " " << edges[i].end()
              << std::endl;
  std::cout << "DUMPING EDGES END" << std::endl;
  std::cout << "DUMPING TRIANGLES BEGIN" << std::endl;
  for (uint32_t i = 0; i < triangles.size(); ++i) {
    const Triangle& t = triangles[i];
    std::cout << " t= " << i << " " << int(t.is_valid()) << " " << t.edges[0] << " " << t.edges[1] << " "
              << t.edges[2] << std::endl;
  }
  std::cout << "DUMPING TRIANGLES END" << std::endl;
}
