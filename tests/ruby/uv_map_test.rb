require_relative "test_helper"

# The UV map's module functions: corner selection and map quality.
class UVMapTest < Minitest::Test
  include KorvuTestHelper

  SQUARE = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]].freeze

  # Runs the block once as it is and once with the collector at every
  # allocation, answering both results.
  def twice_with_gc_stress
    plain = yield
    GC.stress = true
    stressed = yield
    [plain, stressed]
  ensure
    GC.stress = false
  end

  def test_select_best_uvmap_vertices
    cases = {
      SQUARE => [0, 1, 2, 3],
      [[0, 0, 0], [4, 0, 0], [1, 2, 0]] => [0, 1, 2],
      [[0, 0, 0], [1, 0, 0], [3, 0, 0], [2, 0, 0]] => [1, 2],
      [[0, 0, 0], [1.5, 0.0, 0], [2, 2, 0.0]] => [0, 1, 2],
      [] => [],
      [[1, 2, 3]] => []
    }
    cases.each { |points, expected| assert_equal expected, KorvuExt.select_best_uvmap_vertices(points), points.inspect }
  end

  def test_select_convex_hull_vertices
    assert_equal [0, 0, 2], KorvuExt.select_convex_hull_vertices([[0, 0, 0], [1, 0, 0], [2, 0, 0]])
    assert_equal [], KorvuExt.select_convex_hull_vertices([[1, 1, 1], [1, 1, 1]])
    assert_equal [0, 1, 2], KorvuExt.select_convex_hull_vertices([[0, 0, 0], [0, 5, 0], [1, 2, 0]])
  end

  def test_select_best_texture_map_pairs_the_chosen_points
    b = [[10, 10, 0], [14, 10, 0], [11, 12, 0]]
    # List A degenerate: the indices come from list B.
    pairs = [[1, 1, 1], b[0], [1, 1, 1], b[1], [1, 1, 1], b[2]]
    expected = [[1.0, 1.0, 1.0], [10.0, 10.0, 0.0], [1.0, 1.0, 1.0], [14.0, 10.0, 0.0],
                [1.0, 1.0, 1.0], [11.0, 12.0, 0.0]]
    assert_equal expected, KorvuExt.select_best_texture_map(pairs)
    square_pairs = SQUARE.flat_map { |p| [p, p.map { |c| c * 2.0 }] }
    assert_equal square_pairs.map { |p| p.map(&:to_f) }, KorvuExt.select_best_texture_map(square_pairs)
    assert_nil KorvuExt.select_best_texture_map([])
    assert_nil KorvuExt.select_best_texture_map([[0, 0, 0], [0, 0, 0]])
    # An odd count leaves the last point without a partner.
    assert_nil KorvuExt.select_best_texture_map(square_pairs + [[5, 5, 5]])
  end

  def test_malformed_points_answer_nil
    [[[1, 2]], [[1, 2, 3, 4]], [[1, 2, Float::NAN]], [nil], "x", nil].each do |points|
      assert_nil KorvuExt.select_best_uvmap_vertices(points), points.inspect
      assert_nil KorvuExt.select_convex_hull_vertices(points), points.inspect
      assert_nil KorvuExt.select_best_texture_map(points), points.inspect
    end
    assert_raises(TypeError) { KorvuExt.select_best_uvmap_vertices([[1, 2, "x"]]) }
  end

  def test_get_map_quality_ex
    p = [7, 8, 9]
    assert_equal 0.0, KorvuExt.get_map_quality_ex([p, [0, 0, 0], p, [1, 0, 0], p, [2, 0, 0]], 100, 100)
    square = [p, [0, 0, 0], p, [1, 0, 0], p, [0, 1, 0], p, [1, 1, 0]]
    assert_in_delta 10_000.0, KorvuExt.get_map_quality_ex(square, 100, 100), 1e-6
    # Texels are counted separately along u and v.
    assert_in_delta 2_500.0, KorvuExt.get_map_quality_ex(square, 100, 50), 1e-6
    assert_equal 0.0, KorvuExt.get_map_quality_ex(square[0, 5], 100, 100)
    assert_equal 0.0, KorvuExt.get_map_quality_ex(square[0, 4], 100, 100)
    assert_equal 0.0, KorvuExt.get_map_quality_ex(square + [[1, 2]], 100, 100)
    assert_equal 0.0, KorvuExt.get_map_quality_ex(square[0, 7] + [[0, Float::NAN, 0]], 100, 100)
  end

  def test_results_survive_the_collector
    plain, stressed = twice_with_gc_stress do
      [KorvuExt.select_best_uvmap_vertices(SQUARE), KorvuExt.select_convex_hull_vertices(SQUARE),
       KorvuExt.select_best_texture_map(SQUARE.flat_map { |q| [q, q] }),
       KorvuExt.get_map_quality_ex(SQUARE.flat_map { |q| [q, q] }, 64, 64)]
    end
    assert_equal plain, stressed
  end
