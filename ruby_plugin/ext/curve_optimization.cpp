// Ruby classes CurveOptimization and InternalCurveOptimization.
//
// Every method converts all of its arguments into plain values first
// (numbers first, strings last, so that a raising conversion leaves nothing
// behind), then fetches the native optimiser from "@internal_optimizer"
// (TypeError from the interpreter when it holds anything but an
// InternalCurveOptimization), and only then touches the optimiser. A point
// or a camera frame that is too short, not an array or not finite makes the
// call answer nil and change nothing. A frozen CurveOptimization refuses
// every change (FrozenError), and copies are refused (TypeError): they
// would share the native optimiser.
#include "curve_optimization.h"

#include <new>
#include <string>

#include "optimiser/projected_curve_optimization.h"
#include "ruby_values.h"
#include "wrapped_object.h"

namespace korvu_ext {

namespace {

VALUE internal_class = Qnil;
VALUE public_class = Qnil;

// Copies are refused: the optimiser holds its log capture and its photo
// buffers, which a copy could not share.
struct OptimizerWrapping : Wrapping<ProjectedCurveOptimization> {
  static constexpr const char* name = "KorvuExt::InternalCurveOptimization";
  // The node table is part of the optimiser; lines, faces and edges grow.
  static size_t heap_bytes(const ProjectedCurveOptimization& o) {
    return o.lines.size() * sizeof(LineBase3D) + o.faces.size() * sizeof(FaceBase3D) +
           o.edges.size() * sizeof(PointerEdge3D);
  }
};

using WrappedOptimizer = Wrapped<OptimizerWrapping>;

ID internal_optimizer_id() { return rb_intern("@internal_optimizer"); }

// The optimiser of a CurveOptimization for the length of one call. Take it
// only after every argument has been converted: a conversion may run Ruby
// code that calls initialize again or replaces "@internal_optimizer", and
// the collector would then free an optimiser looked up before. The wrapper
// it came from is kept on this frame until the call ends, so the collector
// cannot free it while the call works on it. TypeError from the interpreter
// when "@internal_optimizer" holds another kind of object. A call that
// changes the optimiser raises FrozenError for a frozen CurveOptimization and
// tells the collector what the optimiser's tables hold once it is done.
enum class Change { none, made };

class OptimizerCall {
 public:
  explicit OptimizerCall(VALUE self, Change change = Change::none)
      : wrapper_(rb_ivar_get(self, internal_optimizer_id())), change_(change) {
    if (change_ == Change::made) rb_check_frozen(self);
    optimizer_ = &WrappedOptimizer::of(wrapper_);
  }
  ~OptimizerCall() {
    if (change_ == Change::made) WrappedOptimizer::account(wrapper_);
    RB_GC_GUARD(wrapper_);
  }
  OptimizerCall(const OptimizerCall&) = delete;
  OptimizerCall& operator=(const OptimizerCall&) = delete;

  explicit operator bool() const { return optimizer_ != nullptr; }
  ProjectedCurveOptimization* operator->() const { return optimizer_; }
  ProjectedCurveOptimization* get() const { return optimizer_; }

