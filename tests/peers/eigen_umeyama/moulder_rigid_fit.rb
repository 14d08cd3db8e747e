# A moulder whose cage is a bowed, turned box: prints the eight reference
# corners, their deformed positions (points mode) and the rigid fit (16
# numbers, column-major), one line each, numbers separated by blanks.
require "KorvuExt"

CORNER_POSITION = [[0, 0, 0], [0, 1, 0], [0, 1, 1], [0, 0, 1], [1, 0, 0], [1, 1, 0], [1, 1, 1], [1, 0, 1]].freeze
EDGE_ENDS = [[0, 1], [0, 4], [0, 3], [1, 5], [1, 2], [2, 6], [2, 3], [3, 7], [4, 7], [4, 5], [5, 6], [6, 7]].freeze
LOWER = [1, 2, 3].freeze
UPPER = [4, 6, 5].freeze

def box_point(lower, upper, u, v, w)
  [lower[0] + u * (upper[0] - lower[0]), lower[1] + v * (upper[1] - lower[1]), lower[2] + w * (upper[2] - lower[2])]
end

def bowed_turn(p)
  q = [p[0] + 0.05 * (p[1] - 2) * (p[1] - 6), p[1] + 0.03 * (p[2] - 3) * (p[2] - 5), p[2] + 0.04 * (p[0] - 1) * (p[0] - 4)]
  c = Math.cos(0.6)
  s = Math.sin(0.6)
  [c * q[0] - s * q[2] + 0.5, q[1] - 2, s * q[0] + c * q[2] + 3]
end

cage = EDGE_ENDS.map do |a, b|
  pa = CORNER_POSITION[a]
  pb = CORNER_POSITION[b]
  Array.new(5) { |i| bowed_turn(box_point(LOWER, UPPER, *3.times.map { |k| pa[k] + i / 4.0 * (pb[k] - pa[k]) })) }
end
transform = KorvuExt::MoulderTransform.new
abort "create failed" unless transform.create(cage, LOWER, UPPER, [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1])

corners = CORNER_POSITION.map { |u, v, w| box_point([1.5, 2.5, 3.2], [3.5, 5, 4.6], u, v, w) }
points = KorvuExt::PointContainer.new
corners.each_with_index { |p, i| points.add(i, p) }
deformed = KorvuExt::PointContainer.new
abort "points mode answered a matrix" unless transform.apply(points, 0, 8, corners, 5, deformed).nil?
fit = transform.apply(points, 0, 0, corners, 2, KorvuExt::PointContainer.new)
abort "no fit" unless fit

line = ->(numbers) { numbers.map { |v| format("%.17g", v) }.join(" ") }
puts line.call(corners.flatten)
puts line.call(8.times.flat_map { |i| deformed.get(i)[1, 3] })
puts line.call(fit)
