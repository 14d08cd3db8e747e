// The optimiser's network model: defaults, adding and clearing nodes, lines
// and faces, the node move, corner points and the log capture.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "host/output_capture.h"
#include "optimiser_test_support.h"
#include "scratch_folder.h"

namespace {

using namespace optimiser_test;

TEST(NetworkModel, DefaultsOfTheOptimiserAndItsRecords) {
  ProjectedCurveOptimization o;
  EXPECT_EQ(o.nodes.size(), 0u);
  EXPECT_EQ(o.optimize_vertices_max_movement(), 0.5);
  EXPECT_EQ(o.optimize_controls_max_movement_ratio(), 0.1);
  EXPECT_EQ(o.optimize_nodes_max_movement(), 0.5);
  EXPECT_EQ(o.optimize_nodes_edge_step(), 1.0);
  EXPECT_EQ(o.reference_size(), 400u);
  EXPECT_EQ(o.reference_time(), 0.0);
  EXPECT_EQ(o.auto_iterations(), 50u);
  EXPECT_TRUE(o.optimize_nodes_fix_boundary_vertices());
  EXPECT_EQ(o.distribution_weight(), 0.1);
  EXPECT_EQ(o.ultra_distribution_weight(), 100.0);
  EXPECT_EQ(o.image_matching_stiffness(), 1.0);
  EXPECT_EQ(o.ultra_smoothing_state(), 1u);
  EXPECT_EQ(o.current_image_index, -1);
  EXPECT_EQ(o.log_capture.mode, 1);
  EXPECT_FALSE(o.log_capture.is_captured());

  // A slot never used has no normal and no image position; a new node has
  // the image position (0, 0) and no unknown.
  ASSERT_TRUE(o.add_vertex(9, {1, 2, 3}, false));
  EXPECT_TRUE(std::isnan(o.nodes[1].image_position.x));
  EXPECT_FALSE(is_valid_normal(o.nodes[0].normal));
  EXPECT_EQ(o.nodes[0].image_position.x, 0.0);
  EXPECT_EQ(o.nodes[0].image_position.y, 0.0);
  EXPECT_EQ(o.nodes[0].unknown_index, ProjectedCurveOptimization::kNoUnknown);
}

TEST(NetworkModel, TheTableHolds150NodesAndTheLimitFlagStaysUntilAClear) {
  ProjectedCurveOptimization o;
  for (uint32_t id = 1; id <= 150; ++id) ASSERT_TRUE(o.add_vertex(id, {double(id), 0, 0}, false));
  EXPECT_FALSE(o.vertex_limit_exceeded());
  EXPECT_FALSE(o.add_vertex(151, {0, 0, 0}, false));
  EXPECT_TRUE(o.vertex_limit_exceeded());
  EXPECT_EQ(o.nodes.size(), 150u);
  EXPECT_TRUE(o.add_vertex(7, {0, 0, 0}, false));  // a known id is fine
  EXPECT_TRUE(o.vertex_limit_exceeded());

  o.clear_vertices();
  EXPECT_EQ(o.nodes.size(), 150u);  // only marked
  ASSERT_TRUE(o.add_vertex(500, {4, 5, 6}, false));
  EXPECT_FALSE(o.vertex_limit_exceeded());
  EXPECT_EQ(o.nodes.size(), 1u);
  EXPECT_EQ(o.nodes[0].id, 500u);
  EXPECT_EQ(o.find_node(7), nullptr);
}

TEST(NetworkModel, AKnownIdKeepsItsPositionAndOutsideFixesNewNodesAtOnce) {
  ProjectedCurveOptimization o;
  ASSERT_TRUE(o.add_vertex(5, {1, 1, 1}, false));
  ASSERT_TRUE(o.add_vertex(5, {2, 2, 2}, false));
  EXPECT_EQ(o.find_node(5)->position, (Point3{1, 1, 1}));
  ASSERT_TRUE(o.add_vertex(5, {3, 3, 3}, true));
  EXPECT_EQ(o.find_node(5)->position, (Point3{1, 1, 1}));
  EXPECT_TRUE(o.find_node(5)->pending_fixed);
  EXPECT_FALSE(o.find_node(5)->fixed);
  ASSERT_TRUE(o.add_vertex(6, {3, 3, 3}, true));
  EXPECT_TRUE(o.find_node(6)->fixed);
  EXPECT_FALSE(o.find_node(6)->pending_fixed);
}

TEST(NetworkModel, LinesAreStraightAtTheThirdsAndFollowTheirNodes) {
  ProjectedCurveOptimization o;
  add_network(o, {{1, {0, 0, 0}}, {2, {3, 0, 0}}, {3, {0, 6, 0}}, {4, {9, 9, 9}}}, {});
  ASSERT_TRUE(o.add_line(7, 1, 2));
  LineBase3D& line = *o.find_line(7);
  EXPECT_EQ(line.length, 3.0);
  EXPECT_EQ(line.control1, (Point3{1, 0, 0}));
  EXPECT_EQ(line.control2, (Point3{2, 0, 0}));
  EXPECT_TRUE(line.changed);
  EXPECT_FALSE(line.curve);
  // A known line id changes nothing.
  EXPECT_TRUE(o.add_line(7, 3, 4));
  EXPECT_EQ(line.m_p1, o.find_node(2));
  EXPECT_EQ(o.lines.size(), 1u);
  // An unknown node id adds nothing.
  EXPECT_FALSE(o.add_line(8, 1, 99));
  EXPECT_EQ(o.lines.size(), 1u);
  EXPECT_EQ(o.node_ids.size(), 4u);
  EXPECT_EQ(o.find_line(8), nullptr);

  // Moving an end moves a straight line's control points; a curve keeps its
  // own.
  ASSERT_TRUE(o.add_line(9, 3, 2));
  LineBase3D& curve = *o.find_line(9);
  curve.curve = true;
  curve.control1 = {7, 7, 7};
  curve.changed = false;
  o.find_node(2)->set({0, 0, 6});
  EXPECT_EQ(o.find_node(2)->position, (Point3{0, 0, 6}));
  EXPECT_EQ(line.length, 6.0);
  EXPECT_EQ(line.control1, (Point3{0, 0, 2}));
  EXPECT_EQ(line.control2, (Point3{0, 0, 4}));
  EXPECT_EQ(curve.control1, (Point3{7, 7, 7}));
  EXPECT_NEAR(curve.length, std::sqrt(72.0), 1e-15);
  EXPECT_TRUE(curve.changed);

  // A line from a node to itself is accepted, once in the node's set.
  ASSERT_TRUE(o.add_line(10, 4, 4));
  EXPECT_EQ(o.find_line(10)->length, 0.0);
  EXPECT_EQ(o.find_line(10)->control1, (Point3{9, 9, 9}));
  EXPECT_EQ(o.find_node(4)->lines.size(), 1u);
}

TEST(NetworkModel, TheNodeMoveReportsALineWithoutAnEnd) {
  LinePoint3D node;
  LineBase3D line;
  line.m_p1 = &node;
  node.lines.push_back(&line);
  const std::string out = streams_of([&] { node.set({1, 2, 3}); });
  EXPECT_NE(out.find("ruby_plugin/Line3D:176  ASSERT failed !m_p0.null()"), std::string::npos) << out;
  EXPECT_EQ(node.position, (Point3{1, 2, 3}));
  EXPECT_FALSE(line.changed);
}

TEST(NetworkModel, CopiedNodesOwnTheirCameras) {
  LinePoint3D a;
  a.camera = std::make_unique<OptImageCamera>();
  a.camera->focal_ratio = 1.5;
  LinePoint3D b(a);
  ASSERT_NE(b.camera, nullptr);
  EXPECT_NE(b.camera.get(), a.camera.get());
  b.camera->focal_ratio = 2.0;
  EXPECT_EQ(a.camera->focal_ratio, 1.5);
}

TEST(NetworkModel, FacesAnswerOneTwoOrZeroAndMarkOutsideCorners) {
  ProjectedCurveOptimization o;
  add_network(o, {{1, {0, 0, 0}}, {2, {1, 0, 0}}, {3, {0, 1, 0}}}, {});
  ASSERT_TRUE(o.add_vertex(4, {1, 1, 0}, true));
  EXPECT_EQ(o.add_face(10, 1, 2, 3), 1);
  EXPECT_EQ(o.add_face(10, 7, 8, 9), 2);
  EXPECT_EQ(o.add_face(11, 1, 2, 99), 0);
  EXPECT_EQ(o.faces.size(), 1u);
  EXPECT_EQ(o.add_face(12, 2, 4, 3), 1);
  EXPECT_FALSE(o.faces[0].outside);
  EXPECT_TRUE(o.faces[1].outside);
  EXPECT_EQ(o.find_node(2)->faces.size(), 2u);
  // A node's faces are ordered by face id.
  EXPECT_EQ((*o.find_node(2)->faces.begin())->id, 10u);
}

TEST(NetworkModel, ClearingLinesAndFacesDropsTheNodesReferences) {
  ProjectedCurveOptimization o;
  add_network(o, {{1, {0, 0, 0}}, {2, {1, 0, 0}}, {3, {0, 1, 0}}, {4, {1, 1, 0}}}, {{1, 1, 2, 3}, {2, 2, 4, 3}});
  ASSERT_TRUE(o.add_line(1, 1, 2));
  o.build_edges();
  o.pass_run_count = 3;
  o.clear_faces();
  EXPECT_EQ(o.pass_run_count, 0u);
  EXPECT_TRUE(o.edges.empty());
  for (const LinePoint3D& node : o.nodes) {
    EXPECT_TRUE(node.faces.empty());
    EXPECT_TRUE(node.edges.empty());
  }
  EXPECT_EQ(o.find_node(1)->lines.size(), 1u);
  o.clear_lines();
  EXPECT_TRUE(o.find_node(1)->lines.empty());
  // Nothing stale remains to be followed by a move.
  o.find_node(1)->set({5, 5, 5});
  // Faces can be added again over the same nodes.
  EXPECT_EQ(o.add_face(1, 1, 2, 3), 1);
}

TEST(NetworkModel, CornerPointsDescribeTheOtherLinesFromTheNode) {
  ProjectedCurveOptimization o;
  add_network(o, {{1, {0, 0, 0}}, {2, {3, 0, 0}}, {3, {0, 3, 0}}, {4, {0, 0, 3}}}, {});
  ASSERT_TRUE(o.add_line(1, 1, 2));
  ASSERT_TRUE(o.add_line(2, 3, 1));  // the node is this line's second end
  ASSERT_TRUE(o.add_line(3, 1, 4));
  LineBase3D& curve = *o.find_line(2);
  curve.curve = true;
  curve.control1 = {0, 2, 5};
  curve.control2 = {0, 1, 5};

  std::vector<Dual3DPoints> ends(4), controls(1);
  o.obtain_corner_points(*o.find_line(1), *o.find_node(1), ends, controls);
  ASSERT_EQ(ends.size(), 2u);
  ASSERT_EQ(controls.size(), 3u);  // only appended to
  EXPECT_EQ(ends[0].first, (Point3{0, 0, 0}));
  EXPECT_EQ(ends[0].second, (Point3{0, 3, 0}));
  EXPECT_EQ(controls[1].first, (Point3{0, 1, 5}));  // the control next to the node first
  EXPECT_EQ(controls[1].second, (Point3{0, 2, 5}));
  EXPECT_EQ(ends[1].second, (Point3{0, 0, 3}));
  EXPECT_TRUE(std::isnan(controls[2].first.x));
  EXPECT_TRUE(std::isnan(controls[2].second.z));
}

TEST(NetworkModel, TheLogCaptureAppendsOrEmptiesAndGivesTheStreamsBack) {
  ScratchFolder folder;
  const std::string path = folder.path() + "/optimiser.log";
  std::streambuf* original = std::clog.rdbuf();
  {
    ProjectedCurveOptimization o;
    o.capture_outputs(path, true);  // a missing file is created
    EXPECT_TRUE(o.log_capture.is_captured());
    std::clog << "first" << std::endl;
    std::cout << "second" << std::endl;
    o.release_outputs();
    EXPECT_EQ(std::clog.rdbuf(), original);
    EXPECT_EQ(read_bytes(path), "first\nsecond\n");
    o.capture_outputs(path, true);
    std::cerr << "third" << std::endl;
    o.release_outputs();
    EXPECT_EQ(read_bytes(path), "first\nsecond\nthird\n");
    o.capture_outputs(path, false);
    std::clog << "fresh" << std::endl;
  }  // the destruction gives the streams back
  EXPECT_EQ(std::clog.rdbuf(), original);
  EXPECT_EQ(read_bytes(path), "fresh\n");

  // Releasing without a capture only marks the unopened log as failed.
  ProjectedCurveOptimization idle;
  idle.release_outputs();
  EXPECT_TRUE(idle.log_capture.streams[0].fail());
  EXPECT_EQ(std::clog.rdbuf(), original);
}

TEST(NetworkModel, TheLogCaptureDoesNotFollowALinkAndLosesTheOutputInstead) {
  ScratchFolder folder;
  const std::string target = folder.path() + "/victim.txt";
  write_bytes(target, "keep");
  const std::string link = folder.path() + "/link.log";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ProjectedCurveOptimization o;
  o.capture_outputs(link, false);
  EXPECT_TRUE(o.log_capture.streams[0].fail());
  std::clog << "lost" << std::endl;
  std::clog.clear();
  o.release_outputs();
  EXPECT_EQ(read_bytes(target), "keep");
}

}  // namespace

