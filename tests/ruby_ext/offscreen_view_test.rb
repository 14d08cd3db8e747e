require_relative "../ruby/test_helper"

ext_dir = ENV.fetch("KORVU_TEST_ONLY_EXT_DIR") { File.expand_path("../../build/tests/ruby_ext", __dir__) }
$LOAD_PATH.unshift(ext_dir)
require "KorvuExtTestOnly"

# SkMesh#draw from Ruby into an offscreen view, saved as an image and read
# back through the module's image reader.
class OffscreenViewTest < Minitest::Test
  include KorvuTestHelper

  def square_mesh
    mesh = KorvuExt::SkMesh.new
    [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]].each_with_index do |p, i|
      mesh.append_vertex([i, p, false, false, 0, 0, false, false, [0, 0, 0]])
    end
    mesh.append_loop([0, [0, 1, 2, 3], true])
    mesh.append_face([0, [[0, true]], 0, [0, 0, 1], "", false])
    assert mesh.end_create(false)
    mesh
  end

  def test_the_drawing_is_saved
    with_scratch_dir do |dir|
      path = File.join(dir, "square.png")
      skip "no offscreen OpenGL" unless KorvuExtTestOnly.begin_offscreen_view(64, 48, [0, 0, 0], [1, 1, 0])
      square_mesh.draw(true)
      assert KorvuExtTestOnly.end_offscreen_view(path)
      assert_equal "\x89PNG".b, File.binread(path, 4)
      refute KorvuExtTestOnly.end_offscreen_view(path), "the view is closed"
    end
  end

  def test_bad_views_are_refused
    refute KorvuExtTestOnly.begin_offscreen_view(0, 10, [0, 0, 0], [1, 1, 1])
    refute KorvuExtTestOnly.begin_offscreen_view(10, 10, [0, 0], [1, 1, 1])
    refute KorvuExtTestOnly.begin_offscreen_view(10, 10, [0, 0, Float::NAN], [1, 1, 1])
    assert_raises(TypeError) { KorvuExtTestOnly.end_offscreen_view(nil) }
  end
end
