// The optimiser's photo side: camera poses from frames, images and pages,
// locked pages, face textures and the error alert.
#include <cmath>

#include "host/preferences.h"
#include "optimiser_test_support.h"

namespace {

using namespace optimiser_test;

// Camera frames, images, pages and textures are checked on bare records where possible, and on an
// optimiser where pages, nodes or the error code are involved. One frame serves all the camera
// checks: set_camera_frame turns it into a rotation and a translation, and prepare_camera then
// needs the image size to get the focal length and centre in pixels. Choosing a page or adding a
// camera also changes shared state, namely the current camera, the current image index and the
// pass count, so the order of calls within a test matters.
const double kFrame[12] = {2, 0, 0, 0, 3, 0, 0, 0, -1, 1, 2, 3};

TEST(PhotoSide, ACameraFrameGivesTheRotationRowsAndTheTranslation) {
  OptImageCamera camera;
  ProjectedCurveOptimization::set_camera_frame(camera, kFrame, 1.5);
  // The frame holds three axes and then the eye. The axis lengths 2 and 3 are divided out, and the
  // second axis is negated, so (0, 3, 0) becomes the row (0, -1, 0).
  const double rows[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(camera.rotation[i][j], rows[i][j], 1e-12) << i << j;
  // The translation is minus the rotation applied to the eye (1, 2, 3), which gives (-1, 2, 3).
  EXPECT_NEAR(camera.tx, -1, 1e-15);
  EXPECT_NEAR(camera.ty, 2, 1e-15);
  EXPECT_NEAR(camera.tz, 3, 1e-15);
  EXPECT_EQ(camera.focal_ratio, 1.5);
  // The eye maps to the origin of the camera.
  vesk::Coordinate2D<double> image;
  double depth;
  // The point (1, 2, 2) lies one unit from the eye along the third axis. Rotated it is (1, -2,
  // -2), and adding the translation leaves (0, 0, 1), hence the depth of 1.
  camera.project(Point3{1, 2, 3} + Point3{0, 0, -1}, image, depth);
  EXPECT_NEAR(depth, 1.0, 1e-12);

  ProjectedCurveOptimization::prepare_camera(camera, 640, 480);
  // The focal length is 1.5 * 480 = 720, not 1.5 * 640 = 960. The centre is measured between pixel
  // centres: (640 - 1) / 2 and (480 - 1) / 2.
  EXPECT_EQ(camera.f, 720);
  EXPECT_EQ(camera.px, 319.5);
  EXPECT_EQ(camera.py, 239.5);
}

TEST(PhotoSide, ImagesPagesAndCameras) {
  ProjectedCurveOptimization o;
  o.add_image(1, "a", "a.jpg", "model");
  // Images are told apart by name, so a second "a" replaces the file name instead of adding an
  // entry. Page 2 came only with that repeated name, and a camera for it is refused with 0.
  o.add_image(2, "a", "b.jpg", "");
  EXPECT_EQ(o.number_of_images(), 1u);
  EXPECT_EQ(o.image_locations[0].file_name, "b.jpg");
  EXPECT_EQ(o.vivudire_file, "");
  EXPECT_EQ(o.add_camera(2, kFrame, 1.0), 0);
  o.add_image(1, "c", "c.jpg", "");
  EXPECT_EQ(o.page_map.at(1), 1u);  // the page finds the second image

  // A camera is put in place first so that the null check after add_camera shows it was dropped.
  o.current_camera = std::make_unique<OptImageCamera>();
  EXPECT_EQ(o.add_camera(1, kFrame, 2.0), 1);
  EXPECT_EQ(o.current_camera, nullptr);
  EXPECT_EQ(o.page_cameras[1].focal_ratio, 2.0);

  // Names must match exactly; one trailing space is enough to refuse the page.
  EXPECT_FALSE(o.set_current_page(1, "c "));
  EXPECT_TRUE(o.set_current_page(1, "c"));
  EXPECT_EQ(o.current_page(), 1u);
  EXPECT_EQ(o.current_image_index, 1);
  // Choosing the page that is already current keeps the pass count. A refused choice does not
  // leave the old page standing: it clears the page and the image index and restarts the count.
  o.pass_run_count = 4;
  EXPECT_TRUE(o.set_current_page(1, "c"));
  EXPECT_EQ(o.pass_run_count, 4u);
  EXPECT_FALSE(o.set_current_page(0, "c"));
  EXPECT_EQ(o.current_image_index, -1);
  EXPECT_EQ(o.current_page(), 0u);
  EXPECT_EQ(o.pass_run_count, 0u);

  o.set_current_camera(kFrame, 1.5, 640, 480);
  ASSERT_NE(o.current_camera, nullptr);
  EXPECT_EQ(o.current_camera->f, 720);
  o.clear_images();
  EXPECT_EQ(o.number_of_images(), 0u);
  // Clearing the images keeps the current camera, unlike adding a camera above.
  EXPECT_NE(o.current_camera, nullptr);
}

TEST(PhotoSide, LockedPageIdOfAFace) {
  struct Case {
    uint32_t a, b, c, expected;
  };
  // Zero means unlocked and does not vote. A single locked corner decides for the face, as in 3,
  // 0, 0, and so does an id held by two corners, as in 3, 4, 4. Locked corners that all differ
  // give 0, even when only two of them are locked.
  for (const Case& k : {Case{3, 0, 0, 3}, Case{3, 4, 0, 0}, Case{3, 4, 4, 4}, Case{3, 4, 5, 0}, Case{0, 0, 0, 0},
                        Case{4, 0, 4, 4}, Case{5, 5, 6, 5}}) {
    ProjectedCurveOptimization o;
    LinePoint3D nodes[3];
    nodes[0].locked_page_id = k.a;
    nodes[1].locked_page_id = k.b;
    nodes[2].locked_page_id = k.c;
    PointerFace3D face;
    for (int i = 0; i < 3; ++i) face.corners[i] = &nodes[i];
    EXPECT_EQ(o.get_locked_page_id(face), k.expected) << k.a << k.b << k.c;
  }
}

TEST(PhotoSide, AddVertexWithConstraintOrCamera) {
  ProjectedCurveOptimization o;
  o.add_vertex_with_constraint(1, {0, 0, 0}, {0, 0, 1}, 1000);
  // The id 1000 is kept, while 1001 is stored as 0, meaning unlocked. Adding node 2 again changes
  // neither its normal nor its lock, so the later 5 has no effect.
  o.add_vertex_with_constraint(2, {0, 0, 0}, {0, 0, 1}, 1001);
  o.add_vertex_with_constraint(2, {0, 0, 0}, {1, 0, 0}, 5);
  EXPECT_EQ(o.find_node(1)->locked_page_id, 1000u);
  EXPECT_EQ(o.find_node(2)->locked_page_id, 0u);
  EXPECT_EQ(o.find_node(2)->normal, (Point3{0, 0, 1}));
  o.add_vertex_with_camera(3, {0, 0, 0}, {0, 1, 0}, kFrame, 1.5, 640, 480);
  ASSERT_NE(o.find_node(3)->camera, nullptr);
  EXPECT_EQ(o.find_node(3)->camera->f, 720);
}

TEST(PhotoSide, FaceTexturesSampleOnlyTheTriangleInsideTheRaster) {
  vesk::RawImageBuffer raster;
  raster.begin(vesk::VKImageInfo(8, 8, 8, 3));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) raster[y][x] = vesk::RGBColor8bit(uint8_t(10 * x), uint8_t(10 * y), 7, 255);
  ProjectedCurveOptimization o;
  FaceBase3D face;
  face.image_positions[0] = {0, 0};
  face.image_positions[1] = {7, 0};
  face.image_positions[2] = {0, 7};
  face.pixel_length1 = 7;
  face.pixel_length2 = 7;
  face.page_image_index = 0;
  o.save_face_texture(face, raster);
  ASSERT_TRUE(face.texture.has_pixels());
  // An edge of 7 pixels gives 8 samples, as both ends are included. Entry [3][2] then falls on x =
  // 3, y = 2, which has the colour 30, 20.
  EXPECT_EQ(face.texture.width(), 8);
  EXPECT_EQ(face.texture.height(), 8);
  // Row k walks along the first edge (x), column l along the second (y).
  EXPECT_NEAR(face.texture[3][2].x, 30, 1e-4);
  EXPECT_NEAR(face.texture[3][2].y, 20, 1e-4);
  // The mean of the samples of the triangle alpha + beta <= 1.
  EXPECT_GT(face.mean_colour.x, 0.0f);
  EXPECT_NEAR(face.mean_colour.z, 7.0f, 1e-4);
  EXPECT_EQ(face.page_image_index, 0);

  // One corner outside is enough to reject the face, which is reported by setting its image index
  // to -1. The index is put back to 0 before the second try, since otherwise the old -1 would
  // satisfy the check. In 8 rows the last valid coordinate is 7, so 8 is already outside.
  face.image_positions[2] = {-1, 3};
  o.save_face_texture(face, raster);
  EXPECT_EQ(face.page_image_index, -1);
  face.page_image_index = 0;
  face.image_positions[2] = {0, 8};
  o.save_face_texture(face, raster);
  EXPECT_EQ(face.page_image_index, -1);
}

TEST(PhotoSide, TriangleOffsets) {
  FaceBase3D face;
  LinePoint3D first, second, third;
  face.texture_corner1 = &first;
  face.texture_corner2 = &second;
  // The starting values are ones the calls should not produce, so an output left unwritten shows
  // up.
  double u = -1, v = -1, w = -1;
  unsigned i = 99, j = 99;
  Local::get_triangle_offsets(0.25, face, first, 0.1, 0.2, u, v, w, i, j);
  EXPECT_EQ(u, 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(w, 0.25);
  Local::get_triangle_offsets(0.25, face, second, 0.1, 0.2, u, v, w, i, j);
  // The steps that fit into 1 - 0.25 are counted and rounded down: 0.75 / 0.1 gives 7, so u is
  // 0.7.
  EXPECT_EQ(i, 7u);
  EXPECT_DOUBLE_EQ(u, 0.7);
  EXPECT_EQ(w, 1);
  // A node that is neither of the two stored corners is taken as the third. Here 0.75 / 0.2 gives
  // 3, and 3 * 0.2 in doubles is 0.6000000000000001.
  Local::get_triangle_offsets(0.25, face, third, 0.1, 0.2, u, v, w, i, j);
  EXPECT_EQ(j, 3u);
  EXPECT_DOUBLE_EQ(v, 0.6000000000000001);
  EXPECT_EQ(u, 0);
}

TEST(PhotoSide, ErrorAlertsNameTheCodeInTheLanguageAndClearIt) {
  ProjectedCurveOptimization o;
  EXPECT_EQ(streams_of([&] { o.report_error(); }), "");
  struct Case {
    uint32_t code;
    const char* language;
    const char* text;
  };
  // A language without its own text falls back to English, and so does an unknown code under "tr".
  for (const Case& c : {Case{1, "en", "Korvu: Insufficient memory. Please select a smaller region.\n"},
                        Case{1, "tr", "Korvu: Yeterli hafıza yok. Lütfen daha küçük bir bölge seçiniz.\n"},
                        Case{2, "tr", "Korvu: Unknown error.\n"}, Case{1, "de", "Korvu: Insufficient memory. Please select a smaller region.\n"}}) {
    ASSERT_TRUE(set_registry_setting_safe("Preferences", "language", c.language, false));
    o.error_code = c.code;
    EXPECT_EQ(streams_of([&] { o.report_error(); }), c.text);
    EXPECT_EQ(o.error_code, 0u);
  }
  // The text has 56 characters, seven of which take two bytes in UTF-8, so 63 confirms the
  // encoding of the literal.
  EXPECT_EQ(std::string("Yeterli hafıza yok. Lütfen daha küçük bir bölge seçiniz.").size(), 63u);
  // The language setting outlives the optimiser, so it is put back for whatever runs next.
  set_registry_setting_safe("Preferences", "language", "en", false);
}

}  // namespace
