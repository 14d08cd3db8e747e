/*
 * Deforms a mesh through the moulder and draws it in the current OpenGL context. The deformation
 * runs first; if it refuses, neither the mesh nor any OpenGL state is touched. A non-empty set of
 * deformed records is written into the mesh's vertices. Otherwise one fitted transformation is
 * multiplied onto the model-view matrix for the length of the draw, through a shader uniform or
 * the fixed-function stack. Each path saves the state it changes and puts it back after drawing,
 * so the order of saving, drawing and restoring matters.
 */
#include "moulder/moulder_preview.h"

#include <GL/gl.h>

#include <memory>

#include "mirror/korvu_sk_mesh.h"
#include "platform/gl_entry_points.h"

namespace {

// OpenGL 2.0 names that gl.h may not define.
constexpr GLenum kCurrentProgram = 0x8B8D;
// A program name is just a number within a context, so it counts only after IsProgram and the
// uniform lookup in apply_and_draw have both confirmed it.
constexpr GLuint kPreviewProgram = 2;
constexpr const char* kModelViewUniform = "u_ModelViewMatrix";

template <typename Function>
bool find(Function& function, const char* name) {
  function = reinterpret_cast<Function>(wglGetProcAddress(name));
  return function != nullptr;
}

struct ShaderCalls {
  GLboolean (*IsProgram)(GLuint);
  void (*UseProgram)(GLuint);
  GLint (*GetUniformLocation)(GLuint, const char*);
  void (*GetUniformfv)(GLuint, GLint, GLfloat*);
  void (*UniformMatrix4fv)(GLint, GLsizei, GLboolean, const GLfloat*);
  void (*GetIntegerv)(GLenum, GLint*);

  bool look_up() {
    // The operator & does not short-circuit: every pointer is assigned even when an earlier one is
    // missing. The pointers hold no value before this call and may be called only when it returned
    // true.
    return find(IsProgram, "glIsProgram") & find(UseProgram, "glUseProgram") &
           find(GetUniformLocation, "glGetUniformLocation") & find(GetUniformfv, "glGetUniformfv") &
           find(UniformMatrix4fv, "glUniformMatrix4fv") & find(GetIntegerv, "glGetIntegerv");
  }
};

struct MatrixCalls {
  void (*GetIntegerv)(GLenum, GLint*);
  void (*GetDoublev)(GLenum, GLdouble*);
  void (*MatrixMode)(GLenum);
  void (*PushMatrix)();
  void (*PopMatrix)();
  void (*LoadMatrixd)(const GLdouble*);

  bool look_up() {
    return find(GetIntegerv, "glGetIntegerv") & find(GetDoublev, "glGetDoublev") & find(MatrixMode, "glMatrixMode") &
           find(PushMatrix, "glPushMatrix") & find(PopMatrix, "glPopMatrix") & find(LoadMatrixd, "glLoadMatrixd");
  }
};

// W = V T, column-major, with V's upper-left 3x3 and translation and T's
// linear part and translation; W's bottom row is 0, 0, 0, 1.
void compose(const double (&v)[16], const FittedTransform& t, double (&w)[16]) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      // v and w must be different arrays, since w is written while v is still being read. With V a
      // shift by (5, 0, 0) and T a shift by (1, 2, 3), w[12] becomes 1 + 5 = 6.
      w[4 * c + r] = v[r] * t.M[0][c] + v[4 + r] * t.M[1][c] + v[8 + r] * t.M[2][c];
    }
    w[12 + r] = v[r] * t.T[0] + v[4 + r] * t.T[1] + v[8 + r] * t.T[2] + v[12 + r];
    w[4 * r + 3] = 0.0;
  }
  w[15] = 1.0;
}

void draw_on_shader_path(const ShaderCalls& gl, GLint location, const FittedTransform& t, const KorvuSkMesh& mesh,
                         bool with_edges) {
  GLfloat saved[16] = {};
  gl.GetUniformfv(kPreviewProgram, location, saved);
  double v[16], w[16];
  // The product is formed in double and rounded once to float; the untouched float copy is what
  // goes back afterwards.
  for (int i = 0; i < 16; ++i) v[i] = saved[i];
  compose(v, t, w);
  GLfloat narrowed[16];
  for (int i = 0; i < 16; ++i) narrowed[i] = GLfloat(w[i]);
  // UniformMatrix4fv writes to the current program, so the program has to be selected first, and
  // again after the draw in case that left another one current.
  gl.UseProgram(kPreviewProgram);
  gl.UniformMatrix4fv(location, 1, GL_FALSE, narrowed);
  mesh.draw(with_edges);
  gl.UseProgram(kPreviewProgram);
  gl.UniformMatrix4fv(location, 1, GL_FALSE, saved);
}

void draw_on_matrix_stack(const FittedTransform& t, const KorvuSkMesh& mesh, bool with_edges) {
  MatrixCalls gl;
  if (!gl.look_up()) return;
  GLint mode = GL_MODELVIEW, depth = 0, max_depth = 0;
  gl.GetIntegerv(GL_MATRIX_MODE, &mode);
  // Depth, push, load and pop below concern the model-view stack only while this mode is selected,
  // hence the second selection after the draw.
  gl.MatrixMode(GL_MODELVIEW);
  gl.GetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
  gl.GetIntegerv(GL_MAX_MODELVIEW_STACK_DEPTH, &max_depth);
  // A full stack would refuse the push, and the pop would then take the
  // host's own matrix: the matrix is saved and loaded back instead.
  const bool push = depth < max_depth;
  double v[16], w[16];
  gl.GetDoublev(GL_MODELVIEW_MATRIX, v);
  if (push) gl.PushMatrix();
  compose(v, t, w);
  gl.LoadMatrixd(w);
  mesh.draw(with_edges);
  gl.MatrixMode(GL_MODELVIEW);
  if (push)
    gl.PopMatrix();
  else
    gl.LoadMatrixd(v);
  gl.MatrixMode(GLenum(mode));
}

}  // namespace

void apply_and_draw(const MoulderTransform& transform, const PointContainer& in, uint32_t first, uint32_t last,
                    const ReferencePoints& corners, uint32_t mode, KorvuSkMesh& mesh, bool with_edges) {
  // Too big for the host's drawing stack.
  auto deformed = std::make_unique<PointContainer>();
  // Stays the identity when kPoints meets an empty range, so the mesh is then drawn where it is.
  FittedTransform t = FittedTransform::identity();
  if (!transform.apply(in, first, last, corners, mode, *deformed, t)) return;

  ShaderCalls shader;
  GLint location = -1;
  const bool shader_path = shader.look_up() && shader.IsProgram(kPreviewProgram) &&
                           (location = shader.GetUniformLocation(kPreviewProgram, kModelViewUniform)) != -1;
  GLint saved_program = 0;
  // Read before the first UseProgram below, or the host's program would be lost.
  if (shader_path) shader.GetIntegerv(kCurrentProgram, &saved_program);

  if (deformed->count > 0) {
    for (uint32_t i = 0; i < deformed->count; ++i) {
      const PointContainer::Point& p = deformed->points[i];
      mesh.set_vivudire_vertex_position(p.id, KorvuSkMesh::Vector3(p.x, p.y, p.z));
    }
    if (shader_path) shader.UseProgram(kPreviewProgram);
    mesh.draw(with_edges);
  } else if (shader_path) {
    draw_on_shader_path(shader, location, t, mesh, with_edges);
  } else {
    draw_on_matrix_stack(t, mesh, with_edges);
  }
  // Whatever program was current before, none included, is current again.
  if (shader_path) shader.UseProgram(GLuint(saved_program));
}
