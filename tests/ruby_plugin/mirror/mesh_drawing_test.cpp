/*
 * Draws small meshes into a 64 x 64 offscreen OpenGL buffer and reads single pixels and GL state
 * back. The fixture owns the context and fetches the GL functions it calls by name, while draw()
 * depends on the platform lookup, which a test can replace to hide functions from it. SetUp clears
 * the picture and is called again inside a test that needs a fresh one; TearDown removes a
 * replaced lookup. Without an offscreen context the fixture's tests are skipped, and the last test
 * runs without one.
 */
#include <cstring>
#include <memory>

#include "mirror_test_support.h"
#include "offscreen_gl.h"
#include "platform/gl_entry_points.h"

using namespace mirror_test;

// Mesa's offscreen library keeps its driver state until the process ends;
// the leak checker is not to count that as ours.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libOSMesa.so\n";
}

namespace {

// A clip coordinate x falls on column (x + 1) * 32, so the square from -0.5 to 0.5 covers columns
// 16 to 47; rows work the same way.
constexpr int kSize = 64;

// Two triangles covering the middle half of the view (clip coordinates, the
// projection left as identity); with a third one to the left, cleared.
std::unique_ptr<Mesh> centre_square(bool with_invalid_triangle) {
  auto mesh = std::make_unique<Mesh>();
  append_polygons(*mesh,
                  {V3(-0.5, -0.5, 0), V3(0.5, -0.5, 0), V3(0.5, 0.5, 0), V3(-0.5, 0.5, 0), V3(-0.9, -0.5, 0),
                   V3(-0.6, 0, 0)},
                  {{0, 1, 2}, {0, 2, 3}, {4, 0, 5}});
  EXPECT_TRUE(mesh->end_create(false));
  // Cleared after end_create, so the triangle stays in the list and only this flag keeps it from
  // being drawn.
  if (with_invalid_triangle) mesh->triangles[2].valid = false;
  return mesh;
}

// The tolerance of 1 absorbs the rounding to 8 bits: a component of 0.9 gives 229.5, which may be
// stored as 229 or 230.
void expect_colour(const std::array<int, 4>& pixel, int r, int g, int b, const char* what) {
  EXPECT_NEAR(r, pixel[0], 1) << what;
  EXPECT_NEAR(g, pixel[1], 1) << what;
  EXPECT_NEAR(b, pixel[2], 1) << what;
}

class MeshDrawing : public testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so the calls below are not reached without a context, and the
    // test body does not run.
    if (!gl_.ready()) GTEST_SKIP() << "no offscreen OpenGL";
    gl_.entry<void (*)(GLclampf, GLclampf, GLclampf, GLclampf)>("glClearColor")(0, 0, 0, 1);
    gl_.entry<void (*)(GLbitfield)>("glClear")(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  // The lookup outlives the fixture, so one installed by a test has to be taken out before the
  // next test draws.
  void TearDown() override { platform::set_gl_lookup(nullptr); }

  GLint integer(GLenum name) {
    // Starts at 0 because glGetIntegerv leaves the target alone when it rejects the name.
    GLint value = 0;
    gl_.entry<void (*)(GLenum, GLint*)>("glGetIntegerv")(name, &value);
    return value;
  }
  bool enabled(GLenum capability) { return gl_.entry<GLboolean (*)(GLenum)>("glIsEnabled")(capability); }

  // A program whose fragment colour is its a_Color attribute, or (with
  // use_attribute false) the fixed-function current colour.
  GLuint program(bool use_attribute) {
    auto create_shader = gl_.entry<GLuint (*)(GLenum)>("glCreateShader");
    auto source = gl_.entry<void (*)(GLuint, GLsizei, const char* const*, const GLint*)>("glShaderSource");
    auto compile = gl_.entry<void (*)(GLuint)>("glCompileShader");
    auto create_program = gl_.entry<GLuint (*)()>("glCreateProgram");
    auto attach = gl_.entry<void (*)(GLuint, GLuint)>("glAttachShader");
    auto link = gl_.entry<void (*)(GLuint)>("glLinkProgram");
    // Both variants pass the position through as clip coordinates and differ only in where the
    // colour comes from.
    const char* vertex_text = use_attribute
                                  ? "#version 120\nattribute vec4 a_Color; varying vec4 c;\n"
                                    "void main() { c = a_Color; gl_Position = gl_Vertex; }\n"
                                  : "#version 120\nvarying vec4 c;\nvoid main() { c = gl_Color; gl_Position = gl_Vertex; }\n";
    const char* fragment_text = "#version 120\nvarying vec4 c;\nvoid main() { gl_FragColor = c; }\n";
    const GLuint vs = create_shader(0x8B31), fs = create_shader(0x8B30);
    // With a null length array GL reads the text up to its terminating zero.
    source(vs, 1, &vertex_text, nullptr);
    source(fs, 1, &fragment_text, nullptr);
    compile(vs);
    compile(fs);
    const GLuint p = create_program();
    attach(p, vs);
    attach(p, fs);
    link(p);
    return p;
  }
  void use(GLuint p) { gl_.entry<void (*)(GLuint)>("glUseProgram")(p); }

  // Being a member, the context is made before SetUp and outlasts TearDown, and each test gets its
  // own.
  OffscreenGl gl_{kSize, kSize};
};

// Hides just the two functions needed to set an attribute by name and passes other names to the
// loader.
void* without_shader_entry_points(const char* name) {
  if (std::strcmp(name, "glGetAttribLocation") == 0 || std::strcmp(name, "glVertexAttrib4f") == 0) return nullptr;
  return platform::gl_loader_entry_point(name);
}

}  // namespace

