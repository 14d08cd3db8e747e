// ProjectedCurveOptimization: the curve network optimiser. One object holds a
// network of at most 150 nodes with the lines, curves and triangular faces
// between them, the edges its faces share, the parameters of its smoothing
// passes and a capture of the standard streams into a log file.
//
// The plug-in fills it by its own unsigned ids (add_vertex, add_line,
// add_face), runs a pass, and reads the moved nodes and control points back.
// A pass builds the edge graph when there is none (build_edges), numbers the
// free nodes as unknowns and solves Gauss-Newton normal equations of the
// smoothness costs: one unknown per node along its normal, or three for a
// node without a normal in the direction-free passes.
//
// Units: network_model.cpp (records, adds, clears, log capture),
// network_edits.cpp (the edits behind the Ruby methods), edge_graph.cpp
// (edges, wings, orientation of every node's fan), edge_costs.cpp
// (residuals, derivatives, one-unknown assembly), direction_free_costs.cpp
// (1-or-3-unknown assembly), node_solvers.cpp (elimination, solves, time
// estimate), smoothing_passes.cpp (the passes and the node search),
// photo_side.cpp (images, pages, cameras, face textures, error alert); the
// model-file texture locator is texture_locator.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "optimiser/curve_network.h"
#include "vesk/file_streams.h"
#include "vesk/matrix.h"
#include "vesk/member.h"
#include "vesk/rnd.h"
#include "vesk/static_vector.h"
#include "vesk/stdio_redirect.h"
#include "vesk/tnt_arrays.h"

// One page image: its name, the file that holds it and where its data begins.
struct ImageLocation {
  std::string image_name;
  std::string file_name;
  uint64_t data_position = 0;  // 64-bit: model files may exceed 4 GiB
};

class ProjectedCurveOptimization {
 public:
  using Matrix = TNT::Array2D<double>;
  using Vector = TNT::Array1D<double>;
  using Jacobian = vesk::FixedMatrix<double, 3, 3>;

  static constexpr uint32_t kMaxNodes = 150;
  static constexpr uint32_t kNoUnknown = 0xFFFFFFFFu;
  static constexpr uint32_t kErrorOutOfMemory = 1;

  ProjectedCurveOptimization();
  ~ProjectedCurveOptimization();
  ProjectedCurveOptimization(const ProjectedCurveOptimization&) = delete;
  ProjectedCurveOptimization& operator=(const ProjectedCurveOptimization&) = delete;

  // --- Network model -------------------------------------------------------

  // Adds a node. A known id only gains the pending fixed flag when outside is
  // true; a new id while 150 nodes exist is refused (false) and sets the
  // vertex limit flag. A new outside node is fixed at once.
  bool add_vertex(uint32_t id, const Point3& position, bool outside);
  // Adds a straight line between two known nodes; true and no change when the
  // line id exists, false when a node id is unknown.
  bool add_line(uint32_t line_id, uint32_t first_id, uint32_t second_id);
  // Adds a face over three known nodes: 1 added, 2 the face id exists, 0 a
  // node id is unknown.
  int add_face(uint32_t face_id, uint32_t a, uint32_t b, uint32_t c);
  // Removes every line (and the nodes' references to them).
  void clear_lines();
  // Removes every face and edge (and the nodes' references to them).
  void clear_faces();
  // Marks the node table for clearing; the next add or pass completes it.
  void clear_vertices() { vertices_cleared = true; }
  // Empties the node table when a clear is pending; otherwise nothing.
  void complete_pending_clear();
  // The node of an id, or null.
  LinePoint3D* find_node(uint32_t id);
  // The line of an id, or null.
  LineBase3D* find_line(uint32_t line_id);

  // Every other line at the node as seen from it: its near end first and the
  // control point next to the node first (NaN for straight lines). The end
  // list is emptied first; the control list is only appended to.
  void obtain_corner_points(const LineBase3D& line, const LinePoint3D& node, std::vector<Dual3DPoints>& ends,
                            std::vector<Dual3DPoints>& controls);

  // Redirects the standard streams into the log file at path (appending or
  // emptying it) until release_outputs. A path that is a symbolic link or not
  // a regular file is not opened; the streams are redirected all the same
  // and their output is lost, as with any log that cannot be opened.
  void capture_outputs(const std::string& path, bool append);
  // Gives the standard streams back (each only while it still writes to the
  // log) and closes the log.
  void release_outputs();

  // --- Edge graph ----------------------------------------------------------

