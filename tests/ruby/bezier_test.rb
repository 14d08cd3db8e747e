require_relative "test_helper"

class BezierTest < Minitest::Test
  include KorvuTestHelper

  CONTROL = [[0, 0, 0], [30, 60, 0], [70, 60, 20], [100, 0, 10]].freeze

  def point_on(control, t)
    s = 1.0 - t
    w = [s**3, 3 * s * s * t, 3 * s * t * t, t**3]
    (0..2).map { |c| (0..3).sum { |k| w[k] * control[k][c] } }
  end

  def wave(count)
    (0...count).map { |i| [i.to_f, Math.sin(i * 0.4) * 3, 0.05 * i * i] }
  end

  def setup
    KorvuExt.bezier_sample_limit_exceeded # start every test with the flag clear
  end

  def test_fit_returns_four_control_points_and_an_error
    samples = wave(6)
    controls, error = KorvuExt.fit_bezier_to_points(samples, nil)
    assert_equal 4, controls.size
    controls.each do |p|
      assert_equal 3, p.size
      p.each { |c| assert_kind_of Float, c }
    end
    assert_equal samples.first, controls.first
    assert_equal samples.last, controls.last
    assert_kind_of Float, error
    assert_operator error, :<, 0.5
  end

  def test_four_samples_are_interpolated
    samples = [0.0, 0.3, 0.7, 1.0].map { |t| point_on(CONTROL, t) }
    _controls, error = KorvuExt.fit_bezier_to_points(samples, nil)
    assert_equal 0.0, error
  end

  def test_seventeen_fit_and_eighteen_raise_the_flag_once
    refute_nil KorvuExt.fit_bezier_to_points(wave(17), nil)
    refute KorvuExt.bezier_sample_limit_exceeded

    assert_nil KorvuExt.fit_bezier_to_points(wave(18), nil)
    assert_same true, KorvuExt.bezier_sample_limit_exceeded
    assert_same false, KorvuExt.bezier_sample_limit_exceeded

    assert_nil KorvuExt.fit_bezier_to_points(wave(40), nil)
    assert KorvuExt.bezier_sample_limit_exceeded
  end

  def test_malformed_samples_answer_nil_without_fitting
    KorvuExt.fit_bezier_to_points(wave(30), nil) # sets the flag
    assert_nil KorvuExt.fit_bezier_to_points([[0, 0, 0], [1, 2], [3, 3, 3]], nil)
    # The malformed list never reached the fit, which would have cleared it.
    assert KorvuExt.bezier_sample_limit_exceeded

    [[[0, 0, 0], [1, 2, 3, 4]], [[0, 0, 0], "x"], [[0, 0, 0], [Float::NAN, 1, 1]],
     [[0, 0, 0], [1, Float::INFINITY, 1]], "samples", nil, [[1, 1, 1]], [],
     [[2, 2, 2], [2, 2, 2], [2, 2, 2]]].each do |samples|
      assert_nil KorvuExt.fit_bezier_to_points(samples, nil), samples.inspect
    end
    assert_raises(TypeError) { KorvuExt.fit_bezier_to_points([[0, 0, 0], [1, "a", 2]], nil) }
  end

  def test_fit_with_a_log_captures_only_during_the_call
    with_scratch_dir do |dir|
      log = File.join(dir, "fit.log")
      code = <<~RUBY
        samples = (0...8).map { |i| [i.to_f, i * 0.5, 0.0] }
        ok = KorvuExt.fit_bezier_to_points(samples, #{log.inspect})
        refused = KorvuExt.fit_bezier_to_points(samples * 3, #{log.inspect})
        $stdout.puts "after \#{!ok.nil?} \#{refused.nil?}"
        $stdout.flush
      RUBY
      out, err, status = run_ruby(code)
      assert status.success?, err
      assert_equal "after true true\n", out
      assert File.exist?(log)
      refute_includes File.read(log), "after"
    end
    assert_raises(TypeError) { KorvuExt.fit_bezier_to_points(wave(5), 42) }
  end

  def test_map_points_moves_points_onto_the_curve
    inputs = [[-5, -5, 0], point_on(CONTROL, 0.5).zip([0, 3, 0]).map(&:sum), [120, 5, 5]]
    out = KorvuExt.map_points_to_bezier(CONTROL, inputs)
    assert_equal 3, out.size
    assert_equal CONTROL.first.map(&:to_f), out.first
    assert_equal CONTROL.last.map(&:to_f), out.last
    t = KorvuExt.find_bezier_t(CONTROL, out[1])
    # On the curve to within the Newton stop (about 0.001 / |B'|).
    point_on(CONTROL, t).zip(out[1]).each { |a, b| assert_in_delta a, b, 1e-4 }
  end

  def test_map_points_keeps_eighteen_of_twenty
    inputs = (0...20).map { |i| point_on(CONTROL, i / 19.0) }
    assert_equal 18, KorvuExt.map_points_to_bezier(CONTROL, inputs).size
  end

  def test_malformed_control_polygons_answer_nil
    bad_controls = [CONTROL.first(3), CONTROL + [[1, 1, 1]], [[0, 0], [1, 1, 1], [2, 2, 2], [3, 3, 3]],
                    [[0, 0, 0, 0], [1, 1, 1], [2, 2, 2], [3, 3, 3]], "control", nil,
                    [[Float::NAN, 0, 0], [1, 1, 1], [2, 2, 2], [3, 3, 3]]]
    bad_controls.each do |control|
      assert_nil KorvuExt.map_points_to_bezier(control, [[0, 0, 0], [1, 1, 1]]), control.inspect
      assert_nil KorvuExt.find_bezier_t(control, [1, 1, 1]), control.inspect
      assert_nil KorvuExt.get_bezier_motion_weights(control, [1, 1, 1], [0, 1, 0]), control.inspect
    end
    assert_nil KorvuExt.map_points_to_bezier(CONTROL, [[0, 0, 0], [1, 1]])
    assert_nil KorvuExt.find_bezier_t(CONTROL, [1, 1])
    assert_nil KorvuExt.find_bezier_t(CONTROL, [Float::NAN, 1, 1])
  end

  def test_find_t_reads_a_loose_point
    assert_in_delta 0.0, KorvuExt.find_bezier_t(CONTROL, [0, 0, 0, "ignored"]), 1e-6
    assert_in_delta 0.37, KorvuExt.find_bezier_t(CONTROL, point_on(CONTROL, 0.37)), 1e-6
    assert_kind_of Float, KorvuExt.find_bezier_t(CONTROL, [500, 0, 0])
  end

  def test_motion_weights_share_between_the_inner_points
    [[0, 0, 0], [50, 5, 5], [25, -3, 2.5], [100, 0, 10], [10, 40, 1]].each do |point|
      weights = KorvuExt.get_bezier_motion_weights(CONTROL, point, [0, 1, 0])
      assert_equal 4, weights.size
      weights.each { |w| assert_kind_of Float, w }
      assert_equal 0.0, weights.first
      assert_equal 0.0, weights.last
      assert_in_delta 1.0, weights[1] + weights[2], 1e-12
    end
    assert_equal [0.0, 0.5, 0.5, 0.0], KorvuExt.get_bezier_motion_weights(CONTROL, [50, 0, 5], [10, 0, 1])
  end

  def test_curve_ids_are_positive_and_repeat_after_reseeding_in_one_second
    assert_same KorvuExt, KorvuExt.initialize_bezier_curve_id_generator
    ids = (0...1000).map { KorvuExt.new_bezier_curve_id }
    ids.each do |id|
      assert_kind_of Integer, id
      assert_operator id, :>, 0
    end
    assert_operator ids.uniq.size, :>, 990

    # Seeding reads the clock in whole seconds: two seedings in one second
    # give the same ids. Retry if a second boundary falls in between.
    repeated = 5.times.any? do
      before = Time.now.to_i
      KorvuExt.initialize_bezier_curve_id_generator
      first = (0...5).map { KorvuExt.new_bezier_curve_id }
      KorvuExt.initialize_bezier_curve_id_generator
      second = (0...5).map { KorvuExt.new_bezier_curve_id }
      Time.now.to_i == before && first == second
    end
    assert repeated
  end

  def test_second_entry_points_are_not_module_functions
    refute KorvuExt.respond_to?(:fit_curve_to_points)
    refute KorvuExt.respond_to?(:map_points_to_curve)
  end
end
