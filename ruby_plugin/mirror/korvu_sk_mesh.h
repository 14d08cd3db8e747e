// The editable mirror of a piece of the host model. The plug-in copies the
// host's vertices, edges, face loops and faces in one record at a time, each
// carrying the host's entity id, then end_create turns the ids into table
// indices and replaces every face by triangles that share edges.
//
// Records are never removed: merging and deleting clear `valid`, reference
// sets may keep naming such records, and every reader skips them. Only
// clear (or begin_create) empties the tables.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mirror/reduction_parameters.h"
#include "vesk/geometry.h"
#include "vesk/static_vector.h"

class ConstrainedDelaunay;

class KorvuSkMesh {
 public:
  using Vector3 = vesk::Coordinate3D<double>;

  // An absent index or id everywhere in the mirror.
  static constexpr uint32_t INVALID_INDEX = 0xFFFFFFFFu;
  // Vertex slots; the table never grows.
  static constexpr uint32_t kVertexCapacity = 1501;

  // Indices of other records, iterated in ascending order.
  using EntityReferences = std::set<uint32_t>;

  // Entity id -> table index; looking up an absent id gives INVALID_INDEX.
  class EntityIdToIndex : public std::map<uint32_t, uint32_t> {
   public:
    uint32_t operator()(uint32_t id) const {
      const auto found = find(id);
      return found == end() ? INVALID_INDEX : found->second;
    }
  };

  // Two vertex ids, smaller first, ordered by first then second.
  struct VertexPair {
    uint32_t first = 0;
    uint32_t second = 0;
    VertexPair() = default;
    VertexPair(uint32_t a, uint32_t b) : first(a < b ? a : b), second(a < b ? b : a) {}
    bool operator<(const VertexPair& o) const { return first != o.first ? first < o.first : second < o.second; }
  };
  using VertexPairToIndex = std::map<VertexPair, uint32_t>;

  // The three fields every record begins with. entity_id is the host id while
  // the mirror is built and the record's own index once it is created.
  struct Entity {
    uint32_t entity_id_ = INVALID_INDEX;
    bool valid = true;
    uint32_t host_entity_id = 0;

    uint32_t entity_id() const { return entity_id_; }
    bool is_valid() const { return valid; }
  };

  struct Vertex : Entity {
    enum : uint8_t { FIXED = 0x01, LOCKED = 0x02, HAS_TARGET = 0x04, SPLIT = 0x08, HAS_NORMAL = 0x10,
                     BOUNDARY_FIXED = 0x20 };
    uint8_t flags = 0;
    Vector3 normal;
    Vector3 position;
    Vector3 target;
    uint32_t lock_id = 0;
    uint32_t page_id = 0;
    EntityReferences edge_refs;
    EntityReferences triangle_refs;
    uint32_t merge_count = 0;       // reduction's working field
    Vector3 reference_normal;       // reduction's working field
  };

  struct Edge : Entity {
    enum : uint8_t { SMOOTH = 0x01, SOFT = 0x02, HIDDEN = 0x04, GHOST = 0x08, BOUNDARY = 0x10 };
    std::string layer_name;
    uint8_t flags = 0;
    int32_t curve_id = 0;
    double arc_radius = 0.0;
    Vector3 arc_center;
    // End vertices: host ids while building, vertex indices once created.
    uint32_t start_index = INVALID_INDEX;
    uint32_t end_index = INVALID_INDEX;
    EntityReferences triangle_refs;

    uint32_t start() const { return start_index; }
    uint32_t end() const { return end_index; }
  };

  struct Loop : Entity {
    bool outer = false;
    std::vector<uint32_t> vertex_ids;  // corners in host order
  };

  // What a host face passes on to each triangle made from it.
  struct FaceAttributes : Entity {
    enum : uint8_t { HAS_NORMAL = 0x01, BOUNDARY_FIXED = 0x08 };
    struct TexturePosition {
      Vector3 point;  // model point
      Vector3 uv;     // texture coordinate attached to it
    };
    using TexturePositions = vesk::StaticVector<TexturePosition, 4>;

