require_relative "test_helper"

# Leaving the module's frames by throw, break or a proc's return, not only by
# raise: the module must stay usable afterwards, and in the sanitizer build
# nothing may be reported about the stack those frames left behind.
class NonLocalExitsTest < Minitest::Test
  include KorvuTestHelper

  # Each call reaches back into Ruby through an argument: a number that
  # converts itself (to_f) or a camera answering its own methods.
  CALLS = <<~'RUBY'
    class Leave
      def initialize(leave) = @leave = leave
      def to_f = @leave.call
      def perspective? = @leave.call
    end
    def calls(v)
      square = [[v, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]]
      [
        -> { KorvuExt::PointContainer.new.add(1, [v, 2, 3]) },
        -> { KorvuExt::KorvuOptions.new("en").set_stiffness(v) },
        -> { KorvuExt::KorvuOutputFile.new.putd(v) },
        -> { KorvuExt.fit_bezier_to_points(square, nil) },
        -> { KorvuExt.map_points_to_bezier(square, square) },
        -> { KorvuExt.fit_plane_to_points(square) },
        -> { KorvuExt.split_edge_on_line([v, 0, 0], [1, 1, 1], [[0, 0, 0], [1, 1, 1]]) },
        -> { KorvuExt.get_lock_from_camera(v, [0, 0, 0]) },
        -> { KorvuExt.get_projection_line_from_lock([true, v, 0, 0, 1], [0, 0, 0]) }
      ]
    end
    def by_return(i) = calls(Leave.new(proc { return :left }))[i].call
    def by_break(i) = calls(Leave.new(proc { break :left }))[i].call rescue LocalJumpError
    COUNT = calls(0).size
    def leave_every_way
      COUNT.times do |i|
        by_return(i)
        catch(:out) { calls(Leave.new(-> { throw :out }))[i].call }
        loop { calls(Leave.new(-> { raise StopIteration }))[i].call }
        calls(Leave.new(-> { raise ArgumentError }))[i].call rescue ArgumentError
      end
    end
  RUBY

  def test_every_way_out_leaves_the_module_usable
    out, err, status = run_ruby_within(240, CALLS + <<~'RUBY')
      30.times { leave_every_way }
      Fiber.new { 5.times { leave_every_way } }.resume
      # Threads reuse the stacks the jumps left, and are checked as they go.
      p 20.times.map { Thread.new { leave_every_way; [1] * 1000 }.value.size }.sum
      p KorvuExt.fit_plane_to_points([[0, 0, 0], [1, 0, 0], [0, 1, 0], [1, 1, 0]]).map(&:abs)
    RUBY
    assert status.success?, "#{status.inspect}\n#{err}"
    assert_equal "20000\n[0.0, 0.0, 1.0, 0.0]\n", out
  end
end
