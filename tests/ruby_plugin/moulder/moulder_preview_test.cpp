// The moulder preview drawn offscreen: the fitted transformation moves the
// drawn footprint, and the model-view matrix, its stack, the matrix mode,
// the shader uniform and the current program are as before afterwards.
#include <gtest/gtest.h>

#include <cstring>

#include "../mirror/offscreen_gl.h"
#include "moulder/moulder_preview.h"
#include "moulder_test_support.h"
#include "platform/gl_entry_points.h"

using namespace moulder_test;

// Mesa's offscreen library keeps its driver state until the process ends;
// the leak checker is not to count that as ours.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libOSMesa.so\n";
}

namespace {

constexpr int kSize = 64;
constexpr GLenum kCurrentProgram = 0x8B8D;

// The square -0.5..0.5 in clip coordinates (the projection stays the
// identity), two triangles with host vertex ids 1000..1003.
std::unique_ptr<KorvuSkMesh> centre_square() {
  return terrain({P(-0.5, -0.5, 0), P(0.5, -0.5, 0), P(0.5, 0.5, 0), P(-0.5, 0.5, 0)}, {{0, 1, 2}, {0, 2, 3}});
}

// A cage over -1..1 shifted by 0.25 along x: the translation of mode 1
// moves the footprint 8 pixels right.
std::unique_ptr<MoulderTransform> shifting_moulder() {
  return moulder([](const P& p) { return p + P(0.25, 0, 0); }, P(-1, -1, -1), P(1, 1, 1));
}

const ReferencePoints kCorners = box_corners(P(-0.5, -0.5, -0.1), P(0.5, 0.5, 0.1));

bool drawn(const std::array<int, 4>& pixel) { return pixel[0] > 100; }

class MoulderPreview : public testing::Test {
 protected:
  void SetUp() override {
    if (!gl_.ready()) GTEST_SKIP() << "no offscreen OpenGL";
    gl_.entry<void (*)(GLclampf, GLclampf, GLclampf, GLclampf)>("glClearColor")(0, 0, 0, 1);
    gl_.entry<void (*)(GLbitfield)>("glClear")(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  void TearDown() override { platform::set_gl_lookup(nullptr); }

  GLint integer(GLenum name) {
    GLint value = 0;
    gl_.entry<void (*)(GLenum, GLint*)>("glGetIntegerv")(name, &value);
    return value;
  }
  std::array<double, 16> model_view() {
    std::array<double, 16> m{};
    gl_.entry<void (*)(GLenum, GLdouble*)>("glGetDoublev")(GL_MODELVIEW_MATRIX, m.data());
    return m;
  }
  void matrix_mode(GLenum mode) { gl_.entry<void (*)(GLenum)>("glMatrixMode")(mode); }
  void push() { gl_.entry<void (*)()>("glPushMatrix")(); }
  void pop() { gl_.entry<void (*)()>("glPopMatrix")(); }

  // Program object 2 drawing gl_Vertex through u_ModelViewMatrix in the
  // current colour; 0 when the library numbers its objects otherwise.
  GLuint program_two() {
    auto create_shader = gl_.entry<GLuint (*)(GLenum)>("glCreateShader");
    auto source = gl_.entry<void (*)(GLuint, GLsizei, const char* const*, const GLint*)>("glShaderSource");
    auto compile = gl_.entry<void (*)(GLuint)>("glCompileShader");
    auto create_program = gl_.entry<GLuint (*)()>("glCreateProgram");
    auto attach = gl_.entry<void (*)(GLuint, GLuint)>("glAttachShader");
    auto link = gl_.entry<void (*)(GLuint)>("glLinkProgram");
    const char* vertex_text =
        "#version 120\nuniform mat4 u_ModelViewMatrix; varying vec4 c;\n"
        "void main() { c = gl_Color; gl_Position = u_ModelViewMatrix * gl_Vertex; }\n";
    const char* fragment_text = "#version 120\nvarying vec4 c;\nvoid main() { gl_FragColor = c; }\n";
    const GLuint vs = create_shader(0x8B31);
    const GLuint p = create_program();
    const GLuint fs = create_shader(0x8B30);
    if (p != 2) return 0;
    source(vs, 1, &vertex_text, nullptr);
    source(fs, 1, &fragment_text, nullptr);
    compile(vs);
    compile(fs);
    attach(p, vs);
    attach(p, fs);
    link(p);
    return p;
  }

  OffscreenGl gl_{kSize, kSize};
};

void* without_shader_entry_points(const char* name) {
  if (std::strcmp(name, "glUseProgram") == 0) return nullptr;
  return platform::gl_loader_entry_point(name);
}

}  // namespace

TEST_F(MoulderPreview, ATranslationShiftsTheFootprintAndTheMatrixStackIsKept) {
  auto mesh = centre_square();
  auto transform = shifting_moulder();
  const PointContainer none;
  centre_square()->draw(false);
  EXPECT_TRUE(drawn(gl_.pixel(20, 32)));
  EXPECT_FALSE(drawn(gl_.pixel(52, 32)));
  SetUp();

  matrix_mode(GL_MODELVIEW);
  push();
  gl_.entry<void (*)(GLdouble, GLdouble, GLdouble)>("glTranslated")(0, 0, 0.25);
  const auto before = model_view();
  const GLint depth = integer(GL_MODELVIEW_STACK_DEPTH);
  matrix_mode(GL_PROJECTION);
  apply_and_draw(*transform, none, 0, 0, kCorners, 1, *mesh, false);
  EXPECT_EQ(GL_PROJECTION, integer(GL_MATRIX_MODE));
  matrix_mode(GL_MODELVIEW);
  EXPECT_EQ(depth, integer(GL_MODELVIEW_STACK_DEPTH));
  EXPECT_EQ(before, model_view());
  // The square's columns 16..47 moved to 24..55.
  EXPECT_FALSE(drawn(gl_.pixel(20, 32)));
  EXPECT_TRUE(drawn(gl_.pixel(26, 32)));
  EXPECT_TRUE(drawn(gl_.pixel(52, 32)));
  EXPECT_FALSE(drawn(gl_.pixel(58, 32)));
  pop();
}

TEST_F(MoulderPreview, AFullMatrixStackIsNotOverrun) {
  auto mesh = centre_square();
  auto transform = shifting_moulder();
  matrix_mode(GL_MODELVIEW);
  const GLint max_depth = integer(GL_MAX_MODELVIEW_STACK_DEPTH);
  for (GLint d = integer(GL_MODELVIEW_STACK_DEPTH); d < max_depth; ++d) push();
  gl_.entry<void (*)(GLdouble, GLdouble, GLdouble)>("glTranslated")(0, 0.125, 0);
  const auto before = model_view();
  apply_and_draw(*transform, PointContainer(), 0, 0, kCorners, 1, *mesh, true);
  EXPECT_EQ(max_depth, integer(GL_MODELVIEW_STACK_DEPTH));
  EXPECT_EQ(before, model_view());
  EXPECT_EQ(GLenum(0), gl_.entry<GLenum (*)()>("glGetError")());
  EXPECT_TRUE(drawn(gl_.pixel(52, 40)));
  for (GLint d = 1; d < max_depth; ++d) pop();
}

TEST_F(MoulderPreview, PointsModeMovesTheMirroredVerticesAndDraws) {
  auto mesh = centre_square();
  auto transform = shifting_moulder();
  PointContainer in;
  for (uint32_t i = 0; i < 4; ++i) {
    const P& p = mesh->vertices[i].position;
    in.add(mirror_test::kVertexBase + i, p.x, p.y, p.z);
  }
  in.add(77, 0, 0, 0);  // no such vertex: changes nothing
  const auto before = model_view();
  apply_and_draw(*transform, in, 0, 5, kCorners, 5, *mesh, false);
  EXPECT_EQ(before, model_view());
  EXPECT_DOUBLE_EQ(0.75, mesh->vertices[1].position.x);
  EXPECT_DOUBLE_EQ(-0.25, mesh->vertices[0].position.x);
  EXPECT_FALSE(drawn(gl_.pixel(20, 32)));
  EXPECT_TRUE(drawn(gl_.pixel(52, 32)));
}

TEST_F(MoulderPreview, TheShaderPathRestoresTheUniformAndTheProgram) {
  const GLuint p = program_two();
  if (p == 0) GTEST_SKIP() << "the library did not number the program 2";
  auto use = gl_.entry<void (*)(GLuint)>("glUseProgram");
  auto location_of = gl_.entry<GLint (*)(GLuint, const char*)>("glGetUniformLocation");
  auto set = gl_.entry<void (*)(GLint, GLsizei, GLboolean, const GLfloat*)>("glUniformMatrix4fv");
  auto get = gl_.entry<void (*)(GLuint, GLint, GLfloat*)>("glGetUniformfv");
  const GLint location = location_of(p, "u_ModelViewMatrix");
  ASSERT_NE(-1, location);
  // The host's view: the identity with a small shift along y.
  const GLfloat view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0.0625f, 0, 1};
  use(p);
  set(location, 1, GL_FALSE, view);
  use(0);

  auto mesh = centre_square();
  apply_and_draw(*shifting_moulder(), PointContainer(), 0, 0, kCorners, 1, *mesh, false);
  EXPECT_EQ(0, integer(kCurrentProgram)) << "no program was current before";
  GLfloat after[16];
  get(p, location, after);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(view[i], after[i]) << i;
  EXPECT_FALSE(drawn(gl_.pixel(20, 32)));
  EXPECT_TRUE(drawn(gl_.pixel(52, 32)));

  // With another program current, that one is current again.
  SetUp();
  use(p);
  apply_and_draw(*shifting_moulder(), PointContainer(), 0, 0, kCorners, 1, *mesh, false);
  EXPECT_EQ(GLint(p), integer(kCurrentProgram));
  use(0);

  // Without the shader entry points the matrix stack carries the preview.
  platform::set_gl_lookup(without_shader_entry_points);
  const auto before = model_view();
  apply_and_draw(*shifting_moulder(), PointContainer(), 0, 0, kCorners, 1, *mesh, false);
  EXPECT_EQ(before, model_view());
}