  // The edge key of two node ids, the same in either order.
  static uint64_t edge_key(uint32_t a, uint32_t b);
  // Builds the edges of every face, their wings, every node's orientation
  // marks, and fixes boundary nodes when optimize_nodes_fix_boundary_vertices.
  void build_edges();
  PointerEdge3D& add_edge(FaceBase3D& face, LinePoint3D& a, LinePoint3D& b);
  using NodeEdgeMap = std::map<LinePoint3D*, PointerEdge3D*>;
  void add_vertex_edge(LinePoint3D& node, PointerEdge3D& edge, NodeEdgeMap& previous, NodeEdgeMap& next,
                       NodeEdgeMap& pending);
  uint8_t get_edge_orientation(uint8_t side, PointerEdge3D& edge, NodeEdgeMap& previous, NodeEdgeMap& next,
                               NodeEdgeMap& pending);
  // Sets the pending fixed flag of both ends of every edge with fewer than
  // two faces.
  void fix_boundary_vertices();
  // Makes the edge between two node ids smooth, or a crease with a target
  // angle in degrees (0 keeps the angle); false when there is no such edge.
  bool modify_edge(uint32_t a, uint32_t b, bool smooth, double degrees);

  // --- Edge and distribution costs ----------------------------------------
  // Residuals of one edge seen from one of its four nodes P (an end, members
  // ending in 1, or a wing, members ending in 2) and their exact derivatives
  // with respect to P: along P's normal (a) or P's coordinates (b). The flag
  // picks the sign that makes every node of an edge see the same residual.

  void calculate_edge_cost_and_derivative1a(const LinePoint3D& P, const LinePoint3D& B, const LinePoint3D& C,
                                            const LinePoint3D& D, Point3& residual, Point3& derivative,
                                            bool flag) const;
  void calculate_edge_cost_and_derivative2a(const LinePoint3D& P, const LinePoint3D& B, const LinePoint3D& C,
                                            const LinePoint3D& D, Point3& residual, Point3& derivative,
                                            bool flag) const;
  void calculate_edge_cost_and_derivative1b(const LinePoint3D& P, const LinePoint3D& B, const LinePoint3D& C,
                                            const LinePoint3D& D, Point3& residual, Jacobian& J, bool flag) const;
  void calculate_edge_cost_and_derivative2b(const LinePoint3D& P, const LinePoint3D& B, const LinePoint3D& C,
                                            const LinePoint3D& D, Point3& residual, Jacobian& J, bool flag) const;
  void calculate_hard_edge_cost_and_derivative1a(const LinePoint3D& P, const LinePoint3D& B, const LinePoint3D& C,
                                                 const LinePoint3D& D, double c, double& residual,
                                                 double& derivative) const;
  void calculate_hard_edge_cost_and_derivative2a(const LinePoint3D& P, const LinePoint3D& B, const LinePoint3D& C,
                                                 const LinePoint3D& D, double c, double& residual,
                                                 double& derivative) const;
  void calculate_hard_edge_cost_and_derivative1b(const LinePoint3D& P, const LinePoint3D& B, const LinePoint3D& C,
                                                 const LinePoint3D& D, double c, double& residual,
                                                 Point3& gradient) const;
  void calculate_hard_edge_cost_and_derivative2b(const LinePoint3D& P, const LinePoint3D& B, const LinePoint3D& C,
                                                 const LinePoint3D& D, double c, double& residual,
                                                 Point3& gradient) const;

  // Adds a smooth (angle) edge's Gauss-Newton terms to H (n x n) and g (n),
  // n = variable_count, one unknown per variable node along its normal.
  void calculate_edge_costs(const PointerEdge3D& edge, Matrix& H, Vector& g) const;
  void calculate_hard_edge_costs(const PointerEdge3D& edge, Matrix& H, Vector& g) const;
  // |P - mean of its neighbours|^2 (NaN without neighbours); raises
  // max_distance to the largest neighbour-to-neighbour distance.
  double calculate_distribution_cost(const LinePoint3D& node, double& max_distance) const;
  void calculate_total_distribution_cost(double& total) const;
  // Largest |n1 - n2|^2 over smooth edges and (n1.n2 - cos angle)^2 over
  // angle edges, counting only edges with a variable node.
  void calculate_max_edge_costs(double& smooth, double& angle) const;
  void calculate_max_edge_wrapping_cost(double& smooth) const;
  // The node's unknown index is below variable_count.
  bool is_variable(const LinePoint3D* node) const { return node && node->unknown_index < variable_count; }
  // One of the edge's ends or wings is variable.
  bool has_variable_vertex(const PointerEdge3D& edge) const;

  // --- Direction-free assembly --------------------------------------------
  // A variable node with a normal owns one column (unknown_columns), one
  // without owns three (x, y, z).