TEST_F(MeshDrawing, TheSurfaceIsLightGreyAndTheOutlinesRed) {
  auto mesh = centre_square(false);
  mesh->draw(false);
  expect_colour(gl_.pixel(40, 28), 230, 230, 230, "surface");
  expect_colour(gl_.pixel(32, 60), 0, 0, 0, "outside");
  // Column 16 has its centre at 16.5, just right of the square's side at 16, so the fill reaches
  // it.
  expect_colour(gl_.pixel(16, 40), 230, 230, 230, "left side without edges");
  mesh->draw(true);
  expect_colour(gl_.pixel(40, 28), 230, 230, 230, "surface inside the outlines");
  // The square's left side at x = -0.5 falls on column 16, its diagonal
  // through the centre.
  expect_colour(gl_.pixel(16, 40), 179, 51, 51, "outline");
  expect_colour(gl_.pixel(32, 32), 179, 51, 51, "shared edge");
}

TEST_F(MeshDrawing, InvalidTrianglesAreNotDrawn) {
  auto with = centre_square(false);
  with->draw(false);
  // (12, 20) lies in the third triangle, which spans columns 3 to 16 and meets the square only at
  // a corner. This first draw shows that the pixel is lit when the triangle is valid.
  expect_colour(gl_.pixel(12, 20), 230, 230, 230, "the third triangle");
  // Clears the buffer; otherwise the pixel would keep the grey of the first draw.
  SetUp();
  centre_square(true)->draw(false);
  expect_colour(gl_.pixel(12, 20), 0, 0, 0, "the cleared triangle");
  expect_colour(gl_.pixel(40, 28), 230, 230, 230, "the valid ones");
}

