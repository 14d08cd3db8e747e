// Module functions that work on meshes without an SkMesh of the caller's:
// the limits of SkMesh#reduce, kept in the user's preferences, and the quad
// patch builder, which answers its triangles as an indexed face set.
#include <cmath>
#include <cstdio>
#include <vector>

#include "host/option_dialogs.h"
#include "mirror/korvu_sk_mesh.h"
#include "mirror/reduction_parameters.h"
#include "ruby_values.h"
#include "sk_mesh.h"
#include "sk_mesh_records.h"

namespace korvu_ext {

namespace {

using Mesh = KorvuSkMesh;
using Vector3 = KorvuSkMesh::Vector3;

// --- Reduction limits --------------------------------------------------------

/*
 * call-seq:
 *   KorvuExt.set_reduction_parameters -> true or false
 *
 * Shows the reduction dialog on the stored limits; OK stores what the user
 * chose. True after OK; false when the user cancelled or the dialog could not
 * be shown (as always in this build without windows), and nothing changes.
 */
VALUE korvu_sk_mesh_set_reduction_parameters(VALUE) {
  return answer_or(Qfalse, [] { return boolean(vkw_show_downsample_options(ReductionParameters::current()) == 1); });
}

// A limit that is not a finite number is refused (nil) and nothing is stored.
/*
 * call-seq:
 *   KorvuExt.set_max_reduction_normal_difference(degrees) -> KorvuExt or nil
 *
 * Stores in the preferences how far, in degrees, SkMesh#reduce may let a
 * vertex normal turn, and sets the face rotation angle to twice that. nil,
 * storing nothing, for NaN or an infinity, or when the preferences cannot
 * be written; a non-number raises TypeError.
 */
VALUE korvu_sk_mesh_set_max_reduction_normal_difference(VALUE self, VALUE degrees) {
  const double value = NUM2DBL(degrees);
  if (!std::isfinite(value)) return Qnil;
  return answer_or(Qnil, [&] {
    ReductionParameters& parameters = ReductionParameters::current();
    parameters.set_normal_difference(value);
    parameters.save();
    return self;
  });
}

/*
 * call-seq:
 *   KorvuExt.set_max_reduction_position_difference_percentage(percent) -> KorvuExt or nil
 *
 * Stores in the preferences how far SkMesh#reduce may move the surface, in
 * percent of the mesh's largest extent. nil, storing nothing, for NaN or an
 * infinity, or when the preferences cannot be written; a non-number raises
 * TypeError.
 */
VALUE korvu_sk_mesh_set_max_reduction_position_difference_percentage(VALUE self, VALUE percent) {
  const double value = NUM2DBL(percent);
  if (!std::isfinite(value)) return Qnil;
  return answer_or(Qnil, [&] {
    ReductionParameters& parameters = ReductionParameters::current();
    parameters.position_difference_percentage = value;
    parameters.save();
    return self;
  });
}

/*
 * call-seq:
 *   KorvuExt.get_max_reduction_face_rotation_angle -> Float or nil
 *
 * The stored limit, in degrees, by which a collapse in SkMesh#reduce may turn
 * a remaining face: twice the normal difference (6.16 unless stored
 * otherwise). nil when the preferences cannot be read.
 */
VALUE korvu_sk_mesh_get_max_reduction_face_rotation_angle(VALUE) {
  return answer_or(Qnil, [] { return DBL2NUM(ReductionParameters::current().face_rotation_angle); });
}

/*
 * call-seq:
 *   KorvuExt.get_max_reduction_normal_difference -> Float or nil
 *
 * The stored normal limit of SkMesh#reduce in degrees (3.08 unless stored
 * otherwise). nil when the preferences cannot be read.
 */
VALUE korvu_sk_mesh_get_max_reduction_normal_difference(VALUE) {
  return answer_or(Qnil, [] { return DBL2NUM(ReductionParameters::current().normal_difference); });
}

/*
 * call-seq:
 *   KorvuExt.get_max_reduction_position_difference_percentage -> Float or nil
 *
 * The stored position limit of SkMesh#reduce in percent of the mesh's
 * largest extent (3.0 unless stored otherwise). nil when the preferences
 * cannot be read.
 */
VALUE korvu_sk_mesh_get_max_reduction_position_difference_percentage(VALUE) {
  return answer_or(Qnil, [] { return DBL2NUM(ReductionParameters::current().position_difference_percentage); });
}

// --- Quad meshes (module function) ------------------------------------------

// Points of one side: each an array of exactly three finite numbers. An
// array of another length has its length written out; any other element
// refuses the list silently.
bool point_list_from_value(VALUE list, std::vector<Vector3>& points) {
  if (!RB_TYPE_P(list, T_ARRAY)) return false;
  points.reserve(50);
  for (long i = 0; i < RARRAY_LEN(list); ++i) {
    const VALUE element = rb_ary_entry(list, i);
    if (!RB_TYPE_P(element, T_ARRAY)) return false;
    if (RARRAY_LEN(element) != 3) {
      std::printf("%ld\n", RARRAY_LEN(element));
      std::fflush(stdout);
      return false;
    }
    Vector3 p;
    if (!read_strict_point(element, p)) return false;
    points.push_back(p);
  }
  return true;
}

// The patch is built in a mirror kept for this function alone, so that
// nothing is left behind should building the answer raise.
/*
 * call-seq:
 *   KorvuExt.create_quad_mesh(side0, side1, side2, side3) -> [vertices, triangles] or nil
 *
 * Triangulates the patch spanned by four sides, each an Array of points
 * <tt>[x, y, z]</tt> in model units, given in order around the patch (each
 * side starts where the previous one ends; at most 18 points of a side are
 * used). Answers +vertices+, an Array of points, and +triangles+, an Array
 * of <tt>[a, b, c]</tt> indices into it.
 *
 * nil when a side is not an Array of points of three finite numbers (an
 * element of another length has its length printed on the standard
 * output), when a side cannot be fitted, or when the patch cannot be
 * triangulated. A coordinate that is not a number raises TypeError.
 */
VALUE korvu_sk_mesh_create_quad_mesh(VALUE, VALUE side0, VALUE side1, VALUE side2, VALUE side3) {
  static Mesh* const patch = new Mesh();
  bool built = false;
  int state = 0;
  {
    std::vector<Vector3> sides[4];
    const VALUE values[4] = {side0, side1, side2, side3};
    bool readable = true;
    auto reads = [&] {
      for (int k = 0; k < 4 && readable; ++k) readable = point_list_from_value(values[k], sides[k]);
    };
    state = run_reads_protected(reads);
    if (state == 0 && readable) {
      try {
        built = patch->create_quad_mesh_tesel(sides[0], sides[1], sides[2], sides[3]);
      } catch (...) {
        built = false;
      }
    }
  }
  if (state > 0) rb_jump_tag(state);
  return built ? indexed_face_set_value(*patch) : Qnil;
}

}  // namespace

void register_korvu_sk_mesh_functions(VALUE module) {
#if 0  // Never compiled: tells RDoc which module `module` is.
  module = rb_define_module("KorvuExt");
#endif
  rb_define_module_function(module, "set_reduction_parameters", korvu_sk_mesh_set_reduction_parameters, 0);
  rb_define_module_function(module, "set_max_reduction_normal_difference",
                            korvu_sk_mesh_set_max_reduction_normal_difference, 1);
  rb_define_module_function(module, "set_max_reduction_position_difference_percentage",
                            korvu_sk_mesh_set_max_reduction_position_difference_percentage, 1);
  rb_define_module_function(module, "get_max_reduction_face_rotation_angle",
                            korvu_sk_mesh_get_max_reduction_face_rotation_angle, 0);
  rb_define_module_function(module, "get_max_reduction_normal_difference",
                            korvu_sk_mesh_get_max_reduction_normal_difference, 0);
  rb_define_module_function(module, "get_max_reduction_position_difference_percentage",
                            korvu_sk_mesh_get_max_reduction_position_difference_percentage, 0);
  rb_define_module_function(module, "create_quad_mesh", korvu_sk_mesh_create_quad_mesh, 4);
}

}  // namespace korvu_ext