    std::string layer_name;
    uint8_t flags = 0;
    Vector3 normal;
    std::string material_name[2];            // 0 front, 1 back
    TexturePositions texture_positions[2];   // 0 front, 1 back
  };

  struct LoopReference {
    uint32_t loop_id = INVALID_INDEX;
    bool outer = false;
  };

  struct Face : FaceAttributes {
    std::vector<LoopReference> loops;
    uint32_t outer_loop_index = INVALID_INDEX;  // position in `loops`
  };

  struct Triangle : FaceAttributes {
    // edges[i] joins vertices[i] and vertices[(i + 1) % 3].
    uint32_t vertices[3] = {INVALID_INDEX, INVALID_INDEX, INVALID_INDEX};
    uint32_t edges[3] = {INVALID_INDEX, INVALID_INDEX, INVALID_INDEX};
    // Toggled when the winding is turned; corner lists for the host honour it.
    bool reversed = false;
  };

  // What one triangle of a collapsed edge contributes to the collapse; all
  // fields INVALID_INDEX when the triangle does not fit it.
  struct MergeEdgeInfo {
    uint32_t collapsed_edge = INVALID_INDEX;
    uint32_t removed_edge = INVALID_INDEX;
    uint32_t kept_edge = INVALID_INDEX;
    uint32_t removed_vertex = INVALID_INDEX;
    uint32_t kept_vertex = INVALID_INDEX;
    uint32_t triangle = INVALID_INDEX;
  };

  // One flood-fill step: make `triangle` run along its edge from x to y.
  struct GrowInfo {
    uint32_t triangle;
    uint32_t x;
    uint32_t y;
  };

  std::deque<Loop> loops;
  std::deque<Face> faces;
  EntityIdToIndex vertex_id_map;  // kept after end_create
  EntityIdToIndex edge_id_map;
  EntityIdToIndex loop_id_map;
  EntityIdToIndex face_id_map;
  std::vector<std::pair<Vector3, uint32_t>> position_index;
  VertexPairToIndex vertex_pair_map;
  std::array<Vertex, kVertexCapacity> vertices;
  uint32_t vertex_count = 0;
  std::deque<Edge> edges;
  std::deque<Triangle> triangles;

  KorvuSkMesh() = default;
  KorvuSkMesh(const KorvuSkMesh&) = delete;
  KorvuSkMesh& operator=(const KorvuSkMesh&) = delete;

  // Raised whenever records are released or renumbered (clear, a build, a
  // merge, a deletion sweep), so that element handles taken before can tell.
  uint64_t generation() const { return generation_; }
  // True between a successful end_create and the next clear.
  bool is_created() const { return created_; }

  // --- Building -----------------------------------------------------------

  void begin_create() { clear(); }
  // Empties every table and map; the vertex slots fall out of use.
  void clear();
  // Index of the vertex (an existing one for a known id). kVertexCapacity
  // when the table is full: the vertex is then not stored and its id is not
  // remembered.
  uint32_t append_vertex(const Vertex& vertex);
  // Index of the edge; an id appended before keeps its first record.
  uint32_t append_edge(const Edge& edge);
  // For an edge without a host entity: deduplicated by its end pair against
  // other such edges. Its entity id becomes its own index (written into edge).
  uint32_t append_edge_wo_entity_id(Edge& edge);
  uint32_t append_loop(const Loop& loop);
  uint32_t append_face(const Face& face);
  // Setters by host id; false for an unknown id. The face setters work only
  // while the faces exist (before end_create).
  bool set_face_color(uint32_t face_id, bool front, const std::string& colour);
  bool set_face_material(uint32_t face_id, bool front, const std::string& material,
                         const FaceAttributes::TexturePositions& positions);
  bool set_vertex_is_boundary_fixed(uint32_t vertex_id, bool fixed);
  bool set_vivudire_vertex_position(uint32_t vertex_id, const Vector3& position);
  // Converts ids to indices and triangulates every face. False, changing
  // nothing, when the table is full or the mirror is already created; false
  // with the mirror cleared when a record names something never appended or
  // a face cannot be triangulated.
  bool end_create(bool hide_new_edges);