namespace {

TEST(NetworkModel, TheLogCaptureAndTheConsoleCaptureLeaveEachOthersStreams) {
  ScratchFolder folder;
  const std::string mine = folder / "optimiser.log";
  const std::string console = folder / "console.log";
  std::streambuf* original = std::clog.rdbuf();
  std::streambuf* originals[3] = {std::cout.rdbuf(), std::cerr.rdbuf(), std::cin.rdbuf()};
  {
    // Nested: each gives back what it found.
    ProjectedCurveOptimization o;
    o.capture_outputs(mine, false);
    OutputCapture::start(console, false);
    std::clog << "inner" << std::endl;
    OutputCapture::stop();
    std::clog << "outer" << std::endl;
    o.release_outputs();
    EXPECT_EQ(std::clog.rdbuf(), original);
    EXPECT_NE(read_bytes(console).find("inner\n"), std::string::npos);
    EXPECT_EQ(read_bytes(mine), "outer\n");
  }
  {
    // Crossed: the optimiser releasing first leaves the console capture's
    // streams where they are, so its log keeps what follows.
    ProjectedCurveOptimization o;
    o.capture_outputs(mine, false);
    OutputCapture::start(console, false);
    o.release_outputs();
    std::clog << "still captured" << std::endl;
    OutputCapture::stop();
    EXPECT_NE(read_bytes(console).find("still captured\n"), std::string::npos);
    EXPECT_EQ(read_bytes(mine), "");
  }
  // The crossed order leaves the standard streams on the optimiser's closed
  // log; put them back for the tests that follow.
  std::clog.rdbuf(original);
  std::cout.rdbuf(originals[0]);
  std::cerr.rdbuf(originals[1]);
  std::cin.rdbuf(originals[2]);
  for (std::ios* s : {static_cast<std::ios*>(&std::clog), static_cast<std::ios*>(&std::cout),
                      static_cast<std::ios*>(&std::cerr)})
    s->clear();
}

}  // namespace