 private:
  VALUE wrapper_;
  Change change_;
  ProjectedCurveOptimization* optimizer_ = nullptr;
};

#define OPTIMIZER_OR_NIL(o) \
  OptimizerCall o(self);    \
  if (!o) return Qnil

#define CHANGING_OPTIMIZER_OR_NIL(o)     \
  OptimizerCall o(self, Change::made); \
  if (!o) return Qnil

/*
 * call-seq:
 *   KorvuExt::CurveOptimization.new -> optimizer
 *
 * An empty network: no nodes, lines, faces or images. Its native optimiser is
 * an InternalCurveOptimization kept in "@internal_optimizer"; every method
 * raises TypeError when that variable holds anything else. A frozen optimizer
 * raises FrozenError from every change.
 */
VALUE opt_init(VALUE self) {
  VALUE wrapper = rb_class_new_instance(0, nullptr, internal_class);
  rb_ivar_set(self, internal_optimizer_id(), wrapper);
  return self;
}

// A copy would share the native optimiser through "@internal_optimizer".
/*
 * call-seq:
 *   dup -> (raises TypeError)
 *   clone -> (raises TypeError)
 *
 * An optimizer cannot be copied: the copy would share the native optimiser,
 * its log capture and its photographs.
 */
VALUE opt_initialize_copy(VALUE self, VALUE) {
  rb_raise(rb_eTypeError, "can't copy %" PRIsVALUE, rb_obj_class(self));
  return self;
}

// --- Photo side ----------------------------------------------------------

/*
 * call-seq:
 *   clear_images -> optimizer
 *
 * Forgets every photograph and its camera.
 */
VALUE opt_clear_images(VALUE self) {
  CHANGING_OPTIMIZER_OR_NIL(o);
  o->clear_images();
  return self;
}

/*
 * call-seq:
 *   add_image(page, image_name, file_name, model_file) -> optimizer or nil
 *
 * Adds the photograph of a page: +page+ is the page's Integer id,
 * +image_name+ and +file_name+ Strings, +model_file+ a String or nil (kept as
 * the model file, see #get_vivudire_file). nil when memory ran out. TypeError
 * for a name that is not a String.
 */
VALUE opt_add_image(VALUE self, VALUE page, VALUE image_name, VALUE file_name, VALUE model_file) {
  const uint32_t page_id = read_uint(page);
  StringValue(image_name);
  StringValue(file_name);
  if (!NIL_P(model_file)) StringValue(model_file);
  CHANGING_OPTIMIZER_OR_NIL(o);
  return answer_or(Qnil, [&] {
    o->add_image(page_id, read_string_bytes(image_name), read_string_bytes(file_name),
                 NIL_P(model_file) ? std::string() : read_string_bytes(model_file));
    return self;
  });
}

/*
 * call-seq:
 *   number_of_images -> Integer
 *
 * How many photographs were added.
 */
VALUE opt_get_number_of_images(VALUE self) {
  OPTIMIZER_OR_NIL(o);
  return UINT2NUM(o->number_of_images());
}

/*
 * call-seq:
 *   update_image_offsets -> false
 *
 * Reads the photographs' offsets from the model file. This build has no
 * image side: the answer is always false.
 */
VALUE opt_update_image_offsets(VALUE self) {
  CHANGING_OPTIMIZER_OR_NIL(o);
  return o->update_image_offsets() ? Qtrue : Qfalse;
}

/*
 * call-seq:
 *   set_vivudire_file(path) -> true or false
 *
 * Sets the model file (a String) and then answers #update_image_offsets.
 * false too when memory ran out.
 */
VALUE opt_set_vivudire_file(VALUE self, VALUE path) {
  StringValue(path);
  CHANGING_OPTIMIZER_OR_NIL(o);
  return answer_or(Qfalse, [&] {
    o->vivudire_file = read_string_bytes(path);
    return o->update_image_offsets() ? Qtrue : Qfalse;
  });
}

/*
 * call-seq:
 *   get_vivudire_file -> String or nil
 *
 * The model file, or nil when none is set.
 */
VALUE opt_get_vivudire_file(VALUE self) {
  OPTIMIZER_OR_NIL(o);
  return o->vivudire_file.empty() ? Qnil : make_utf8_string(o->vivudire_file);
}

/*
 * call-seq:
 *   add_camera(page, frame, focal_ratio) -> 1, 0 or nil
 *
 * Poses the camera of page +page+ (an Integer id). +frame+ is twelve numbers, the camera's x axis, y axis, viewing
 * direction and eye, three each, in model units; +focal_ratio+ is the focal
 * length over the picture's height.
 * 1 when the page has a photograph (its camera then takes the frame), 0 when
 * not, nil when +frame+ is not twelve finite numbers or +focal_ratio+ is not
 * finite.
 */
VALUE opt_add_camera(VALUE self, VALUE page, VALUE frame, VALUE focal_ratio) {
  const uint32_t page_id = read_uint(page);
  double f[12], ratio;
  if (!read_finite_numbers(frame, 12, f) || !read_finite_number(focal_ratio, ratio)) return Qnil;
  CHANGING_OPTIMIZER_OR_NIL(o);
  return INT2NUM(o->add_camera(page_id, f, ratio));
}

/*
 * call-seq:
 *   set_current_page(page, image_name) -> true or false
 *
 * Makes the photograph of +page+ the current one; true when +page+ has a
 * photograph named +image_name+ (a String), false otherwise (page 0 among
 * them), which leaves no current photograph.
 */
VALUE opt_set_current_page(VALUE self, VALUE page, VALUE image_name) {
  const uint32_t page_id = read_uint(page);
  StringValue(image_name);
  CHANGING_OPTIMIZER_OR_NIL(o);
  return answer_or(Qfalse, [&] { return o->set_current_page(page_id, read_string_bytes(image_name)) ? Qtrue : Qfalse; });
}

/*
 * call-seq:
 *   set_current_camera(frame, focal_ratio, width, height) -> optimizer or nil
 *
 * Sets the camera of the current view, without a photograph: +frame+ is twelve numbers, the camera's x axis, y axis, viewing
 * direction and eye, three each, in model units; +focal_ratio+ is the focal
 * length over the picture's height.
 * +width+ and +height+ are the view's size in pixels. nil when +frame+ or
 * +focal_ratio+ is refused, as for #add_camera, and for a size that is
 * negative or beyond 32 bits (NaN and the infinities among them).
 */
VALUE opt_set_current_camera(VALUE self, VALUE frame, VALUE focal_ratio, VALUE width, VALUE height) {
  double f[12], ratio = 0.0;
  const bool ok = read_finite_numbers(frame, 12, f) && read_finite_number(focal_ratio, ratio);
  uint32_t w = 0, h = 0;
  const bool sizes = read_count(width, w) && read_count(height, h);
  if (!ok || !sizes) return Qnil;
  CHANGING_OPTIMIZER_OR_NIL(o);
  return answer_or(Qnil, [&] {
    o->set_current_camera(f, ratio, w, h);
    return self;
  });
}

/*
 * call-seq:
 *   current_page -> Integer
 *
 * The page of the current photograph, 0 when there is none.
 */
VALUE opt_get_current_page(VALUE self) {
  OPTIMIZER_OR_NIL(o);
  return INT2NUM(static_cast<int32_t>(o->current_page()));
}

// --- Nodes ------------------------------------------------------------------

/*
 * call-seq:
 *   clear_vertices -> optimizer
 *
 * Marks the nodes for clearing; the next add or pass empties the table, so
 * #number_of_nodes answers 0 from now on.
 */
VALUE opt_clear_vertices(VALUE self) {
  CHANGING_OPTIMIZER_OR_NIL(o);
  o->clear_vertices();
  return self;
}

VALUE add_vertex_impl(VALUE self, VALUE id, VALUE point, bool outside) {
  const uint32_t node_id = read_uint(id);
  Point3 p;
  if (!read_loose_point(point, p)) return Qnil;
  CHANGING_OPTIMIZER_OR_NIL(o);
  return answer_or(Qnil, [&] {
    o->add_vertex(node_id, p, outside);
    return self;
  });
}

/*
 * call-seq:
 *   add_vertex(id, point) -> optimizer or nil
 *
 * Adds a node of Integer +id+ at +point+ (a point is an Array of at least three finite numbers (the first three
 * count)). A new id while 150
 * nodes exist is refused and sets #is_vertex_limit_exceeded. nil when
 * +point+ is refused or memory ran out.
 */
VALUE opt_add_vertex1(VALUE self, VALUE id, VALUE point) { return add_vertex_impl(self, id, point, false); }

/*
 * call-seq:
 *   add_vertex_outside(id, point) -> optimizer or nil
 *
 * As #add_vertex for a node outside the selection: a new one is fixed at
 * once, a known id is marked fixed for the next pass.
 */
VALUE opt_add_vertex4(VALUE self, VALUE id, VALUE point) { return add_vertex_impl(self, id, point, true); }

/*
 * call-seq:
 *   add_vertex_with_constraint(id, point, normal, page) -> optimizer or nil
 *
 * Adds a node that moves along +normal+ and is locked to page +page+ (ids
 * above 1000 become 0); a point is an Array of at least three finite numbers (the first three
 * count). A known id is left as it is. nil
 * when +point+ or +normal+ is refused or memory ran out.
 */
VALUE opt_add_vertex2(VALUE self, VALUE id, VALUE point, VALUE normal, VALUE page) {
  const uint32_t node_id = read_uint(id);
  Point3 p, n;
  const bool ok = read_loose_point(point, p) && read_loose_point(normal, n);
  const uint32_t page_id = read_uint(page);
  if (!ok) return Qnil;
  CHANGING_OPTIMIZER_OR_NIL(o);
  return answer_or(Qnil, [&] {
    o->add_vertex_with_constraint(node_id, p, n, page_id);
    return self;
  });
}

/*
 * call-seq:
 *   add_vertex_with_camera(id, point, normal, frame, focal_ratio, width, height) -> optimizer or nil
 *
 * Adds a node with its normal and its own camera: +frame+ is twelve numbers, the camera's x axis, y axis, viewing
 * direction and eye, three each, in model units; +focal_ratio+ is the focal
 * length over the picture's height.
 * +width+ and +height+ are the picture's size in pixels. nil when a point,
 * the frame or the ratio is refused, for a size that is negative or beyond
 * 32 bits (NaN and the infinities among them), or when memory ran out.
 */
VALUE opt_add_vertex3(VALUE self, VALUE id, VALUE point, VALUE normal, VALUE frame, VALUE focal_ratio, VALUE width,
                      VALUE height) {
  const uint32_t node_id = read_uint(id);
  Point3 p, n;
  double f[12], ratio = 0.0;
  const bool ok = read_loose_point(point, p) && read_loose_point(normal, n) && read_finite_numbers(frame, 12, f) &&
                  read_finite_number(focal_ratio, ratio);
  uint32_t w = 0, h = 0;
  const bool sizes = read_count(width, w) && read_count(height, h);
  if (!ok || !sizes) return Qnil;
  CHANGING_OPTIMIZER_OR_NIL(o);
  return answer_or(Qnil, [&] {
    o->add_vertex_with_camera(node_id, p, n, f, ratio, w, h);
    return self;
  });
}

/*
 * call-seq:
 *   do_not_optimize_vertex(id) -> optimizer
 *
 * Fixes the node of +id+: passes leave it where it is. An unknown id changes
 * nothing.
 */
VALUE opt_do_not_optimize_vertex(VALUE self, VALUE id) {
  const uint32_t node_id = read_uint(id);
  CHANGING_OPTIMIZER_OR_NIL(o);
  if (LinePoint3D* node = o->find_node(node_id)) node->fixed = true;
  return self;
}

/*
 * call-seq:
 *   end_optimization -> optimizer
 *
 * Completes a pending #clear_vertices.
 */
VALUE opt_end_optimization(VALUE self) {
  CHANGING_OPTIMIZER_OR_NIL(o);
  o->complete_pending_clear();
  return self;
}

// --- Lines and faces ----------------------------------------------------------

/*
 * call-seq:
 *   clear_lines -> optimizer
 *
 * Forgets every line and curve.
 */
VALUE opt_clear_lines(VALUE self) {
  CHANGING_OPTIMIZER_OR_NIL(o);
  o->clear_lines();
  return self;
}

/*
 * call-seq:
 *   add_line(id, first, second) -> optimizer or nil
 *
 * Adds a straight line of Integer +id+ between the nodes +first+ and
 * +second+; an existing line id or an unknown node id changes nothing. nil
 * when memory ran out.
 */
VALUE opt_add_line1(VALUE self, VALUE id, VALUE a, VALUE b) {
  const uint32_t line_id = read_uint(id), first = read_uint(a), second = read_uint(b);
  CHANGING_OPTIMIZER_OR_NIL(o);
  return answer_or(Qnil, [&] {
    o->add_line(line_id, first, second);
    return self;
  });
}

/*
 * call-seq:
 *   add_curve(id, first, second, control1, control2) -> optimizer or nil
 *
 * Adds a cubic curve between two nodes with the plug-in's two control
 * points; a point is an Array of at least three finite numbers (the first three
 * count). nil when a control point is refused or memory ran
 * out.
 */
VALUE opt_add_line2(VALUE self, VALUE id, VALUE a, VALUE b, VALUE c1, VALUE c2) {
  const uint32_t line_id = read_uint(id), first = read_uint(a), second = read_uint(b);
  Point3 p1, p2;
  if (!read_loose_point(c1, p1) || !read_loose_point(c2, p2)) return Qnil;
  CHANGING_OPTIMIZER_OR_NIL(o);
  return answer_or(Qnil, [&] {
    o->add_curve(line_id, first, second, p1, p2);
    return self;
  });
}

/*
 * call-seq:
 *   add_curve_with_constraint(id, first, second, control1, control2, constraint1, constraint2) -> optimizer or nil
 *
 * As #add_curve, with two constraint points the control points are drawn
 * to. nil when a point is refused or memory ran out.
 */
VALUE opt_add_line3(VALUE self, VALUE id, VALUE a, VALUE b, VALUE c1, VALUE c2, VALUE k1, VALUE k2) {
  const uint32_t line_id = read_uint(id), first = read_uint(a), second = read_uint(b);
  Point3 p1, p2, q1, q2;
  if (!read_loose_point(c1, p1) || !read_loose_point(c2, p2) || !read_loose_point(k1, q1) ||
      !read_loose_point(k2, q2))
    return Qnil;
  CHANGING_OPTIMIZER_OR_NIL(o);
  return answer_or(Qnil, [&] {
    o->add_curve_with_constraint(line_id, first, second, p1, p2, q1, q2);
    return self;
  });
}

/*
 * call-seq:
 *   get_curve_controls(id) -> [x1, y1, z1, x2, y2, z2] or nil
 *
 * The two control points of the line or curve of +id+, flattened, in model
 * units; nil for an unknown id.
 */
VALUE opt_get_line_controls(VALUE self, VALUE id) {
  const uint32_t line_id = read_uint(id);
  OPTIMIZER_OR_NIL(o);
  const LineBase3D* line = o->find_line(line_id);
  if (!line) return Qnil;
  const Point3 c[2] = {line->control1, line->control2};
  VALUE result = rb_ary_new_capa(6);
  for (const Point3& p : c) {
    rb_ary_push(result, DBL2NUM(p.x));
    rb_ary_push(result, DBL2NUM(p.y));
    rb_ary_push(result, DBL2NUM(p.z));
  }
  return result;
}

/*
 * call-seq:
 *   clear_faces -> optimizer
 *
 * Forgets every face.
 */
VALUE opt_clear_faces(VALUE self) {
  CHANGING_OPTIMIZER_OR_NIL(o);
  o->clear_faces();
  return self;
}

/*
 * call-seq:
 *   add_face(id, a, b, c) -> 1, 2 or 0
 *
 * Adds a triangular face of Integer +id+ over three known nodes: 1 added, 2
 * the face id exists already, 0 a node id is unknown or memory ran out.
 */
VALUE opt_add_face(VALUE self, VALUE id, VALUE a, VALUE b, VALUE c) {
  const uint32_t face_id = read_uint(id), first = read_uint(a), second = read_uint(b), third = read_uint(c);
  CHANGING_OPTIMIZER_OR_NIL(o);
  return answer_or(INT2NUM(0), [&] { return INT2NUM(o->add_face(face_id, first, second, third)); });
}

/*
 * call-seq:
 *   number_of_faces -> Integer
 *
 * How many faces the network holds.
 */
VALUE opt_get_number_of_faces(VALUE self) {
  OPTIMIZER_OR_NIL(o);
  return SIZET2NUM(o->faces.size());
}

/*
 * call-seq:
 *   number_of_nodes -> Integer
 *
 * How many nodes the network holds; 0 while a #clear_vertices is pending.
 */
VALUE opt_get_number_of_nodes(VALUE self) {
  OPTIMIZER_OR_NIL(o);
  return UINT2NUM(o->vertices_cleared() ? 0u : o->nodes.size());
}

/*
 * call-seq:
 *   modify_edge(a, b, smooth, degrees) -> true or false
 *
 * Makes the edge between nodes +a+ and +b+ smooth (+smooth+ exactly true)
 * or a crease with a target angle of +degrees+ (nil or 0 keeps the angle).
 * false when there is no such edge, +degrees+ is not finite, or memory ran
 * out.
 */
VALUE opt_modify_edge(VALUE self, VALUE a, VALUE b, VALUE smooth, VALUE degrees) {
  const uint32_t first = read_uint(a), second = read_uint(b);
  const double angle = NIL_P(degrees) ? 0.0 : NUM2DBL(degrees);
  // A crease angle that is not finite would poison every later solve.
  if (!std::isfinite(angle)) return Qfalse;
  CHANGING_OPTIMIZER_OR_NIL(o);
  return answer_or(Qfalse, [&] { return o->modify_edge(first, second, is_flag_set(smooth), angle) ? Qtrue : Qfalse; });
}

// --- Parameters ---------------------------------------------------------------

/*
 * call-seq:
 *   set_image_matching_stiffness(value) -> optimizer
 *
 * Sets the stiffness of image matching (a number).
 */
VALUE opt_set_image_matching_stiffness(VALUE self, VALUE value) {
  const double number = NUM2DBL(value);
  CHANGING_OPTIMIZER_OR_NIL(o);
  o->image_matching_stiffness = number;
  return self;
}

/*
 * call-seq:
 *   get_image_matching_stiffness -> Float
 *
 * The stiffness of image matching.
 */
VALUE opt_get_image_matching_stiffness(VALUE self) {
  OPTIMIZER_OR_NIL(o);
  return DBL2NUM(o->image_matching_stiffness());
}

/*
 * call-seq:
 *   set_ultra_smoothing_state(state) -> optimizer
 *
 * Sets the ultra smoothing state, an Integer of 32 bits.
 */
VALUE opt_set_ultra_smoothing_state(VALUE self, VALUE value) {
  const uint32_t number = read_uint(value);
  CHANGING_OPTIMIZER_OR_NIL(o);
  o->ultra_smoothing_state = number;
  return self;
}

/*
 * call-seq:
 *   get_ultra_smoothing_state -> Integer
 *
 * The ultra smoothing state.
 */
VALUE opt_get_ultra_smoothing_state(VALUE self) {
  OPTIMIZER_OR_NIL(o);
  return UINT2NUM(o->ultra_smoothing_state());
}

/*
 * call-seq:
 *   set_optimize_vertices_max_movement(distance) -> optimizer
 *
 * Sets how far, in model units, #optimize_vertices may move a node.
 */
VALUE opt_set_optimize_vertices_max_movement(VALUE self, VALUE value) {
  const double number = NUM2DBL(value);
  CHANGING_OPTIMIZER_OR_NIL(o);
  o->optimize_vertices_max_movement = number;
  return self;
}

/*
 * call-seq:
 *   set_optimize_controls_max_movement_ratio(ratio) -> optimizer
 *
 * Sets how far #optimize_controls may move a control point, as a fraction
 * of its curve's length.
 */
VALUE opt_set_optimize_controls_max_movement_ratio(VALUE self, VALUE value) {
  const double number = NUM2DBL(value);
  CHANGING_OPTIMIZER_OR_NIL(o);
  o->optimize_controls_max_movement_ratio = number;
  return self;
}

/*
 * call-seq:
 *   set_optimize_nodes_max_movement(distance) -> optimizer
 *
 * Sets how far, in model units, a node pass may move a node; a different
 * value than before restarts the count of automatic passes.
 */
VALUE opt_set_optimize_nodes_max_movement(VALUE self, VALUE value) {
  const double number = NUM2DBL(value);
  CHANGING_OPTIMIZER_OR_NIL(o);
  o->set_optimize_nodes_max_movement(number);
  return self;
}

/*
 * call-seq:
 *   set_optimize_nodes_edge_step(step) -> optimizer
 *
 * Sets the step, in model units, of the node passes along edges.
 */
VALUE opt_set_optimize_nodes_edge_step(VALUE self, VALUE value) {
  const double number = NUM2DBL(value);
  CHANGING_OPTIMIZER_OR_NIL(o);
  o->optimize_nodes_edge_step = number;
  return self;
}

// Every value but false counts as set here, nil included.
/*
 * call-seq:
 *   set_optimize_nodes_fix_boundary_vertices(flag) -> optimizer
 *
 * Whether node passes fix the network's boundary nodes: every value but
 * false sets it, nil included. A changed value drops the faces and edges and
 * marks the nodes for clearing, so the network must be added anew.
 */
VALUE opt_set_optimize_nodes_fix_boundary_vertices(VALUE self, VALUE value) {
  CHANGING_OPTIMIZER_OR_NIL(o);
  o->set_optimize_nodes_fix_boundary_vertices(value != Qfalse);
  return self;
}

/*
 * call-seq:
 *   get_optimize_nodes_fix_boundary_vertices -> true or false
 *
 * Whether node passes fix the boundary nodes.
 */
VALUE opt_get_optimize_nodes_fix_boundary_vertices(VALUE self) {
  OPTIMIZER_OR_NIL(o);
  return o->optimize_nodes_fix_boundary_vertices() ? Qtrue : Qfalse;
}

// --- Passes -------------------------------------------------------------------

// Runs a pass; C++ exceptions (out of memory outside the solvers) end it
// quietly. A reporting pass clears the error code first and shows what the
// pass left in it.
template <class Pass>
VALUE run_pass(VALUE self, ProjectedCurveOptimization* o, bool reporting, Pass pass) {
  if (reporting) o->error_code = 0;
  answer_or(Qnil, [&] {
    pass();
    return Qnil;
  });
  if (reporting) o->report_error();
  return self;
}

/*
 * call-seq:
 *   optimize_vertices -> optimizer
 *
 * Moves the nodes towards their photographs. This build has no image side:
 * nothing moves.
 */
VALUE opt_optimize_vertices(VALUE self) {
  CHANGING_OPTIMIZER_OR_NIL(o);
  return run_pass(self, o.get(), false, [&o] { o->optimize_vertices(); });
}

/*
 * call-seq:
 *   optimize_controls -> optimizer
 *
 * Moves the curves' control points towards their photographs. This build has
 * no image side: nothing moves; a pending error is shown in an alert.
 */
VALUE opt_optimize_controls(VALUE self) {
  CHANGING_OPTIMIZER_OR_NIL(o);
  return run_pass(self, o.get(), true, [&o] { o->optimize_control_points(); });
}

/*
 * call-seq:
 *   optimize_nodes_image_matching -> optimizer
 *
 * Moves the nodes by matching the photographs. This build has no image side:
 * nothing moves.
 */
VALUE opt_optimize_nodes_image_matching(VALUE self) {
  CHANGING_OPTIMIZER_OR_NIL(o);
  return run_pass(self, o.get(), false, [&o] { o->optimize_nodes_image_matching(); });
}

/*
 * call-seq:
 *   optimize_nodes_smoothing -> optimizer
 *
 * One smoothing pass: every free node moves along its normal (a node without
 * one gets a temporary normal). Running out of memory ends the pass quietly.
 */
VALUE opt_optimize_nodes_smoothing(VALUE self) {
  CHANGING_OPTIMIZER_OR_NIL(o);
  return run_pass(self, o.get(), false, [&o] { o->optimize_nodes_smoothing(false); });
}

/*
 * call-seq:
 *   optimize_nodes_with_redistribution -> optimizer
 *
 * One pass in which nodes with a normal move along it and the others move
 * freely, with the nodes redistributed along their curves. An error (out of
 * memory) is shown in an alert.
 */
VALUE opt_optimize_nodes_smoothing_with_redistribution(VALUE self) {
  CHANGING_OPTIMIZER_OR_NIL(o);
  return run_pass(self, o.get(), true, [&o] { o->optimize_nodes_with_redistribution(true, false); });
}

/*
 * call-seq:
 *   optimize_nodes_freely -> optimizer
 *
 * As #optimize_nodes_with_redistribution without the redistribution.
 */
VALUE opt_optimize_nodes_freely(VALUE self) {
  CHANGING_OPTIMIZER_OR_NIL(o);
  return run_pass(self, o.get(), true, [&o] { o->optimize_nodes_with_redistribution(false, false); });
}

/*
 * call-seq:
 *   estimate_optimization_time(count_nodes, automatic) -> Float
 *
 * The expected seconds of a pass, counted by nodes when +count_nodes+ is
 * true and by unknowns otherwise, for the repeated (automatic) passes when
 * +automatic+ is true (only +true+ counts as set). 0.0 while a photograph is
 * current or no current camera exists.
 */
VALUE opt_estimate_time(VALUE self, VALUE count_nodes, VALUE automatic) {
  OPTIMIZER_OR_NIL(o);
  const bool by_nodes = is_flag_set(count_nodes), repeated = is_flag_set(automatic);
  double seconds = 0.0;
  answer_or(Qnil, [&] {
    seconds = o->estimate_optimization_minimization_time(by_nodes, repeated);
    return Qnil;
  });
  return DBL2NUM(seconds);
}

/*
 * call-seq:
 *   optimize_nodes_smoothing_auto -> optimizer
 *
 * #optimize_nodes_smoothing repeated until the largest smoothing cost stops
 * changing; the boundary nodes are fixed.
 */
VALUE opt_optimize_nodes_smoothing_auto(VALUE self) {
  CHANGING_OPTIMIZER_OR_NIL(o);
  return run_pass(self, o.get(), false, [&o] { o->optimize_nodes_smoothing(true); });
}

/*
 * call-seq:
 *   optimize_nodes_freely_auto -> optimizer
 *
 * #optimize_nodes_freely repeated until it settles.
 */
VALUE opt_optimize_nodes_freely_auto(VALUE self) {
  CHANGING_OPTIMIZER_OR_NIL(o);
  return run_pass(self, o.get(), true, [&o] { o->optimize_nodes_with_redistribution(false, true); });
}

/*
 * call-seq:
 *   optimize_nodes_with_redistribution_auto -> optimizer
 *
 * #optimize_nodes_with_redistribution repeated until it settles.
 */
VALUE opt_optimize_nodes_smoothing_with_redistribution_auto(VALUE self) {
  CHANGING_OPTIMIZER_OR_NIL(o);
  return run_pass(self, o.get(), true, [&o] { o->optimize_nodes_with_redistribution(true, true); });
}

/*
 * call-seq:
 *   initialize_image_matching -> optimizer
 *
 * Prepares image matching; in this build it only completes a pending
 * #clear_vertices.
 */
VALUE opt_initialize_image_matching(VALUE self) {
  CHANGING_OPTIMIZER_OR_NIL(o);
  o->initialize_image_matching();
  return self;
}

// --- Log capture and generator ------------------------------------------------

/*
 * call-seq:
 *   release_outputs -> optimizer
 *
 * Gives the standard streams back from #capture_outputs and closes the log.
 */
VALUE opt_release_outputs(VALUE self) {
  CHANGING_OPTIMIZER_OR_NIL(o);
  o->release_outputs();
  return self;
}

/*
 * call-seq:
 *   capture_outputs(path, append) -> optimizer or nil
 *
 * Sends the standard output and error streams to the log file +path+ (a
 * String; nil does nothing) until #release_outputs, appended when +append+
 * is exactly true and emptied otherwise. A path that is a symbolic link or
 * not a regular file is not opened: the output is then lost. ArgumentError
 * for a NUL byte or a wide encoding; nil when memory ran out.
 */
VALUE opt_capture_outputs(VALUE self, VALUE path, VALUE append) {
  if (!NIL_P(path)) check_path_string(path);
  const bool appending = is_flag_set(append);
  CHANGING_OPTIMIZER_OR_NIL(o);
  if (NIL_P(path)) return self;
  return answer_or(Qnil, [&] {
    o->capture_outputs(read_string_bytes(path), appending);
    return self;
  });
}

/*
 * call-seq:
 *   set_rng_seed(seed) -> optimizer
 *
 * Reseeds the optimiser's own random generator (an Integer of 32 bits), so
 * that passes repeat exactly.
 */
VALUE opt_set_rng_seed(VALUE self, VALUE seed) {
  const uint32_t value = read_uint(seed);
  CHANGING_OPTIMIZER_OR_NIL(o);
  o->set_rng_seed(value);
  return self;
}

/*
 * call-seq:
 *   is_vertex_limit_exceeded -> true or false
 *
 * Whether a new node was refused because 150 existed.
 */
VALUE opt_is_vertex_limit_exceeded(VALUE self) {
  OPTIMIZER_OR_NIL(o);
  return o->vertex_limit_exceeded() ? Qtrue : Qfalse;
}

#undef OPTIMIZER_OR_NIL

}  // namespace

/*
 * call-seq:
 *   get_vertex(id) -> [x, y, z] or nil
 *
 * The position of the node of +id+ in model units; nil for an unknown id and
 * for a fixed node.
 */
VALUE opt_get_vertex(VALUE self, VALUE id) {
  const uint32_t node_id = read_uint(id);
  OptimizerCall o(self);
  if (!o) return Qnil;
  const LinePoint3D* node = o->find_node(node_id);
  if (!node || node->fixed) return Qnil;
  return make_point(node->position);
}

VALUE curve_optimization_class() { return public_class; }

/*
 * Document-class: KorvuExt::InternalCurveOptimization
 *
 * The native optimiser behind a CurveOptimization, which keeps it in
 * "@internal_optimizer". It has no methods of its own; +dup+ and +clone+
 * raise TypeError.
 */

/*
 * Document-class: KorvuExt::CurveOptimization
 *
 * Moves a network of nodes, the curves along its edges and the triangular
 * faces between them towards a smoother (or photo-matched) shape. The
 * plug-in adds the network by its own Integer ids (#add_vertex, #add_line,
 * #add_curve, #add_face; at most 150 nodes), runs a pass and reads the
 * moved nodes (#get_vertex) and control points (#get_curve_controls) back.
 * Positions are in model units.
 *
 * Every method converts its arguments first: a point or a camera frame that
 * is too short, not an Array or not finite makes it answer nil (or false)
 * and change nothing; an argument that is not a number where one is asked
 * raises TypeError. A frozen optimizer raises FrozenError from every change;
 * +dup+ and +clone+ raise TypeError. The image side (photo matching) is not
 * part of this build: its passes move nothing.
 */
void init_optimizer() {
#if 0  // Never compiled: tells RDoc which module `korvu_module` is.
  korvu_module = rb_define_module("KorvuExt");
#endif
  internal_class = rb_define_class_under(korvu_module, "InternalCurveOptimization", rb_cObject);
  rb_gc_register_mark_object(internal_class);
  WrappedOptimizer::define(internal_class);
  VALUE c = rb_define_class_under(korvu_module, "CurveOptimization", rb_cObject);
  public_class = c;
  rb_gc_register_mark_object(c);

  rb_define_method(c, "initialize", opt_init, 0);
  rb_define_method(c, "initialize_copy", opt_initialize_copy, 1);
  rb_define_method(c, "clear_images", opt_clear_images, 0);
  rb_define_method(c, "add_image", opt_add_image, 4);
  rb_define_method(c, "number_of_images", opt_get_number_of_images, 0);
  rb_define_method(c, "update_image_offsets", opt_update_image_offsets, 0);
  rb_define_method(c, "set_vivudire_file", opt_set_vivudire_file, 1);
  rb_define_method(c, "get_vivudire_file", opt_get_vivudire_file, 0);
  rb_define_method(c, "add_camera", opt_add_camera, 3);
  rb_define_method(c, "set_current_page", opt_set_current_page, 2);
  rb_define_method(c, "set_current_camera", opt_set_current_camera, 4);
  rb_define_method(c, "current_page", opt_get_current_page, 0);
  rb_define_method(c, "clear_vertices", opt_clear_vertices, 0);
  rb_define_method(c, "add_vertex", opt_add_vertex1, 2);
  rb_define_method(c, "add_vertex_outside", opt_add_vertex4, 2);
  rb_define_method(c, "add_vertex_with_constraint", opt_add_vertex2, 4);
  rb_define_method(c, "add_vertex_with_camera", opt_add_vertex3, 7);
  rb_define_method(c, "do_not_optimize_vertex", opt_do_not_optimize_vertex, 1);
  rb_define_method(c, "get_vertex", opt_get_vertex, 1);
  rb_define_method(c, "end_optimization", opt_end_optimization, 0);
  rb_define_method(c, "clear_lines", opt_clear_lines, 0);
  rb_define_method(c, "add_line", opt_add_line1, 3);
  rb_define_method(c, "add_curve", opt_add_line2, 5);
  rb_define_method(c, "add_curve_with_constraint", opt_add_line3, 7);
  rb_define_method(c, "get_curve_controls", opt_get_line_controls, 1);
  rb_define_method(c, "clear_faces", opt_clear_faces, 0);
  rb_define_method(c, "add_face", opt_add_face, 4);
  rb_define_method(c, "number_of_faces", opt_get_number_of_faces, 0);
  rb_define_method(c, "number_of_nodes", opt_get_number_of_nodes, 0);
  rb_define_method(c, "modify_edge", opt_modify_edge, 4);
  rb_define_method(c, "set_image_matching_stiffness", opt_set_image_matching_stiffness, 1);
  rb_define_method(c, "get_image_matching_stiffness", opt_get_image_matching_stiffness, 0);
  rb_define_method(c, "set_ultra_smoothing_state", opt_set_ultra_smoothing_state, 1);
  rb_define_method(c, "get_ultra_smoothing_state", opt_get_ultra_smoothing_state, 0);
  rb_define_method(c, "set_optimize_vertices_max_movement", opt_set_optimize_vertices_max_movement, 1);
  rb_define_method(c, "set_optimize_controls_max_movement_ratio", opt_set_optimize_controls_max_movement_ratio, 1);
  rb_define_method(c, "set_optimize_nodes_max_movement", opt_set_optimize_nodes_max_movement, 1);
  rb_define_method(c, "set_optimize_nodes_edge_step", opt_set_optimize_nodes_edge_step, 1);
  rb_define_method(c, "set_optimize_nodes_fix_boundary_vertices", opt_set_optimize_nodes_fix_boundary_vertices, 1);
  rb_define_method(c, "get_optimize_nodes_fix_boundary_vertices", opt_get_optimize_nodes_fix_boundary_vertices, 0);
  rb_define_method(c, "optimize_vertices", opt_optimize_vertices, 0);
  rb_define_method(c, "optimize_controls", opt_optimize_controls, 0);
  rb_define_method(c, "optimize_nodes_image_matching", opt_optimize_nodes_image_matching, 0);
  rb_define_method(c, "optimize_nodes_smoothing", opt_optimize_nodes_smoothing, 0);
  rb_define_method(c, "optimize_nodes_with_redistribution", opt_optimize_nodes_smoothing_with_redistribution, 0);
  rb_define_method(c, "optimize_nodes_freely", opt_optimize_nodes_freely, 0);
  rb_define_method(c, "estimate_optimization_time", opt_estimate_time, 2);
  rb_define_method(c, "optimize_nodes_smoothing_auto", opt_optimize_nodes_smoothing_auto, 0);
  rb_define_method(c, "optimize_nodes_freely_auto", opt_optimize_nodes_freely_auto, 0);
  rb_define_method(c, "optimize_nodes_with_redistribution_auto",
                   opt_optimize_nodes_smoothing_with_redistribution_auto, 0);
  rb_define_method(c, "initialize_image_matching", opt_initialize_image_matching, 0);
  rb_define_method(c, "release_outputs", opt_release_outputs, 0);
  rb_define_method(c, "capture_outputs", opt_capture_outputs, 2);
  // "release_outputs" is listed a second time with the same function; defining
  // it again would change nothing but draw a redefinition warning.
  rb_define_method(c, "set_rng_seed", opt_set_rng_seed, 1);
  rb_define_method(c, "is_vertex_limit_exceeded", opt_is_vertex_limit_exceeded, 0);
}

}  // namespace korvu_ext