  // --- Triangulation of faces ---------------------------------------------

  bool triangulate(bool hide_new_edges);
  // Fits a plane to the face's corners and triangulates its loops (holes
  // included) into triangulator. False for fewer than three points or a
  // failed triangulation.
  bool triangulate_face(const Face& face, ConstrainedDelaunay& triangulator);
  // Appends triangle a, b, c (vertex indices, in that order) with the face's
  // attributes, reusing the edges vertex_pair_map knows and making the rest.
  void append_triangle(uint32_t a, uint32_t b, uint32_t c, bool hide_new_edges, const FaceAttributes& attributes);
  // Appends three edges, a loop and a face for the triangle a, b, c (vertex
  // entity ids) for a later end_create. False for repeated ids.
  bool append_triangle_face(uint32_t a, uint32_t b, uint32_t c, uint32_t& next_edge_id, uint32_t& next_face_id);

  // --- Queries, normals, restore maps -------------------------------------

  // Nearest indexed vertex within 1e-5, else INVALID_INDEX (needs begin_restore).
  uint32_t find_vertex(const Vector3& position) const;
  // Edge joining two vertex indices, either order, else INVALID_INDEX.
  uint32_t find_edge(uint32_t a, uint32_t b) const;
  void begin_restore();
  void end_restore();
  void build_position_to_vertex_index(bool force);
  void build_vertex_pair_to_edge_index(bool force);
  // Both triangles of an edge with exactly two (smaller index first).
  bool get_two_faces_of_edge(const Edge& edge, Triangle*& first, Triangle*& second);
  Vector3 get_center_of_mass() const;
  void compute_bounding_box_size(double& dx, double& dy, double& dz) const;
  void translate(const Vector3& offset);
  void reverse_triangles();
  bool compute_triangle_normal(const Triangle& triangle, Vector3& normal) const;
  bool compute_triangle_normal(uint32_t triangle, Vector3& normal) const;
  void build_triangle_normals();
  bool compute_vertex_normal(const Vertex& vertex, Vector3& normal) const;
  bool compute_vertex_normal(uint32_t vertex, Vector3& normal) const;
  void build_vertex_normals();
  // The target takes the source's lock and page ids where its own are 0.
  void transfer_vertex_attributes(const Vertex& from, Vertex& to);
  // Draws the valid triangles into the current OpenGL context: the surface
  // in light grey, with edges also their outlines in red. Every state it
  // changes is restored; without OpenGL it draws nothing.
  void draw(bool with_edges) const;
  void draw_surface() const;
  void draw_edges() const;
  // Drawing hooks that do nothing.
  static void begin_draw() {}
  static void end_draw() {}
  // Lists every edge and triangle record on the standard output.
  void dump_stuff() const;

  // --- Export -------------------------------------------------------------

  // Writes the mirror as a VRML97 scene (centred, scaled to +-5) through a
  // file put in place only when complete. False when it could not be written.
  bool export_to_vrml(const std::string& path) const;

  // --- Quad meshes --------------------------------------------------------

  // Clears the mirror and builds in it the triangulated patch spanned by four
  // sampled sides, in order around it (each starting where the previous one
  // ends; at most 18 points each are used). False when a side cannot be
  // fitted or the patch cannot be triangulated.
  bool create_quad_mesh_tesel(const std::vector<Vector3>& side0, const std::vector<Vector3>& side1,
                              const std::vector<Vector3>& side2, const std::vector<Vector3>& side3);
  // The same patch as a regular grid: the used boundary samples around it
  // and every crossing of the two segment families inside, two triangles a
  // cell. False as above, or when the sides leave a grid cell without a
  // vertex.
  bool create_quad_mesh_grid(const std::vector<Vector3>& side0, const std::vector<Vector3>& side1,
                             const std::vector<Vector3>& side2, const std::vector<Vector3>& side3);