  void calculate_direction_free_edge_costs(const PointerEdge3D& edge, Matrix& H, Vector& g);
  void calculate_direction_free_hard_edge_costs(const PointerEdge3D& edge, Matrix& H, Vector& g);
  void calculate_distribution_costs(const LinePoint3D& node, Matrix& H, Vector& g);
  // The node-by-node forms: one node's three coordinates, a 3 x 3 system.
  void calculate_direction_free_edge_costs_per_node(const LinePoint3D& node, const PointerEdge3D& edge, Matrix& H,
                                                    Vector& g) const;
  void calculate_node_face_edge_cost(const LinePoint3D& node, const PointerEdge3D& edge, Matrix& H, Vector& g);
  void calculate_direction_free_cost_per_node_face(const LinePoint3D& node, const FaceBase3D& face, Matrix& H,
                                                   Vector& g);

  // --- Solvers (node_solvers.cpp) -----------------------------------------
  // Optimisation 3: every free node moves along its normal (a node without
  // one gets a temporary normal for the pass); one solve, or repeated solves
  // until the largest smooth cost stops changing.
  void optimize_nodes_no_image_with_minimization(bool automatic);
  void solve_node_positions();
  void auto_solve_node_positions();
  // Optimisations 4 (with distribution) and 5: a node with a normal moves
  // along it, one without moves freely.
  void optimize_nodes_no_image_with_direction_free_minimization(bool with_distribution, bool automatic);
  void solve_direction_free_node_positions(bool with_distribution);
  void auto_solve_direction_free_node_positions(bool with_distribution);
  // Moves the nodes of the node order list one at a time in 3 x 3 systems.
  void solve_direction_free_positions_per_node();
  // Seconds of one Cholesky decomposition of a reference_size square matrix,
  // halved; 0 (error code 1) when the matrices cannot be allocated.
  double reference_optimization_minimization_time() const;
  // Expected seconds of a pass: the cube law over reference_time, by nodes
  // or by unknowns, times auto_iterations when automatic. 0 while a page is
  // current or no current camera exists.
  double estimate_optimization_minimization_time(bool count_nodes, bool automatic);
  // Solves H x = g in place (x into g) by symmetric elimination without
  // pivoting, reading only the upper triangle of H; false on a zero pivot.
  static bool solve_symmetric(Matrix& H, Vector& g, int n);
  // Test seam: when set and it answers true for a request of that many
  // doubles, the allocation is treated as failed.
  static bool (*refuse_allocation)(std::size_t elements);

  // --- Passes (smoothing_passes.cpp) ---------------------------------------
  void optimize_nodes_smoothing(bool automatic);
  void optimize_nodes_with_redistribution(bool with_distribution, bool automatic);
  // Fills the node order list (all nodes), shuffles it with the optimiser's
  // generator and, when sort, puts nodes with more faces first.
  void prepare_point_ptrs(bool sort);
  // Projects every node into the camera: its image position.
  void assign_temporary_node_variables(const BACameraModel& camera);
  // Adds an edge's normal disagreement (once per edge while visited_edges is
  // kept) to sum and count.
  void calculate_normal_difference_on_edge(const PointerEdge3D& edge, double& sum, double& count);
  void calculate_normal_cost(const FaceBase3D& face, double& sum, double& count);
  // Coarse-to-fine search along the node's normal, in steps of `step` image
  // pixels, for the position where the faces around it agree best.
  void move_selected_node_with_face_no_image(const BACameraModel& camera, LinePoint3D& node, double step,
                                             int start_level, int levels);

  // --- Edits behind the Ruby methods (network_edits.cpp) ------------------
  // A new node with a normal and a locked page (ids above 1000 become 0);
  // an existing id is left unchanged.
  void add_vertex_with_constraint(uint32_t id, const Point3& point, const Point3& normal, uint32_t page);
  // A new node with a normal and its own camera posed from a 12-number frame.
  void add_vertex_with_camera(uint32_t id, const Point3& point, const Point3& normal, const double frame[12],
                              double focal_ratio, uint32_t width, uint32_t height);
  // A curve with the plug-in's control points (and constraint points).
  void add_curve(uint32_t id, uint32_t a, uint32_t b, const Point3& c1, const Point3& c2);
  void add_curve_with_constraint(uint32_t id, uint32_t a, uint32_t b, const Point3& c1, const Point3& c2,
                                 const Point3& k1, const Point3& k2);
  // Stores the value; a different one (NaN included) restarts pass_run_count.
  void set_optimize_nodes_max_movement(double value);
  // A changed value drops the faces and edges and marks the nodes for
  // clearing, so that the network is added anew.
  void set_optimize_nodes_fix_boundary_vertices(bool value);
  // Reseeds the optimiser's generator from s, 2s, ..., 6s.
  void set_rng_seed(uint32_t seed) { rng = vesk::Rnd(seed); }

