require_relative "test_helper"

# CurveOptimization from Ruby: filling a network, reading it back, the
# passes, the photo side and the log capture.
class OptimiserTest < Minitest::Test
  include KorvuTestHelper

  # A 5 x 5 grid of cells in z = 0 with a bump; ids row * 6 + column + 1.
  def bumpy_grid(optimizer, n = 5)
    w = n + 1
    w.times do |r|
      w.times do |c|
        z = 0.4 * Math.sin(1.3 * c) * Math.cos(0.9 * r) + (r == 2 && c == 3 ? 0.5 : 0)
        optimizer.add_vertex(r * w + c + 1, [c, r, z])
      end
    end
    faces = []
    n.times do |r|
      n.times do |c|
        p = r * w + c + 1
        faces << [p, p + 1, p + w + 1] << [p, p + w + 1, p + w]
      end
    end
    faces.each_with_index { |(a, b, c), i| assert_equal 1, optimizer.add_face(i + 1, a, b, c) }
    faces
  end

  def sub(a, b) = a.zip(b).map { |x, y| x - y }
  def cross(a, b) = [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]
  def unit(v) = v.map { |x| x / Math.sqrt(v.sum { |y| y * y }) }

  # The largest |n1 - n2|^2 over edges shared by two faces, from the node
  # positions as Ruby reads them back (fixed nodes from `fixed`).
  def largest_edge_cost(optimizer, faces, fixed)
    position = ->(id) { optimizer.get_vertex(id) || fixed.fetch(id) }
    by_edge = Hash.new { |h, k| h[k] = [] }
    faces.each do |face|
      3.times { |k| by_edge[[face[k], face[(k + 1) % 3]].sort] << face }
    end
    by_edge.values.select { |f| f.size == 2 }.map do |pair|
      n1, n2 = pair.map do |a, b, c|
        pa, pb, pc = [a, b, c].map(&position)
        unit(cross(sub(pc, pa), sub(pb, pa)))
      end
      sub(n1, n2).sum { |x| x * x }
    end.max
  end

  def test_classes_and_the_internal_optimizer
    optimizer = KorvuExt::CurveOptimization.new
    inner = optimizer.instance_variable_get(:@internal_optimizer)
    assert_instance_of KorvuExt::InternalCurveOptimization, inner
    assert_empty KorvuExt::InternalCurveOptimization.instance_methods(false)
    assert_equal 54, KorvuExt::CurveOptimization.instance_methods(false).size + 1 # initialize is private
  end

  def test_smoothing_a_bumpy_grid_lowers_the_largest_edge_cost
    optimizer = KorvuExt::CurveOptimization.new
    faces = bumpy_grid(optimizer)
    boundary = (1..36).to_h { |id| [id, optimizer.get_vertex(id)] }
    before = largest_edge_cost(optimizer, faces, boundary)
    assert_same optimizer, optimizer.optimize_nodes_smoothing_auto
    # Boundary nodes are fixed by the pass and no longer read back.
    assert_nil optimizer.get_vertex(1)
    refute_nil optimizer.get_vertex(15)
    after = largest_edge_cost(optimizer, faces, boundary)
    assert_operator after, :<, 0.5 * before
  end

  def test_the_free_and_redistribution_passes_move_nodes_too
    %i[optimize_nodes_freely optimize_nodes_freely_auto optimize_nodes_with_redistribution
       optimize_nodes_with_redistribution_auto optimize_nodes_smoothing].each do |pass|
      optimizer = KorvuExt::CurveOptimization.new
      faces = bumpy_grid(optimizer)
      boundary = (1..36).to_h { |id| [id, optimizer.get_vertex(id)] }
      before = largest_edge_cost(optimizer, faces, boundary)
      optimizer.public_send(pass)
      assert_operator largest_edge_cost(optimizer, faces, boundary), :<, before, pass
    end
  end

  def test_capture_outputs_writes_the_pass_lines_into_the_log
    with_scratch_dir do |dir|
      log = File.join(dir, "optimiser.log")
      optimizer = KorvuExt::CurveOptimization.new
      bumpy_grid(optimizer)
      assert_same optimizer, optimizer.capture_outputs(log, false)
      optimizer.optimize_nodes_smoothing
      assert_same optimizer, optimizer.release_outputs
      lines = File.readlines(log, chomp: true)
      assert_equal "Starting optimization 3...", lines[0]
      assert_equal "Optimization 3 ended.", lines[1]
      assert_match(/\AOptimization took [0-9.e-]+ seconds\z/, lines[2])
      assert_equal 3, lines.size
      # nil captures nothing; releasing again only closes nothing.
      optimizer.capture_outputs(nil, true)
      optimizer.release_outputs
      optimizer.optimize_nodes_smoothing
      assert_equal 3, File.readlines(log).size
    end
  end

  # Two optimisers capture in turn and give the streams back in either order
  # (as the garbage collector frees them): the one still capturing keeps its
  # log, the console gets the streams back afterwards (the pass lines go to
  # the error stream), and the process exits cleanly instead of flushing into
  # a log buffer that no longer exists.
  def test_two_captures_may_end_in_either_order
    with_scratch_dir do |dir|
      [%w[a b], %w[b a]].each do |first, second|
        logs = { "a" => File.join(dir, "#{first}-first-a.log"), "b" => File.join(dir, "#{first}-first-b.log") }
        code = <<~RUBY
          optimizers = %w[a b].to_h do |name|
            o = KorvuExt::CurveOptimization.new
            [[0, 0, 0], [1, 0, 0.2], [1, 1, 0], [0, 1, 0.1]].each_with_index { |p, i| o.add_vertex(i + 1, p) }
            o.add_face(1, 1, 2, 3)
            o.add_face(2, 1, 3, 4)
            [name, o]
          end
          optimizers["a"].capture_outputs(#{logs["a"].dump}, false)
          optimizers["b"].capture_outputs(#{logs["b"].dump}, false)
          optimizers[#{first.dump}].release_outputs
          optimizers[#{second.dump}].optimize_nodes_smoothing
          optimizers[#{second.dump}].release_outputs
          optimizers[#{first.dump}].optimize_nodes_smoothing
          optimizers = nil
          GC.start
        RUBY
        _out, err, status = run_ruby(code)
        assert status.success?, "#{first} first: #{status.inspect} #{err}"
        assert_equal "", File.read(logs[first]), "#{first} first"
        assert_equal "Starting optimization 3...", File.readlines(logs[second], chomp: true)[0], "#{first} first"
        assert_equal 3, File.readlines(logs[second]).size, "#{first} first"
        assert_match(/\AStarting optimization 3\.\.\.\nOptimization 3 ended\.\n/, err, "#{first} first")
      end
    end
  end

  def test_nodes_outside_and_not_optimised_are_not_read_back
    optimizer = KorvuExt::CurveOptimization.new
    optimizer.add_vertex(1, [1, 2, 3])
    optimizer.add_vertex_outside(2, [4, 5, 6])
    optimizer.add_vertex(3, [7.5, 8, 9])
    optimizer.do_not_optimize_vertex(3)
    optimizer.do_not_optimize_vertex(99)
    assert_equal [1.0, 2.0, 3.0], optimizer.get_vertex(1)
    assert_nil optimizer.get_vertex(2)
    assert_nil optimizer.get_vertex(3)
    assert_nil optimizer.get_vertex(4)
    assert_equal 3, optimizer.number_of_nodes
  end

  def test_clear_vertices_is_completed_by_the_next_add
    optimizer = KorvuExt::CurveOptimization.new
    optimizer.add_vertex(1, [1, 2, 3])
    optimizer.clear_vertices
    assert_equal 0, optimizer.number_of_nodes
    assert_equal [1.0, 2.0, 3.0], optimizer.get_vertex(1)
    optimizer.add_vertex(5, [0, 0, 0])
    assert_nil optimizer.get_vertex(1)
    assert_equal 1, optimizer.number_of_nodes
    optimizer.clear_vertices
    optimizer.end_optimization
    assert_nil optimizer.get_vertex(5)
  end

  def test_the_vertex_limit
    optimizer = KorvuExt::CurveOptimization.new
    150.times { |i| optimizer.add_vertex(i, [i, 0, 0]) }
    refute optimizer.is_vertex_limit_exceeded
    optimizer.add_vertex(150, [0, 0, 0])
    assert optimizer.is_vertex_limit_exceeded
    assert_equal 150, optimizer.number_of_nodes
  end

  def test_constraint_pages_faces_curves_and_edges
    optimizer = KorvuExt::CurveOptimization.new
    optimizer.add_vertex_with_constraint(1, [0, 0, 0], [0, 0, 1], 1000)
    optimizer.add_vertex_with_constraint(2, [1, 0, 0], [0, 0, 1], 1001)
    optimizer.add_vertex_with_constraint(2, [5, 5, 5], [0, 0, 1], 7)
    assert_equal [1.0, 0.0, 0.0], optimizer.get_vertex(2)
    optimizer.add_vertex(3, [1, 1, 0])
    optimizer.add_vertex(4, [0, 1, 0])
    assert_equal 1, optimizer.add_face(10, 1, 2, 3)
    assert_equal 2, optimizer.add_face(10, 7, 8, 9)
    assert_equal 0, optimizer.add_face(11, 1, 2, 99)
    assert_equal 1, optimizer.add_face(12, 1, 3, 4)
    assert_equal 2, optimizer.number_of_faces
    refute optimizer.modify_edge(2, 4, true, nil)
    assert optimizer.modify_edge(3, 1, 1, 30)
    refute optimizer.modify_edge(3, 1, false, Float::NAN)
    refute optimizer.modify_edge(3, 1, false, -Float::INFINITY)

    optimizer.add_line(1, 1, 2)
    assert_equal [1.0 / 3, 0.0, 0.0, 2.0 / 3, 0.0, 0.0], optimizer.get_curve_controls(1)
    optimizer.add_curve(2, 2, 3, [1, 0.2, 1], [1, 0.8, 1])
    assert_equal [1.0, 0.2, 1.0, 1.0, 0.8, 1.0], optimizer.get_curve_controls(2)
    optimizer.add_curve_with_constraint(3, 3, 4, [0.8, 1, 0], [0.2, 1, 0], [0, 0, 0], [1, 1, 1])
    assert_equal [0.8, 1.0, 0.0, 0.2, 1.0, 0.0], optimizer.get_curve_controls(3)
    assert_nil optimizer.get_curve_controls(9)
    optimizer.clear_lines
    assert_nil optimizer.get_curve_controls(1)
    optimizer.clear_faces
    assert_equal 0, optimizer.number_of_faces
  end

  def test_parameters
    optimizer = KorvuExt::CurveOptimization.new
    assert_equal 1.0, optimizer.get_image_matching_stiffness
    assert_same optimizer, optimizer.set_image_matching_stiffness(2)
    assert_equal 2.0, optimizer.get_image_matching_stiffness
    assert_equal 1, optimizer.get_ultra_smoothing_state
    optimizer.set_ultra_smoothing_state(0)
    assert_equal 0, optimizer.get_ultra_smoothing_state
    assert optimizer.get_optimize_nodes_fix_boundary_vertices
    optimizer.set_optimize_nodes_fix_boundary_vertices(false)
    refute optimizer.get_optimize_nodes_fix_boundary_vertices
    optimizer.set_optimize_nodes_fix_boundary_vertices(nil)
    assert optimizer.get_optimize_nodes_fix_boundary_vertices
    %i[set_optimize_vertices_max_movement set_optimize_controls_max_movement_ratio
       set_optimize_nodes_max_movement set_optimize_nodes_edge_step set_rng_seed].each do |setter|
      assert_same optimizer, optimizer.public_send(setter, 3)
    end
    %i[optimize_vertices optimize_controls optimize_nodes_image_matching initialize_image_matching].each do |m|
      assert_same optimizer, optimizer.public_send(m)
    end
  end

  def test_changing_boundary_fixing_drops_the_faces
    optimizer = KorvuExt::CurveOptimization.new
    bumpy_grid(optimizer)
    optimizer.set_optimize_nodes_fix_boundary_vertices(true)
    assert_equal 50, optimizer.number_of_faces
    optimizer.set_optimize_nodes_fix_boundary_vertices(false)
    assert_equal 0, optimizer.number_of_faces
    assert_equal 0, optimizer.number_of_nodes
  end

  FRAME = [2, 0, 0, 0, 3, 0, 0, 0, -1, 1, 2, 3].freeze

  def test_images_pages_and_cameras
    optimizer = KorvuExt::CurveOptimization.new
    assert_equal 0, optimizer.number_of_images
    assert_equal 0, optimizer.add_camera(5, FRAME, 1.5)
    optimizer.add_image(5, "front", "front.jpg", "model.file")
    optimizer.add_image(6, "front", "other.jpg", nil)
    assert_equal 1, optimizer.number_of_images
    assert_nil optimizer.get_vivudire_file
    refute optimizer.set_vivudire_file("model.file")
    assert_equal "model.file", optimizer.get_vivudire_file
    refute optimizer.update_image_offsets
    assert_equal 1, optimizer.add_camera(5, FRAME, 1.5)
    assert_equal 0, optimizer.add_camera(6, FRAME, 1.5)
    refute optimizer.set_current_page(5, "fron")
    assert optimizer.set_current_page(5, "front")
    assert_equal 5, optimizer.current_page
    refute optimizer.set_current_page(0, "front")
    assert_equal 0, optimizer.current_page
    optimizer.clear_images
    assert_equal 0, optimizer.number_of_images
  end

  def test_the_time_estimate_needs_a_current_camera_and_no_page
    optimizer = KorvuExt::CurveOptimization.new
    bumpy_grid(optimizer)
    assert_equal 0.0, optimizer.estimate_optimization_time(true, true)
    assert_same optimizer, optimizer.set_current_camera(FRAME, 1.5, 640, 480)
    estimate = optimizer.estimate_optimization_time(true, false)
    assert_kind_of Float, estimate
    assert_operator estimate, :>=, 0.0
    assert_operator optimizer.estimate_optimization_time(true, true), :>=, estimate
    optimizer.add_image(5, "front", "front.jpg", nil)
    optimizer.set_current_page(5, "front")
    assert_equal 0.0, optimizer.estimate_optimization_time(true, true)
  end

  def test_a_node_with_a_camera
    optimizer = KorvuExt::CurveOptimization.new
    assert_same optimizer, optimizer.add_vertex_with_camera(1, [0, 0, 0], [0, 0, 1], FRAME, 1.5, 640, 480)
    assert_equal [0.0, 0.0, 0.0], optimizer.get_vertex(1)
    assert_nil optimizer.add_vertex_with_camera(2, [0, 0, 0], [0, 0, 1], FRAME.take(11), 1.5, 640, 480)
    assert_nil optimizer.get_vertex(2)
  end

  def test_refused_geometry_answers_nil_and_adds_nothing
    optimizer = KorvuExt::CurveOptimization.new
    [[Float::NAN, 0, 0], [0, Float::INFINITY, 0], [1, 2], "abc", nil].each do |bad|
      assert_nil optimizer.add_vertex(1, bad)
    end
    assert_equal 0, optimizer.number_of_nodes
  end

  def test_an_optimizer_without_its_native_object_raises_type_error
    bare = KorvuExt::CurveOptimization.allocate
    assert_raises(TypeError) { bare.number_of_nodes }
    optimizer = KorvuExt::CurveOptimization.new
    optimizer.instance_variable_set(:@internal_optimizer, KorvuExt::PointContainer.new)
    assert_raises(TypeError) { optimizer.add_vertex(1, [0, 0, 0]) }
  end

  def test_a_pass_under_gc_stress
    optimizer = KorvuExt::CurveOptimization.new
    faces = bumpy_grid(optimizer, 3)
    GC.stress = true
    begin
      optimizer.optimize_nodes_freely
      optimizer.add_image(1, "a", "b", nil)
      optimizer.set_current_page(1, "a")
      values = (1..16).map { |id| optimizer.get_vertex(id) }
      controls = optimizer.get_curve_controls(1)
    ensure
      GC.stress = false
    end
    assert_equal 16, values.size
    assert_nil controls
    assert_equal 18, faces.size
  end

  # A number whose conversion first runs Ruby code and a collection: the code
  # may drop the native optimiser the call is about to work on.
  class Hostile < Numeric
    def initialize(value, &action)
      super()
      @value = value
      @action = action
    end

    def to_f
      @action.call
      GC.start
      @value.to_f
    end

    def to_int
      @action.call
      GC.start
      @value.to_i
    end
  end

  def test_a_conversion_that_replaces_the_optimiser_works_on_the_new_one
    frame = [1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 5]
    calls = {
      add_vertex: ->(o, n) { o.add_vertex(1, [n, 2.0, 3.0]) },
      add_vertex_with_camera: ->(o, n) { o.add_vertex_with_camera(1, [0, 0, 0], [0, 0, 1], frame, n, 64, 48) },
      set_current_camera: ->(o, n) { o.set_current_camera(frame, 1.0, n, 480) },
      set_rng_seed: ->(o, n) { o.set_rng_seed(n) },
      add_face: ->(o, n) { o.add_face(n, 1, 2, 3) },
      modify_edge: ->(o, n) { o.modify_edge(1, 2, true, n) },
      get_vertex: ->(o, n) { o.get_vertex(n) }
    }
    replacements = {
      initialize: ->(o) { o.send(:initialize) },
      instance_variable: ->(o) { o.instance_variable_set(:@internal_optimizer, KorvuExt::InternalCurveOptimization.new) }
    }
    calls.each do |name, call|
      replacements.each do |how, replace|
        optimizer = KorvuExt::CurveOptimization.new
        bumpy_grid(optimizer, 2)
        # A clear the next add completes: it reads the optimiser's tables.
        optimizer.clear_vertices
        call.call(optimizer, Hostile.new(1) { replace.call(optimizer) })
        # The call went to the optimiser that was in place once the
        # arguments were read: the new one, which holds at most its node.
        assert_operator optimizer.number_of_nodes, :<=, 1, "#{name} / #{how}"
        optimizer.add_vertex(7, [1, 2, 3])
        assert_equal [1.0, 2.0, 3.0], optimizer.get_vertex(7), "#{name} / #{how}"
      end
    end
  end

end