  // --- Reduction ----------------------------------------------------------

  // Collapses vertices whose removal keeps the surface within the limits of
  // ReductionParameters::current(), then deletes triangles without area.
  void reduce();
  // Inside a smooth, two-sided region of one material, and not fixed.
  bool can_reduce_vertex_over_surface(uint32_t vertex) const;
  // Whether the valid triangles of the edge differ in their material names.
  bool is_material_boundary_edge(uint32_t edge) const;
  // The vertex's position and normal as its neighbours predict them.
  bool interpolate_vertex(uint32_t vertex, Vector3& position, Vector3& normal);
  // Whether the vertex may be collapsed along the edge.
  bool can_merge_over_edge(uint32_t edge, uint32_t vertex) const;
  // True when the collapse keeps every remaining triangle's normal within
  // the face rotation angle.
  bool does_merge_crease_mesh(uint32_t edge, uint32_t vertex) const;
  double compute_edge_length(uint32_t edge) const;

  // --- Vertex merging -----------------------------------------------------

  // Collapses edge e: vertex a (one of its ends) disappears, the other stays.
  void merge_vertices(uint32_t e, uint32_t a);
  MergeEdgeInfo get_merge_edge_info(uint32_t t, uint32_t v, uint32_t e) const;
  void merge_edges(uint32_t collapsed, uint32_t removed, uint32_t kept, uint32_t removed_vertex,
                   uint32_t kept_vertex, uint32_t triangle, const EntityReferences& removed_triangles);
  void collect_new_edges(Vertex& from, Vertex& to, EntityReferences& new_edges, VertexPairToIndex& pairs,
                         const EntityReferences& removed_edges,
                         std::vector<std::pair<uint32_t, uint32_t>>& replacements);
  void find_and_replace_edge(uint32_t old_edge, uint32_t new_edge);
  static void transfer_edge_attributes(const Edge& from, Edge& to);
  // Merges vertex a into b when an edge joins them; otherwise changes nothing.
  // False (nothing changed) for indices outside the tables.
  bool find_and_replace_vertex(uint32_t a, uint32_t b);

  // --- Orientation, edge flips, linear triangles --------------------------

  // Consistent winding by flood fill; with a non-zero direction the whole
  // mesh then turns so that most normals face `point`.
  void orient_triangles(const Vector3& point, const Vector3& direction);
  void grow_from_triangle(const GrowInfo& info, std::deque<GrowInfo>& stack, std::set<uint32_t>& visited);
  void delete_linear_triangles();
  bool is_triangle_linear(const Triangle& triangle) const;
  bool flip_edge(Edge& edge, bool flag);
  void get_vertex_faces(uint32_t vertex, std::set<uint32_t>& faces) const;

  // --- Verification (debugging aid) ---------------------------------------

  bool verify_mesh(uint32_t id) const;
  bool verify_vertex(uint32_t vi, bool allow_invalid, uint32_t id1, uint32_t id2) const;
  bool verify_edge(uint32_t ei, bool allow_invalid, uint32_t id1, uint32_t id2) const;
  bool verify_triangle(uint32_t ti, bool allow_invalid, uint32_t id1, int32_t id2) const;

 private:
  void renumbered() { ++generation_; }
  static void reverse_triangle(Triangle& triangle);
  // Checks that every loop, corner and outer loop index a face names was
  // appended; writes what it found and answers false otherwise.
  bool face_references_resolve(const Face& face) const;

  uint64_t generation_ = 0;
  bool created_ = false;
};

// An element of the reduction's candidate list: one vertex record of the
// mirror's table.
struct ReductionVertexReference {
  KorvuSkMesh::Vertex* vertex;
};

// Puts the list in the order of the process-wide shuffle sequence.
void shuffle_vertex_references(std::vector<ReductionVertexReference>& list);
