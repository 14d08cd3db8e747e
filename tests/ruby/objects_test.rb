require_relative "test_helper"

# What every object of the module does as a Ruby object: copies, frozen
# objects, and the memory and descriptors it holds besides itself.
class ObjectsTest < Minitest::Test
  include KorvuTestHelper

  # dup and clone carry the native state over: a change to the copy leaves
  # the original as it was.
  def test_copies_carry_the_native_state
    container = KorvuExt::PointContainer.new
    container.add(7, [1.5, 2, 3])
    options = KorvuExt::KorvuOptions.new("en")
    options.set_stiffness(0.25)
    options.set_use_groups(false)
    [:dup, :clone].each do |copy|
      points = container.public_send(copy)
      assert_equal [7, 1.5, 2.0, 3.0], points.get(0), copy
      points.add(8, [4, 5, 6])
      assert_equal [1, 2], [container.end, points.end]
      values = options.public_send(copy)
      assert_equal [0.25, false], [values.get_stiffness, values.get_use_groups], copy
      values.set_stiffness(2)
      assert_equal 0.25, options.get_stiffness
    end
    # An open file belongs to one object only.
    assert_raises(TypeError) { KorvuExt::KorvuOutputFile.new.dup }
    assert_raises(TypeError) { KorvuExt::KorvuOutputFile.new.clone }
  end

  # A frozen object answers its getters and raises on every change.
  def test_frozen_objects_refuse_changes
    with_scratch_dir do |dir|
      changes = {
        KorvuExt::PointContainer.new => { add: [1, [1, 2, 3]], clear: [] },
        KorvuExt::KorvuOptions.new("en") => {
          set_language: ["de"], set_cross_section_edit: ["x"], set_use_groups: [false],
          set_split_upsample_boundary: [false], set_direct_access_to_korvu_commands: [true],
          set_stiffness: [2], set_fix_boundary_vertices: [false], set_fix_curve_vertices: [false],
          set_split_create_mesh_boundary: [false], set_curve_smoothness_threshold: [10],
          set_ultra_smoothing_state: [1], show: []
        },
        KorvuExt::KorvuOutputFile.new => {
          open: [File.join(dir, "out.txt")], puts: ["a"], putln: ["b"], putd: [1.5], puti: [2], close: []
        }
      }
      changes.each do |object, calls|
        object.freeze
        calls.each do |name, args|
          assert_raises(FrozenError, "#{object.class}##{name}") { object.public_send(name, *args) }
        end
      end
      assert_equal 0, changes.keys[0].end
      assert_equal 1.0, changes.keys[1].get_stiffness
      assert_empty Dir.children(dir)
    end
  end

  # The collector is told about the native memory, so dropped containers are
  # collected as their size asks; memsize_of reports it.
  def test_native_memory_is_counted
    container = KorvuExt::PointContainer.new
    require "objspace"
    assert_operator ObjectSpace.memsize_of(container), :>=, 1501 * 32
    GC.start
    before = GC.stat(:malloc_increase_bytes)
    kept = Array.new(10) { KorvuExt::PointContainer.new }
    assert_operator GC.stat(:malloc_increase_bytes) - before, :>=, 10 * 1501 * 32
    assert_equal 10, kept.size
  end

  # Running out of memory while a string argument is copied answers the
  # call's failure value; it never ends the process.
  def test_running_out_of_memory_while_copying_arguments_is_a_failure
    skip "the address sanitizer's shadow memory rules out an address-space limit" if sanitized?
    with_scratch_dir do |dir|
      out, err, status = run_ruby_within(120, <<~RUBY)
        Dir.chdir(#{dir.dump})
        huge = "a" * (96 << 20)
        file = KorvuExt::KorvuOutputFile.new.open("out.txt")
        options = KorvuExt::KorvuOptions.new("en")
        size = File.read("/proc/self/status")[/VmSize:\\s+(\\d+)/, 1].to_i * 1024
        Process.setrlimit(:AS, size + (48 << 20))
        answers = []
        answers << KorvuExt::KorvuOutputFile.new.open(huge).good
        answers << file.puts(huge).good
        answers << file.putln(huge).good
        answers << options.set_language(huge)
        answers << options.set_cross_section_edit(huge)
        answers << KorvuExt.fit_bezier_to_points([[0, 0, 0], [1, 1, 0], [2, 0, 0], [3, 1, 0]], huge)
        KorvuExt.capture_outputs(huge, false)
        answers << KorvuExt.release_outputs
        p answers
      RUBY
      assert status.success?, "#{status.inspect} #{err}"
      assert_equal "[false, true, true, nil, nil, nil, KorvuExt]\n", out
    end
  end
end
