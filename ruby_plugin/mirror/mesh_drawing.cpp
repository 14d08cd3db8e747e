// Drawing the mirror with OpenGL into whatever context is current: a flat
// light grey surface and, on request, the reddish outlines of its triangles,
// each compiled into a display list that lives for one call. Every entry
// point is looked up by name at each draw; without the core ones nothing is
// drawn, and without the shader entry points the colour goes through the
// fixed-function current colour.
#include <GL/gl.h>

#include "mirror/korvu_sk_mesh.h"
#include "platform/gl_entry_points.h"

namespace {

constexpr GLfloat kSurfaceColour[3] = {0.9f, 0.9f, 0.9f};
constexpr GLfloat kEdgeColour[3] = {0.7f, 0.2f, 0.2f};
constexpr const char* kColourAttribute = "a_Color";
// GL_CURRENT_PROGRAM is an OpenGL 2.0 name that gl.h may not define.
constexpr GLenum kCurrentProgram = 0x8B8D;

// The entry points one draw uses.
struct GlCalls {
  void (*PushAttrib)(GLbitfield);
  void (*PopAttrib)();
  void (*Clear)(GLbitfield);
  void (*GetIntegerv)(GLenum, GLint*);
  void (*ShadeModel)(GLenum);
  void (*Disable)(GLenum);
  void (*Enable)(GLenum);
  void (*PolygonMode)(GLenum, GLenum);
  void (*Color3f)(GLfloat, GLfloat, GLfloat);
  GLuint (*GenLists)(GLsizei);
  void (*NewList)(GLuint, GLenum);
  void (*Begin)(GLenum);
  void (*Vertex3d)(GLdouble, GLdouble, GLdouble);
  void (*End)();
  void (*EndList)();
  void (*CallList)(GLuint);
  void (*DeleteLists)(GLuint, GLsizei);

  // False when any of them is missing: there is no OpenGL to draw with.
  bool look_up() {
    return find(PushAttrib, "glPushAttrib") & find(PopAttrib, "glPopAttrib") & find(Clear, "glClear") &
           find(GetIntegerv, "glGetIntegerv") & find(ShadeModel, "glShadeModel") & find(Disable, "glDisable") &
           find(Enable, "glEnable") & find(PolygonMode, "glPolygonMode") & find(Color3f, "glColor3f") &
           find(GenLists, "glGenLists") & find(NewList, "glNewList") & find(Begin, "glBegin") &
           find(Vertex3d, "glVertex3d") & find(End, "glEnd") & find(EndList, "glEndList") &
           find(CallList, "glCallList") & find(DeleteLists, "glDeleteLists");
  }

  template <typename Function>
  static bool find(Function& function, const char* name) {
    function = reinterpret_cast<Function>(wglGetProcAddress(name));
    return function != nullptr;
  }
};

using GetAttribLocation = GLint (*)(GLuint, const char*);
using VertexAttrib4f = void (*)(GLuint, GLfloat, GLfloat, GLfloat, GLfloat);

// Sets the drawing colour: through the current program's colour attribute
// when it has one and the shader entry points exist, else as the current
// colour.
void set_colour(const GlCalls& gl, const GLfloat (&rgb)[3]) {
  GLint program = 0;
  gl.GetIntegerv(kCurrentProgram, &program);
  GLint location = -1;
  if (program != 0) {
    auto get_location = reinterpret_cast<GetAttribLocation>(wglGetProcAddress("glGetAttribLocation"));
    if (get_location) location = get_location(GLuint(program), kColourAttribute);
  }
  auto attribute = reinterpret_cast<VertexAttrib4f>(wglGetProcAddress("glVertexAttrib4f"));
  if (location != -1 && attribute)
    attribute(GLuint(location), rgb[0], rgb[1], rgb[2], 1.0f);
  else
    gl.Color3f(rgb[0], rgb[1], rgb[2]);
}

void draw_triangles(const GlCalls& gl, const KorvuSkMesh& mesh, bool outlines) {
  gl.ShadeModel(GL_FLAT);
  gl.Disable(GL_LIGHTING);
  gl.Disable(GL_BLEND);
  gl.Disable(GL_COLOR_MATERIAL);
  gl.PolygonMode(GL_FRONT_AND_BACK, outlines ? GL_LINE : GL_FILL);
  if (outlines) {
    gl.Disable(GL_LINE_STIPPLE);
    gl.Enable(GL_LINE_SMOOTH);
  }
  set_colour(gl, outlines ? kEdgeColour : kSurfaceColour);
  const GLuint list = gl.GenLists(1);
  gl.NewList(list, GL_COMPILE);
  gl.Begin(GL_TRIANGLES);
  for (const KorvuSkMesh::Triangle& t : mesh.triangles) {
    if (!t.is_valid()) continue;
    for (uint32_t corner : t.vertices) {
      if (corner >= mesh.vertex_count) continue;
      const KorvuSkMesh::Vector3& p = mesh.vertices[corner].position;
      gl.Vertex3d(p.x, p.y, p.z);
    }
  }
  gl.End();
  gl.EndList();
  gl.CallList(list);
  gl.DeleteLists(list, 1);
}

}  // namespace

void KorvuSkMesh::draw(bool with_edges) const {
  GlCalls gl;
  if (!gl.look_up()) return;
  gl.PushAttrib(GL_HINT_BIT | GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT | GL_LIGHTING_BIT | GL_POLYGON_BIT |
                GL_CURRENT_BIT);
  // The mirror is drawn over whatever the host has drawn so far.
  gl.Clear(GL_DEPTH_BUFFER_BIT);
  draw_triangles(gl, *this, false);
  if (with_edges) draw_triangles(gl, *this, true);
  gl.PopAttrib();
}

void KorvuSkMesh::draw_surface() const {
  GlCalls gl;
  if (gl.look_up()) draw_triangles(gl, *this, false);
}

void KorvuSkMesh::draw_edges() const {
  GlCalls gl;
  if (gl.look_up()) draw_triangles(gl, *this, true);
}
