require_relative "../ruby/test_helper"
require "open3"

ext_dir = ENV.fetch("KORVU_TEST_ONLY_EXT_DIR") { File.expand_path("../../build/tests/ruby_ext", __dir__) }
$LOAD_PATH.unshift(ext_dir)
require "KorvuExtTestOnly"

class ResampleMeshTest < Minitest::Test
  include KorvuTestHelper

  SQUARE = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]].freeze
  TWO_TRIANGLES = [[0, 0, 1, 0, 2, 0], [0, 0, 2, 0, 3, 0]].freeze

  def resample(vertices, attributes, faces, boundary = 4, log = nil)
    KorvuExt.set_rng_seed(1)
    KorvuExtTestOnly.xxx_resample_mesh(vertices, attributes, faces, boundary, log)
  end

  def test_square_of_two_triangles
    vertices, triangles, splits = resample(SQUARE, [nil] * 4, TWO_TRIANGLES)
    assert_equal 10, vertices.size
    assert_equal 10, triangles.size
    assert(vertices.all? { |v| v.size == 4 && v[3] == false })
    assert(triangles.flatten.all? { |i| i.is_a?(Integer) && i.between?(0, 9) })
    assert_equal [[0, 1, 2, false], [1, 2, 2, false], [2, 3, 2, false], [3, 0, 2, false]], splits
  end

  def test_quadrilateral_face_and_second_entry
    expected = resample(SQUARE, [nil] * 4, TWO_TRIANGLES)
    assert_equal expected, resample(SQUARE, [nil] * 4, [[0, 0, 1, 0, 2, 0, 3, 0]])
    KorvuExt.set_rng_seed(1)
    assert_equal expected, KorvuExtTestOnly.xxx_resample_surface(SQUARE, [nil] * 4, TWO_TRIANGLES, 4, nil)
  end

  def test_a_vertex_element_of_another_length_shifts_the_indices
    expected = resample(SQUARE, [nil] * 4, TWO_TRIANGLES)
    shifted = [SQUARE[0], [1, 2]] + SQUARE[1..]
    assert_equal expected, resample(shifted, [nil] * 5, TWO_TRIANGLES)
  end

  def test_surface_normals_give_split_records_with_their_points
    normals = [[-1, -1, 2], [1, -1, 2], [1, 1, 2], [-1, 1, 2]]
    vertices, _triangles, splits = resample(SQUARE, normals.map { |n| n + [true] }, TWO_TRIANGLES)
    assert_equal 4, splits.size
    splits.each_with_index do |record, j|
      assert_equal [j, (j + 1) % 4, 2, true], record[0, 4]
      assert_equal 4 + 3 * 6, record.size
      chord = record[10, 3]
      placed = record[13, 3]
      a, b = SQUARE[j], SQUARE[(j + 1) % 4]
      assert_equal [0, 1, 2].map { |k| (a[k] + b[k]) / 2.0 }, chord
      assert placed[2] > 0, "the boundary bulges where the normals lean out"
      # The end entries repeat the corners.
      assert_equal a.map(&:to_f) * 2, record[4, 6]
      assert_equal b.map(&:to_f) * 2, record[16, 6]
    end
    # The split points on the contour diagonal are marked.
    assert(vertices.any? { |v| v[3] })
  end

  def test_refusals_answer_nil
    [
      [SQUARE, [nil] * 4, [[0, 0, 1, 0, 4, 0]], 4],
      [SQUARE, [nil] * 4, [[0, 0, 1, 0, 2, 0, 3, 0, 9, 0]], 4],
      [SQUARE, [nil] * 4, TWO_TRIANGLES, 5],
      [SQUARE, [nil] * 4, [], 4],
      [[[0, 0, Float::NAN]] + SQUARE[1..], [nil] * 4, TWO_TRIANGLES, 4],
      [SQUARE, [[0, 0, Float::INFINITY, true]] + [nil] * 3, TWO_TRIANGLES, 4],
      [SQUARE, nil, TWO_TRIANGLES, 4],
      [nil, [nil] * 4, TWO_TRIANGLES, 4],
      [[[1, 1, 1]] * 3, [nil] * 3, [[0, 0, 1, 0, 2, 0]], 3],
      [Array.new(151) { |i| [i, 0, 0] }, [], [], 3],
      # Boundary counts that do not fit 32 bits.
      [SQUARE, [nil] * 4, TWO_TRIANGLES, 2**32],
      [SQUARE, [nil] * 4, TWO_TRIANGLES, -(2**40)],
      [SQUARE, [nil] * 4, TWO_TRIANGLES, Float::NAN],
      [SQUARE, [nil] * 4, TWO_TRIANGLES, Float::INFINITY],
    ].each_with_index { |(v, a, f, n), i| assert_nil resample(v, a, f, n), "case #{i}" }
    assert_raises(TypeError) { resample([[0, "0", 0]] + SQUARE[1..], [nil] * 4, TWO_TRIANGLES) }
  end

  # In a second interpreter: the capture is stopped on the early nil too, so
  # what the script prints afterwards reaches its own standard output.
  def test_log_capture_is_stopped_on_every_return
    with_scratch_dir do |dir|
      log = File.join(dir, "resample.log")
      code = <<~RUBY
        require "KorvuExtTestOnly"
        too_many = Array.new(151) { |i| [i, 0, 0] }
        p KorvuExtTestOnly.xxx_resample_mesh(too_many, [], [], 3, #{log.inspect})
        puts "after the call"
      RUBY
      out, err, status = Open3.capture3(RbConfig.ruby, "-w", "-I", $LOAD_PATH[0], "-I", $LOAD_PATH[1],
                                        "-e", code)
      assert status.success?, err
      assert_equal "nil\nafter the call\n", out
      text = File.read(log)
      assert_includes text, "LOG BEGIN"
      assert_includes text, "LOG END"
      refute_includes text, "after the call"
    end
  end
end
