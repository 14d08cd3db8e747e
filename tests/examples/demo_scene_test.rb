require_relative "../ruby/test_helper"
require "open3"
require "rbconfig"

# The demo's VRML scene seen from its first viewpoint: a viewer that culls
# back faces (the scene says solid TRUE) shows only triangles whose front,
# counter-clockwise side faces the viewpoint, so every triangle must.
class DemoSceneTest < Minitest::Test
  include KorvuTestHelper

  DEMO = File.join(KorvuTestHelper::SOURCE_DIR, "examples", "demo.rb")

  # The first viewpoint's position, the points and the triangles of a scene
  # written by SkMesh#export_to_vrml.
  def read_scene(path)
    text = File.read(path)
    viewpoint = text[/Viewpoint \{.*?position ([^\n]+)/m, 1].split.map(&:to_f)
    points = text[/point \[(.*?)\]/m, 1].split(",").map { |p| p.split.map(&:to_f) }
    indices = text[/coordIndex \[(.*?)\]/m, 1].split(",").map(&:to_i)
    triangles = indices.slice_after(-1).map { |face| face[0...-1] }
    [viewpoint, points, triangles]
  end

  def sub(a, b) = a.zip(b).map { |x, y| x - y }
  def cross(a, b) = [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]
  def dot(a, b) = a.zip(b).sum { |x, y| x * y }

  # Triangles of the scene whose front does not face the viewpoint.
  def hidden_triangles(viewpoint, points, triangles)
    triangles.reject do |corners|
      a, b, c = corners.map { |i| points[i] }
      centroid = (0..2).map { |k| (a[k] + b[k] + c[k]) / 3 }
      dot(cross(sub(b, a), sub(c, a)), sub(viewpoint, centroid)).positive?
    end
  end

  def test_the_checker_sees_a_triangle_turned_away
    viewpoint = [0, 0, 10]
    points = [[0, 0, 0], [1, 0, 0], [0, 1, 0]]
    assert_empty hidden_triangles(viewpoint, points, [[0, 1, 2]])
    assert_equal [[0, 2, 1]], hidden_triangles(viewpoint, points, [[0, 2, 1]])
  end

  def test_every_triangle_of_the_demo_scene_faces_its_first_viewpoint
    with_scratch_dir do |dir|
      out = File.join(dir, "demo")
      load_path = [ENV.fetch("KORVU_EXT_DIR", nil), ENV.fetch("KORVU_TEST_ONLY_EXT_DIR", nil)].compact
      command = [RbConfig.ruby, *load_path.flat_map { |d| ["-I", d] }, DEMO, out]
      output, status = Open3.capture2e(*command)
      assert status.success?, output
      # Everything the demo writes is in the folder it was given.
      assert_equal %w[surface.txt surface.wrl], Dir.children(out).sort - ["surface.png"]
      viewpoint, points, triangles = read_scene(File.join(out, "surface.wrl"))
      assert_equal [0.0, 0.0, 10_000.0], viewpoint
      assert_operator triangles.size, :>, 100
      assert_empty hidden_triangles(viewpoint, points, triangles)
    end
  end
end