end

# The class UVMap: argument shapes, maps, flattening and painting.
class UVMapClassTest < Minitest::Test
  include KorvuTestHelper

  SQUARE = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]].freeze
  RECTANGLE = [[-2, -1, 0], [2, -1, 0], [2, 1, 0], [-2, 1, 0]].freeze
  PLANES = [[0, 0, 0, 0, 0, 1, 0, 0, 1]].freeze

  # The pixels of an 8-bit RGBA or RGB PNG, as rows of [r, g, b, a].
  def read_png(path)
    require "zlib"
    data = File.binread(path)
    width, height, depth, type = data[16, 10].unpack("NNCC")
    raise "not 8-bit RGB(A)" unless depth == 8 && [2, 6].include?(type)
    channels = type == 6 ? 4 : 3
    idat = +""
    at = 8
    while at < data.size
      length, kind = data[at, 8].unpack("Na4")
      idat << data[at + 8, length] if kind == "IDAT"
      at += 12 + length
    end
    raw = Zlib::Inflate.inflate(idat).bytes
    stride = width * channels
    previous = Array.new(stride, 0)
    (0...height).map do |y|
      filter = raw[y * (stride + 1)]
      line = raw[y * (stride + 1) + 1, stride]
      line.each_index do |i|
        a = i >= channels ? line[i - channels] : 0
        b = previous[i]
        c = i >= channels ? previous[i - channels] : 0
        line[i] = (line[i] + case filter
                             when 0 then 0
                             when 1 then a
                             when 2 then b
                             when 3 then (a + b) / 2
                             else
                               p = a + b - c
                               pa, pb, pc = (p - a).abs, (p - b).abs, (p - c).abs
                               pa <= pb && pa <= pc ? a : (pb <= pc ? b : c)
                             end) & 0xFF
      end
      previous = line
      line.each_slice(channels).map { |px| channels == 4 ? px : px + [255] }
    end
  end

  def test_shapes_the_readers_refuse
    map = KorvuExt::UVMap.new
    edges = [[0, 0, 0, 1, 0, 0]]
    assert map.build_planar(RECTANGLE, PLANES, edges, 64, 64, [0, 0, 1, 0], nil)
    cases = {
      "point of two numbers" => -> { map.build(SQUARE[0, 3] + [[1, 2]], PLANES, [], 64, 64) },
      "face plane of eight numbers" => -> { map.build(SQUARE, [[0, 0, 0, 0, 0, 1, 0, 0]], [], 64, 64) },
      "edge of five numbers" => -> { map.build(SQUARE, PLANES, [[0, 0, 0, 1, 0]], 64, 64) },
      "nil point list" => -> { map.build(nil, PLANES, [], 64, 64) },
      "plane of three numbers" => -> { map.build_planar(SQUARE, PLANES, [], 64, 64, [0, 0, 1], nil) },
      "NaN plane" => -> { map.build_planar(SQUARE, PLANES, [], 64, 64, [0, Float::NAN, 1, 0], nil) },
      "pair of five numbers" => -> { map.build_flatten_transform([[0, 0, 0, 0, 0]] * 3, [], 64, 64) },
      "zero-width flatten" => -> { map.build_flatten_transform([[0, 0, 0, 0, 0, 0], [1, 0, 0, 1, 0, 0], [0, 1, 0, 0, 1, 0]], [], 0, 64) }
    }
    cases.each { |what, call| assert_equal false, call.call, what }
    # Only the first 151 points count: what follows them is not read.
    ring = Array.new(151) { |i| [Math.cos(i * 0.04), Math.sin(i * 0.04), 0.0] }
    assert map.build_planar(ring + [[1, 2]] * 49, [], [], 64, 64, [0, 0, 1, 0], nil)
    assert_equal false, map.build_planar(ring[0, 150] + [[1, 2]] * 50, [], [], 64, 64, [0, 0, 1, 0], nil)
    assert_nil map.get_uv_coord([1, 2])
    assert_nil map.get_uv_coord([1, 2, Float::INFINITY])
    assert_equal [0.0, 0.0], KorvuExt::UVMap.new.get_uv_coord([1, 2, 3])
    assert_raises(TypeError) { KorvuExt::UVMap.instance_method(:build).bind_call(Object.new, SQUARE, [], [], 1, 1) }
  end

  def test_planar_map_of_the_rectangle
    map = KorvuExt::UVMap.new
    assert map.build_planar(RECTANGLE, [], [], 512, 256, [0, 0, 1, 0], nil)
    us = RECTANGLE.map { |p| map.get_uv_coord(p)[0] }.sort
    vs = RECTANGLE.map { |p| map.get_uv_coord(p)[1] }.sort
    assert_in_delta 0.0227, us.first, 1e-4
    assert_in_delta 0.9318, us.last, 1e-4
    assert_in_delta 0.0455, vs.first, 1e-4
    assert_in_delta 0.9545, vs.last, 1e-4
    origin, x_axis, _y_axis, z_axis = map.get_projection_frame
    assert_equal [0.0, 0.0, 0.0], origin.map { |c| c.round(12).abs }
    assert_in_delta 1.0, x_axis[0].abs, 1e-12
    assert_in_delta 1.0, z_axis[2].abs, 1e-12
    # Two frame points are too few: the points frame the map themselves.
    other = KorvuExt::UVMap.new
    assert other.build_planar(RECTANGLE, [], [], 512, 256, [0, 0, 1, 0], [[0, 0, 0], [0, 1, 0]])
    assert_equal map.get_projection_frame, other.get_projection_frame
    # Three frame points along y turn the map.
    turned = KorvuExt::UVMap.new
    assert turned.build_planar(RECTANGLE, [], [], 512, 256, [0, 0, 1, 0], [[0, -5, 0], [0, 5, 0], [0.1, 0, 0]])
    assert_in_delta 1.0, turned.get_projection_frame[1][1].abs, 1e-9
  end

  def test_spherical_build_finds_the_centre_and_repeats_under_one_seed
    centre = [1.0, 2.0, 3.0]
    planes = []
    points = []
    3.times do |ring|
      8.times do |k|
        polar = 0.25 + 0.2 * ring
        azimuth = k * Math::PI / 4 + ring * 0.3
        n = [Math.sin(polar) * Math.cos(azimuth), Math.sin(polar) * Math.sin(azimuth), Math.cos(polar)]
        c = centre.zip(n).map { |a, b| a + 10 * b }
        planes << c + n + n
        points << c
      end
    end
    frames = 2.times.map do
      KorvuExt.set_rng_seed(3)
      map = KorvuExt::UVMap.new
      assert map.build(points, planes, [], 256, 256)
      [map.get_projection_frame, points.map { |p| map.get_uv_coord(p) }]
    end
    assert_equal frames[0], frames[1]
    frames[0][0][0].zip(centre).each { |a, b| assert_in_delta b, a, 1e-6 }
  end

  def test_one_face_falls_back_with_a_warning
    map = KorvuExt::UVMap.new
    out, = capture_subprocess_io { assert map.build(RECTANGLE, PLANES, [], 64, 64) }
    assert_includes out, "WARNING: SPHERICAL TRANSFORM FAILED"
  end

  def test_flattening_from_ruby
    map = KorvuExt::UVMap.new
    texture = [[[0, 0, 1], [1, 0, 1], nil, [0.5, 0.5]]]
    result = nil
    out, = capture_subprocess_io do
      map.begin_map_face_flatten
      result = map.map_face_flatten([SQUARE], texture, [SQUARE], [0, 0, 1], [0, 0, 1])
      map.end_map_face_flatten
    end
    # Entries other than three numbers leave their corner to be unfolded.
    assert_equal [[[0.0, 0.0, 1.0], [1.0, 0.0, 1.0], [1.0, -1.0, 1.0], [0.0, -1.0, 1.0]]], result
    assert_includes out, " is_first_map_reverse()= 1"
    assert_includes out, " mff_z_axis_same_count()= 1"
    assert_nil map.map_face_flatten([SQUARE], texture, [SQUARE], [0, 0], [0, 0, 1])
    out, = capture_subprocess_io do
      assert_nil map.map_face_flatten([SQUARE], [[[0, 0, 1], [0, 0, 1], nil, nil]], [SQUARE], [0, 0, 1], [0, 0, 1])
    end
    assert_includes out, "Failed to map face"
    pairs = [[0, 0, 1, 0, 0, 0], [2, 0, 1, 2, 0, 0], [2, 1, 1, 2, 1, 0], [0, 1, 1, 0, 1, 0]]
    plain = KorvuExt::UVMap.new
    assert plain.build_flatten_transform(pairs, [], 64, 64)
    u, v = plain.get_uv_coord([0, 0, 5])
    assert_in_delta 0.0238, u, 1e-4
    assert_in_delta 0.0238, v, 1e-4
  end

  def test_texture_painting_and_saving
    with_scratch_dir do |dir|
      map = KorvuExt::UVMap.new
      assert_equal false, map.create_texture(40_000, 10)
      assert_equal false, map.create_texture(65_536 + 16, 16)
      assert map.create_texture(4, 2)
      path = File.join(dir, "t.png")
      texture = [SQUARE.map { |p| [p[0], p[1], 1] }]
      # r keeps its low byte; alpha is a fraction, clamped.
      map.draw_material_face([SQUARE], texture, [SQUARE], [300, 0, 0, 2.0])
      assert_same map, map.save_texture(path)
      assert_equal [44, 0, 0, 255], read_png(path)[0][0]
      map.clear_texture
      map.draw_material_face([SQUARE], texture, [SQUARE], [0, 7, 0, -1])
      map.save_texture(path)
      assert_equal [0, 7, 0, 0], read_png(path)[1][3]
      # Shapes that draw nothing.
      map.clear_texture
      [[1, 2, 3], [1, 2, 3, Float::NAN], nil].each do |color|
        assert_same map, map.draw_material_face([SQUARE], texture, [SQUARE], color)
      end
      assert_same map, map.draw_material_face([SQUARE], [texture[0][0, 3]], [SQUARE], [9, 9, 9, 1])
    # A face of absurdly many corners is refused before any work.
    many = Array.new(100_001, [0.5, 0.5, 0])
    assert_same map, map.draw_material_face([many], [many.map { |p| p.take(2) + [1] }], [many], [9, 9, 9, 1])
    assert_equal 1, map.classify_face([many], [many.map { |p| p.take(2) + [1] }], [many])
      map.save_texture(path)
      assert_equal [[0, 0, 0, 255]] * 4, read_png(path)[0]
      map.draw_checkerboard(1)
      map.save_texture(path)
      assert_equal [[0, 0, 0, 255], [255, 255, 255, 255], [0, 0, 0, 255], [255, 255, 255, 255]], read_png(path)[0]
      # An extension of no writable format writes nothing.
      _, err = capture_subprocess_io { assert_equal false, map.save_texture(File.join(dir, "t.xyz")) }
      assert_includes err, "unsupported file format"
      refute File.exist?(File.join(dir, "t.xyz"))
      map.release_texture
      assert_equal false, map.save_texture(File.join(dir, "none.png"))
      refute File.exist?(File.join(dir, "none.png"))
      assert_equal 0.0, map.get_map_quality(SQUARE.flat_map { |p| [p, p] })
    end
  end

  # A coordinate whose conversion lengthens the face's outer loop (and its
  # texture and image loops) by `extra` corners lying on the square.
  class GrowingCoordinate
    def initialize(loops, extra)
      @loops = loops
      @extra = extra
    end

    def to_f
      positions, textures, images = @loops
      (@extra || 0).times do
        positions << [0.5, 0.5, 0]
        textures << [0.5, 0.5, 1]
        images << [0.5, 0.5]
      end
      @extra = nil
      0.0
    end
  end

  # The unit square as a face whose first corner grows it while it is read.
  def growing_square(extra)
    positions = SQUARE.map(&:dup)
    textures = SQUARE.map { |p| [p[0], p[1], 1] }
    images = SQUARE.map { |p| p.take(2) }
    positions[0] = [GrowingCoordinate.new([positions, textures, images], extra), 0, 0]
    [[positions], [textures], [images]]
  end

  def test_a_face_that_grows_past_the_corner_cap_while_read_is_refused
    with_scratch_dir do |dir|
      map = KorvuExt::UVMap.new
      assert map.create_texture(4, 4)
      # 4 + 99,996 corners are judged (2: the texture is an affine image of
      # the plane); one more is refused (1) as a face that had them at entry.
      capture_subprocess_io do
        assert_equal 2, map.classify_face(*growing_square(99_996))
        assert_equal 1, map.classify_face(*growing_square(99_997))
        assert_equal 1, map.classify_face(*growing_square(150_000))
      end
      blank = File.join(dir, "blank.png")
      map.save_texture(blank)
      assert_same map, map.draw_material_face(*growing_square(150_000), [255, 0, 0, 1.0])
      painted = File.join(dir, "painted.png")
      map.save_texture(painted)
      assert_equal File.binread(blank), File.binread(painted), "nothing is painted"
    end
  end

  # A texture that could not be written answers false and leaves nothing
  # (nor a half-written file) at the path; a file already there is kept.
  def test_saving_where_nothing_can_be_written_answers_false
    with_scratch_dir do |dir|
      map = KorvuExt::UVMap.new
      assert map.create_texture(8, 8)
      File.mkfifo(File.join(dir, "pipe.png"))
      Dir.mkdir(File.join(dir, "folder.png"))
      kept = File.join(dir, "kept.png")
      assert_same map, map.save_texture(kept)
      before = File.binread(kept)
      map.draw_checkerboard(2)
      cases = {
        "a FIFO" => File.join(dir, "pipe.png"),
        "a directory" => File.join(dir, "folder.png"),
        "a missing folder" => File.join(dir, "missing", "t.png"),
        "a 300-byte name" => File.join(dir, "#{"n" * 296}.png"),
        "a file below a file" => File.join(kept, "t.png")
      }
      cases.each do |what, path|
        assert_equal false, map.save_texture(path), what
      end
      assert File.pipe?(File.join(dir, "pipe.png"))
      assert File.directory?(File.join(dir, "folder.png"))
      assert_equal before, File.binread(kept)
      assert_equal %w[folder.png kept.png pipe.png], Dir.children(dir).sort
      unless Process.uid.zero?
        locked = File.join(dir, "locked")
        Dir.mkdir(locked, 0o500)
        assert_equal false, map.save_texture(File.join(locked, "t.png"))
        assert_empty Dir.children(locked)
      end
    end
  end

  def test_painting_from_a_photograph
    with_scratch_dir do |dir|
      source = KorvuExt::UVMap.new
      source.create_texture(8, 8)
      source.draw_checkerboard(4)
      photo = File.join(dir, "photo.png")
      source.save_texture(photo)
      map = KorvuExt::UVMap.new
      assert_equal false, map.load_draw_texture_image(File.join(dir, "missing.png"))
      assert map.load_draw_texture_image(photo)
      assert map.create_texture(8, 8)
      texture = [SQUARE.map { |p| [p[0], p[1], 1] }]
      map.draw_texture_face([SQUARE], texture, [SQUARE], [[0.5, 0.5, 0], [0.5, 0.5, 0]], 0.5)
      out = File.join(dir, "out.png")
      map.save_texture(out)
      pixels = read_png(out)
      # The identity map copies the photograph, alpha halved.
      assert_equal [0, 0, 0, 127], pixels[1][1]
      assert_equal [255, 255, 255, 127], pixels[1][6]
      assert_equal 2, map.classify_face([SQUARE], texture, [SQUARE])
      # Four coordinates 2 texels either side of their mean along u and v.
      assert_in_delta 16.0, map.get_map_quality(SQUARE.flat_map { |p| [p, p.map { |c| c * 0.5 }] }), 1e-9
      map.release_draw_texture_image
      map.clear_texture
      map.draw_texture_face([SQUARE], texture, [SQUARE], [[0.5, 0.5, 0], [0.5, 0.5, 0]], 1.0)
      map.save_texture(out)
      assert_equal [0, 0, 0, 255], read_png(out)[1][6]
    end
  end

  def test_viewing_camera_arguments
    map = KorvuExt::UVMap.new
    _, err = capture_subprocess_io do
      assert_same map, map.set_viewing_camera([0, 0, 0], [1, 0], [0, 1, 0], [0, 0, 1])
    end
    assert_includes err, "ruby_plugin/UVMap:3381"
    assert_includes err, "rb_array_len(sk_coord) == 3"
    assert_same map, map.unset_viewing_camera
    assert_same map, map.set_texture_side(3)
  end

  def test_survives_the_collector
    run = lambda do
      map = KorvuExt::UVMap.new
      map.build_planar(RECTANGLE, [], [[0, 0, 0, 1, 0.1, 0]], 64, 32, [0, 0, 1, 0], nil)
      map.create_texture(16, 8)
      texture = [RECTANGLE.map { |p| map.get_uv_coord(p) + [1] }]
      map.draw_material_face([RECTANGLE], texture, [RECTANGLE], [10, 20, 30, 1.0])
      map.draw_material_boundary([RECTANGLE], texture, [RECTANGLE], [1, 2, 3, 1.0])
      map.draw_background(true, true)
      [map.get_projection_frame, RECTANGLE.map { |p| map.get_uv_coord(p) },
       map.classify_face([RECTANGLE], texture, [RECTANGLE]), map.get_map_quality(RECTANGLE.zip(texture[0]).flatten(1))]
    end
    plain = run.call
    GC.stress = true
    stressed = run.call
    GC.stress = false
    assert_equal plain, stressed
  ensure
    GC.stress = false
  end
end