  // --- Photo side (photo_side.cpp) -----------------------------------------
  bool update_image_offsets() { return false; }
  void optimize_vertices() {}
  void optimize_control_points() {}
  void optimize_nodes_with_image_matching() {}
  void optimize_nodes_image_matching() {}
  void initialize_image_matching() { complete_pending_clear(); }
  // f = height * focal_ratio and the principal point at the image centre.
  static void prepare_camera(OptImageCamera& camera, uint32_t width, uint32_t height);
  // The pose of a camera from the frame a (x axis), b (y axis), c (viewing
  // direction), e (eye): rotation rows a/|a|, -b/|b|, c/|c|; the eye maps to
  // the origin.
  static void set_camera_frame(OptImageCamera& camera, const double frame[12], double focal_ratio);
  // 1 when the page id has an image (its camera then takes the frame), else 0.
  int add_camera(uint32_t page, const double frame[12], double focal_ratio);
  void set_current_camera(const double frame[12], double focal_ratio, uint32_t width, uint32_t height);
  void add_image(uint32_t page, const std::string& image_name, const std::string& file_name,
                 const std::string& model_file);
  uint32_t number_of_images() const;
  void clear_images();
  void reset_current_image_id();
  bool set_current_page(uint32_t page, const std::string& image_name);
  // The page all locked corners of the face agree on, or 0.
  uint32_t get_locked_page_id(const PointerFace3D& face) const;
  // Samples the face's triangle from the raster into its texture and mean
  // colour; a corner outside the raster drops the face's page.
  void save_face_texture(FaceBase3D& face, const vesk::RawImageBuffer& raster);
  void create_face_textures();
  // Shows a pending error code in an alert (English or Turkish by the
  // "language" preference) and clears it.
  void report_error() const;

  // --- State ---------------------------------------------------------------

  vesk::StaticVector<LinePoint3D, kMaxNodes> nodes;
  std::list<LinePoint3D*> node_order;
  std::deque<LineBase3D> lines;
  std::deque<FaceBase3D> faces;
  std::deque<PointerEdge3D> edges;
  std::deque<ImageLocation> image_locations;
  std::deque<vesk::RawImageBuffer> rasters;
  std::deque<OptImageCamera> page_cameras;
  std::map<uint32_t, uint32_t> node_ids;
  std::map<uint32_t, uint32_t> line_ids;
  std::map<uint32_t, uint32_t> face_ids;
  std::map<uint64_t, uint32_t> edge_keys;
  std::map<uint32_t, uint32_t> page_map;
  std::map<std::string, uint32_t> image_names;
  std::set<uint32_t> visited_edges;
  vesk::FloatMember<double, 1, 2> optimize_vertices_max_movement;
  vesk::FloatMember<double, 1, 10> optimize_controls_max_movement_ratio;
  vesk::FloatMember<double, 1, 2> optimize_nodes_max_movement;
  vesk::FloatMember<double, 1, 1> optimize_nodes_edge_step;
  vesk::StandardInputOutput<vesk::FileStream> log_capture;
  vesk::IntMember<unsigned int, 0> current_page;
  int32_t current_image_index = -1;
  std::unique_ptr<OptImageCamera> current_camera;
  std::string vivudire_file;
  uint32_t pass_run_count = 0;
  uint32_t last_pass_kind = 0;
  uint32_t variable_count = 0;
  vesk::UIntMember<bool, 0> vertices_cleared;
  std::map<uint32_t, uint32_t> unknown_columns;
  vesk::UIntMember<unsigned int, 400> reference_size;
  vesk::FloatMember<double, 0, 1> reference_time;
  vesk::Rnd rng;
  vesk::UIntMember<unsigned int, 50> auto_iterations;
  vesk::BoolMember<bool, true> optimize_nodes_fix_boundary_vertices;
  mutable uint32_t error_code = 0;
  vesk::UIntMember<bool, 0> vertex_limit_exceeded;
  vesk::FloatMember<double, 1, 10> distribution_weight;
  vesk::FloatMember<double, 100, 1> ultra_distribution_weight;
  vesk::FloatMember<double, 1, 1> image_matching_stiffness;
  vesk::UIntMember<unsigned int, 1> ultra_smoothing_state;

 private:
  // Drops every node's references to faces and edges, then empties them.
  void drop_faces_and_edges();
  // Turns pending fixed flags into fixed ones, fixes nodes without faces and
  // gives every other node the next unknown index; answers the count.
  uint32_t number_nodes(bool temporary_normals, bool direction_free);
  // A zero-filled array, or false (error code 1) when it cannot be had.
  bool allocate(Matrix& m, int n);
  bool allocate(Vector& v, int n);
  // Moves every free node by its share of the solution x.
  void move_nodes(const Vector& x, bool direction_free);
};

namespace Local {

// Texture offsets of a node of a face for the sampling parameter t and the
// steps du, dv: (0, 0, t) at the first texture corner, a whole number i of
// steps du along the first edge at the second, j steps dv otherwise.
void get_triangle_offsets(double t, const FaceBase3D& face, const LinePoint3D& node, double du, double dv, double& u,
                          double& v, double& w, unsigned& i, unsigned& j);

}  // namespace Local
