require_relative "test_helper"

# The constrained triangulation behind resample_mesh and create_mesh, driven
# as a user would: seeded random star-shaped (non-convex) boundaries in
# z = 0, interior points, and long constraint segments between them that cross
# nothing. Every boundary edge and every constraint must be an edge of the
# result, the triangles must not overlap, and (for resample_mesh, whose
# vertices stay in the plane) they must cover exactly the enclosed area.
class ConstrainedTriangulationTest < Minitest::Test
  include KorvuTestHelper

  # A star of n points whose radius varies between 4 and 8, counterclockwise.
  def star(rng, n)
    phase = rng.rand * 2 * Math::PI
    (0...n).map do |i|
      angle = phase + 2 * Math::PI / n * (i + 0.5 * (rng.rand - 0.5))
      radius = 4 + 4 * rng.rand
      [radius * Math.cos(angle), radius * Math.sin(angle), 0.0]
    end
  end

  def cross(o, a, b)
    (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0])
  end

  def crosses?(p, q, r, s)
    cross(p, q, r) * cross(p, q, s) < 0 && cross(r, s, p) * cross(r, s, q) < 0
  end

  # Distance from r to the segment p-q.
  def distance(p, q, r)
    dx = q[0] - p[0]
    dy = q[1] - p[1]
    t = (((r[0] - p[0]) * dx + (r[1] - p[1]) * dy) / (dx * dx + dy * dy)).clamp(0.0, 1.0)
    Math.hypot(p[0] + t * dx - r[0], p[1] + t * dy - r[1])
  end

  # Interior points within radius 3.5 (inside every such star) and up to
  # `wanted` constraint segments of 2 to 5 units between them that cross no
  # other and pass no other point closely; as index pairs into the points.
  def interior(rng, count, wanted)
    points = []
    while points.size < count
      p = [7 * rng.rand - 3.5, 7 * rng.rand - 3.5, 0.0]
      points << p if Math.hypot(p[0], p[1]) < 3.5
    end
    segments = []
    200.times do
      break if segments.size >= wanted
      a = rng.rand(count)
      b = rng.rand(count)
      next if a == b
      length = Math.hypot(points[a][0] - points[b][0], points[a][1] - points[b][1])
      next unless length.between?(2.0, 5.0)
      next if segments.any? { |c, d| ([c, d] & [a, b]).any? || crosses?(points[a], points[b], points[c], points[d]) }
      next if points.each_index.any? { |i| i != a && i != b && distance(points[a], points[b], points[i]) < 0.05 }
      segments << [a, b]
    end
    [points, segments]
  end

  def polygon_area(ring)
    ring.each_index.sum { |i| cross([0, 0], ring[i], ring[(i + 1) % ring.size]) } / 2
  end

  # The invariants of a triangulated disc whose first n vertices are the
  # boundary in order; `pairs` must be edges too.
  def check_mesh(vertices, triangles, n, pairs, label)
    refute_empty triangles, label
    directed = Hash.new(0)
    triangles.each { |t| 3.times { |k| directed[[t[k], t[(k + 1) % 3]]] += 1 } }
    assert directed.values.all? { |c| c == 1 }, "#{label}: a directed edge twice (overlap)"
    edge = ->(a, b) { directed.key?([a, b]) || directed.key?([b, a]) }
    n.times { |i| assert edge.call(i, (i + 1) % n), "#{label}: boundary edge #{i} lost" }
    pairs.each { |a, b| assert edge.call(a, b), "#{label}: constraint #{a}-#{b} lost" }
    # The open edges (no reverse) are exactly the boundary's.
    open = directed.keys.reject { |a, b| directed.key?([b, a]) }.map(&:sort).sort
    assert_equal (0...n).map { |i| [i, (i + 1) % n].sort }.sort, open, "#{label}: boundary of the triangles"
    assert_equal vertices.size, triangles.flatten.uniq.size, "#{label}: every vertex used"
  end

  def test_resample_mesh_keeps_boundary_and_constraints_and_covers_the_area
    rng = Random.new(2024)
    40.times do |k|
      n = 12 + rng.rand(40)
      boundary = star(rng, n)
      points, segments = interior(rng, 5 + rng.rand(30), 1 + rng.rand(5))
      edges = segments.map { |a, b| [points[a], points[b], -1] }
      vertices, triangles, = KorvuExt.resample_mesh(boundary, points, edges, 1.0, nil)
      label = "case #{k} (#{n} boundary points, #{points.size} inside, #{segments.size} constraints)"
      refute_nil vertices, label
      assert_equal boundary + points, vertices.map { |v| v[0, 3] }, label
      check_mesh(vertices, triangles, n, segments.map { |a, b| [n + a, n + b] }, label)
      areas = triangles.map { |t| cross(*t.map { |i| vertices[i] }) / 2 }
      assert(areas.all? { |a| a > 0 } || areas.all? { |a| a < 0 }, "#{label}: one orientation")
      assert_in_delta polygon_area(boundary), areas.sum.abs, 1e-9 * polygon_area(boundary), label
    end
  end

  def test_create_mesh_keeps_boundary_and_constraints
    rng = Random.new(77)
    12.times do |k|
      n = 12 + rng.rand(20)
      boundary = star(rng, n)
      points, segments = interior(rng, 3 + rng.rand(8), 1 + rng.rand(3))
      edges = segments.map { |a, b| [points[a], points[b], -1] }
      KorvuExt.set_rng_seed(k + 1)
      vertices, triangles, = KorvuExt.create_mesh(boundary, edges, points, 1.0, nil, nil, nil)
      label = "case #{k} (#{n} boundary points, #{points.size} sketch points)"
      refute_nil vertices, label
      boundary.each_with_index { |p, i| assert_equal p, vertices[i][0, 3], "#{label}: boundary vertex #{i}" }
      # Sketch points stay where they were drawn; constraints join them.
      index = points.map { |p| vertices.index { |v| v[0, 3] == p } }
      refute_includes index, nil, label
      check_mesh(vertices, triangles, n, segments.map { |a, b| [index[a], index[b]] }, label)
    end
  end

  def test_constraint_and_sample_lists_past_their_limits_are_refused
    square = [[0, 0, 0], [4, 0, 0], [4, 4, 0], [0, 4, 0]]
    edge = [[1, 1, 0], [3, 3, 0], -1]
    refute_nil KorvuExt.resample_mesh(square, [[1, 1, 0], [3, 3, 0]], [edge] * 1024, 1.0, nil)
    assert_nil KorvuExt.resample_mesh(square, [[1, 1, 0], [3, 3, 0]], [edge] * 1025, 1.0, nil)
    assert_nil KorvuExt.create_mesh(square, [edge] * 1025, [[1, 1, 0], [3, 3, 0]], 1.0, nil, nil, nil)
    samples = [[1.5, 0.5, 0]] * 10_000
    line = [[0, 0, 0], [1, 0, 0], [2, 1, 0], [3, 1, 0], false, true]
    assert_equal 10_000, KorvuExt.sample_edge_on_contour(*line, samples).size
    assert_nil KorvuExt.sample_edge_on_contour(*line, samples + [[1.5, 0.5, 0]])
  end
end