TEST_F(MeshDrawing, EveryStateItChangesIsRestored) {
  auto mesh = centre_square(false);
  auto enable = gl_.entry<void (*)(GLenum)>("glEnable");
  // Apart from the shade model, the values set here are not the GL defaults, so a draw that went
  // back to defaults instead of the saved values would fail.
  enable(GL_LIGHTING);
  enable(GL_BLEND);
  enable(GL_LINE_STIPPLE);
  gl_.entry<void (*)(GLenum)>("glShadeModel")(GL_SMOOTH);
  gl_.entry<void (*)(GLenum, GLenum)>("glPolygonMode")(GL_FRONT_AND_BACK, GL_POINT);
  gl_.entry<void (*)(GLfloat, GLfloat, GLfloat, GLfloat)>("glColor4f")(0.25f, 0.5f, 0.75f, 0.5f);
  mesh->draw(true);
  EXPECT_TRUE(enabled(GL_LIGHTING));
  EXPECT_TRUE(enabled(GL_BLEND));
  EXPECT_TRUE(enabled(GL_LINE_STIPPLE));
  // This one was not enabled above, so it has to be off again afterwards.
  EXPECT_FALSE(enabled(GL_LINE_SMOOTH));
  EXPECT_EQ(GL_SMOOTH, integer(GL_SHADE_MODEL));
  GLint modes[2] = {0, 0};
  // GL_POLYGON_MODE writes two values, front and back, which would overrun the single value in
  // integer().
  gl_.entry<void (*)(GLenum, GLint*)>("glGetIntegerv")(GL_POLYGON_MODE, modes);
  EXPECT_EQ(GL_POINT, modes[0]);
  GLfloat colour[4] = {0, 0, 0, 0};
  gl_.entry<void (*)(GLenum, GLfloat*)>("glGetFloatv")(GL_CURRENT_COLOR, colour);
  EXPECT_FLOAT_EQ(0.25f, colour[0]);
  EXPECT_FLOAT_EQ(0.75f, colour[2]);
  EXPECT_FLOAT_EQ(0.5f, colour[3]);
  // Both display lists were deleted again.
  auto is_list = gl_.entry<GLboolean (*)(GLuint)>("glIsList");
  for (GLuint list = 1; list < 4; ++list) EXPECT_FALSE(is_list(list));
  EXPECT_EQ(0, integer(0x8B8D)) << "no program was made current";
}

TEST_F(MeshDrawing, TheColourGoesThroughTheCurrentProgramsAttribute) {
  auto mesh = centre_square(false);
  const GLuint p = program(true);
  use(p);
  // The shader does not read the current colour, so grey can reach the pixel only through a_Color.
  gl_.entry<void (*)(GLfloat, GLfloat, GLfloat)>("glColor3f")(0, 1, 0);
  mesh->draw(false);
  EXPECT_EQ(GLint(p), integer(0x8B8D)) << "the program stays current";
  expect_colour(gl_.pixel(40, 28), 230, 230, 230, "colour from a_Color");
  use(0);
}

TEST_F(MeshDrawing, WithoutTheShaderEntryPointsTheFixedFunctionColourDraws) {
  auto mesh = centre_square(false);
  // Installed before draw() runs; the program then reads gl_Color, the one way left for a colour
  // to reach the shader.
  platform::set_gl_lookup(without_shader_entry_points);
  const GLuint p = program(false);
  use(p);
  mesh->draw(true);
  expect_colour(gl_.pixel(40, 28), 230, 230, 230, "surface through the current colour");
  expect_colour(gl_.pixel(16, 40), 179, 51, 51, "outline through the current colour");
  EXPECT_EQ(GLint(p), integer(0x8B8D));
  use(0);
  // The third draw starts from a cleared picture with no program bound, while the reduced lookup
  // is still in place.
  SetUp();
  mesh->draw(false);
  expect_colour(gl_.pixel(40, 28), 230, 230, 230, "no program at all");
}

// There is no context here, so draw() has to return without calling GL. Coming back without a
// crash is the check.
TEST(MeshDrawingWithoutGl, NothingHappensWhenNoEntryPointIsFound) {
  platform::set_gl_lookup([](const char*) -> void* { return nullptr; });
  auto mesh = centre_square(false);
  mesh->draw(true);
  // A plain TEST has no TearDown to do this.
  platform::set_gl_lookup(nullptr);
}
