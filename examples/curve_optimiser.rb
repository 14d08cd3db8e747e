# The curve optimiser: a network of nodes (by host vertex id) and triangular
# faces between them, smoothed by one of the optimiser's passes. Checks that
# the pass flattens a bump, and that it fixes the boundary nodes, which
# get_vertex then no longer answers.
#
#   ruby -I build examples/curve_optimiser.rb
require "KorvuExt"

# A 5 x 5 grid of cells over z = 0, ids row * 6 + column + 1, with a bump at
# the node in row 2, column 3.
WIDTH = 6
BUMP = 2 * WIDTH + 3 + 1
optimizer = KorvuExt::CurveOptimization.new
WIDTH.times do |row|
  WIDTH.times do |col|
    id = row * WIDTH + col + 1
    optimizer.add_vertex(id, [col, row, id == BUMP ? 1.0 : 0.0])
  end
end
face_id = 0
(WIDTH - 1).times do |row|
  (WIDTH - 1).times do |col|
    a = row * WIDTH + col + 1
    [[a, a + 1, a + WIDTH + 1], [a, a + WIDTH + 1, a + WIDTH]].each do |corners|
      raise "face refused" unless optimizer.add_face(face_id += 1, *corners) == 1
    end
  end
end
raise "nodes missing" unless optimizer.number_of_nodes == WIDTH * WIDTH

# How far the bump stands above the mean of its four grid neighbours.
height = lambda do
  around = [BUMP - 1, BUMP + 1, BUMP - WIDTH, BUMP + WIDTH].map { |id| optimizer.get_vertex(id)[2] }
  optimizer.get_vertex(BUMP)[2] - around.sum / 4
end
before = height.call
optimizer.optimize_nodes_smoothing_auto
after = height.call
raise "the bump stayed (#{before} -> #{after})" unless after < 0.5 * before

# The pass fixes the boundary nodes, and fixed nodes are not read back.
raise "a boundary node is still free" unless optimizer.get_vertex(1).nil?
puts format("bump height %.3f -> %.3f", before, after)
