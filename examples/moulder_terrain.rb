# Moulder and terrain: a box-shaped cage whose twelve edges are curves bends
# space (MoulderTransform), and a mirrored terrain drapes points onto itself
# (TerrainField and TerrainMapTransform). Both answer one transformation for
# an object that keeps its shape, or move loose points one by one; their
# mode numbers differ, and the checks below show each table.
#
#   ruby -I build examples/moulder_terrain.rb
require "KorvuExt"

# The cage's corners, as fractions of the box, and its twelve edges by
# corner: this order is the one create expects.
CORNERS = [[0, 0, 0], [0, 1, 0], [0, 1, 1], [0, 0, 1], [1, 0, 0], [1, 1, 0], [1, 1, 1], [1, 0, 1]].freeze
EDGES = [[0, 1], [0, 4], [0, 3], [1, 5], [1, 2], [2, 6], [2, 3], [3, 7], [4, 7], [4, 5], [5, 6], [6, 7]].freeze
LOWER = [0, 0, 0].freeze
UPPER = [4, 4, 2].freeze
IDENTITY = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1].freeze # column order
SHIFT = [1.0, -2.0, 0.5].freeze

def box_point(fraction) = fraction.each_with_index.map { |f, k| LOWER[k] + f * (UPPER[k] - LOWER[k]) }
def shifted(point) = point.zip(SHIFT).map { |a, b| a + b }
def close?(a, b) = a.zip(b).all? { |x, y| (x - y).abs < 1e-9 }

# The cage moved by SHIFT: every edge a straight curve of three samples.
cage = EDGES.map do |a, b|
  (0..2).map { |i| shifted(box_point(CORNERS[a].zip(CORNERS[b]).map { |p, q| p + (q - p) * i / 2.0 })) }
end
moulder = KorvuExt::MoulderTransform.new
raise "the cage was refused" unless moulder.create(cage, LOWER, UPPER, IDENTITY)

# An object inside the box: its eight box corners, and two loose points.
object = CORNERS.map { |u, v, w| box_point([0.25 + 0.5 * u, 0.25 + 0.5 * v, 0.25 + 0.5 * w]) }
points = KorvuExt::PointContainer.new
points.add(7, [1, 1, 1])
points.add(8, [3, 2, 0.5])

# Moulder modes: 0 identity, 1 translation, 2 rigid, 3 similarity, 4 affine
# (the last two fall back to similarity when the corners do not span space)
# and 5 points. A transformation comes back as 16 Floats in column order.
[1, 2, 3, 4].each do |mode|
  m = moulder.apply(points, 0, 2, object, mode, KorvuExt::PointContainer.new)
  raise "mode #{mode} is not the shift" unless close?(m, IDENTITY[0, 12] + SHIFT + [1])
end
raise "mode 0 is the identity" unless moulder.apply(points, 0, 2, object, 0, KorvuExt::PointContainer.new) == IDENTITY
moved = KorvuExt::PointContainer.new
raise "mode 5 answers nil and fills the output" unless moulder.apply(points, 0, 2, object, 5, moved).nil?
raise "moved points keep their ids" unless moved.get(0)[0] == 7 && close?(moved.get(1)[1, 3], shifted([3, 2, 0.5]))

# The terrain: a 20 x 20 square of two host faces on the plane z = 0.1 x + 3.
terrain = KorvuExt::SkMesh.new
plan = [[-10, -10], [10, -10], [10, 10], [-10, 10]]
plan.each_with_index do |(x, y), i|
  terrain.append_vertex([i + 1, [x, y, 0.1 * x + 3], false, false, 0, 0, false, false, [0, 0, 0]])
end
[[1, 2, 3], [1, 3, 4]].each_with_index do |loop, i|
  terrain.append_loop([10 + i, loop, true])
  terrain.append_face([20 + i, [[10 + i, true]], 0, [0, 0, 1], "Terrain", false])
end
raise "the terrain mirror failed" unless terrain.end_create(false)
field = KorvuExt::TerrainField.new
raise "the terrain field failed" unless field.create(terrain)
raise "intersect answers [nil, x, y, terrain z]" unless close?(field.intersect([2, 5, 99])[1, 3], [2, 5, 3.2])

# Terrain map modes: 0 translation, 1 rigid, 2 affine, 3 points. A point's
# own z is its height above the terrain.
map = KorvuExt::TerrainMapTransform.new
raise "the map failed" unless map.create(field)
draped = KorvuExt::PointContainer.new
raise "mode 3 answers nil and fills the output" unless map.apply(points, 0, 2, object, 3, draped).nil?
raise "a point is raised by its own z" unless close?(draped.get(1)[1, 3], [3, 2, 0.5 + 0.1 * 3 + 3])
# The moulder's points mode is not the map's: 5 is no mode here and answers
# the identity without moving anything.
raise "mode 5 of the map is the identity" unless map.apply(points, 0, 2, object, 5, draped) == IDENTITY
puts "moulder and terrain modes checked"
