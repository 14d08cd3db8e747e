# Surface from a rim: a closed 3D boundary with the normals the surface should
# follow, one sketch point it must pass through, and the smooth triangulated
# surface create_mesh builds over them. Checks what a plug-in relies on: the
# boundary comes back first and unchanged, the sketch point is a vertex, and
# every triangle winds against the boundary normals.
#
#   ruby -I build examples/surface_from_rim.rb
require "KorvuExt"

# [x, y, z, nx, ny, nz, kind, step]: kind 3 is an edge normal, and step leads
# from this point to the other end of its edge (the last point closes the loop).
def wavy_rim(count, radius)
  (0...count).map do |i|
    a = 2 * Math::PI * i / count
    [radius * Math.cos(a), radius * Math.sin(a), 0.8 * Math.sin(2 * a),
     0.4 * Math.cos(a), 0.4 * Math.sin(a), 1.0, 3, i + 1 < count ? 1 : -(count - 1)]
  end
end

rim = wavy_rim(30, 5.0)
sketch = [[0.0, 0.0, 2.0]]
KorvuExt.set_rng_seed(2024)
vertices, triangles, splits = KorvuExt.create_mesh(rim, [], sketch, 1.0, nil, nil, nil)
raise "create_mesh failed" unless vertices

# Vertices are [x, y, z, marked]: the boundary first, in order, then the
# sketch points and the interior vertices the builder added.
rim.each_with_index do |point, i|
  raise "boundary point #{i} moved" unless vertices[i][0, 3] == point[0, 3].map(&:to_f)
end
raise "the sketch point is not a vertex" unless vertices.any? { |v| v[0, 3] == sketch[0] }
raise "more than 150 vertices" if vertices.size > 150
raise "splits are always empty here" unless splits.empty?

# Seen from the side the boundary normals point to (+z here), every triangle
# runs clockwise: its right-hand normal points against them.
triangles.each do |a, b, c|
  pa, pb, pc = [a, b, c].map { |k| vertices[k] }
  z = (pb[0] - pa[0]) * (pc[1] - pa[1]) - (pb[1] - pa[1]) * (pc[0] - pa[0])
  raise "triangle #{[a, b, c]} faces the normals" unless z.negative?
end
puts "surface: #{vertices.size} vertices, #{triangles.size} triangles"

# The vertex limit depends on the shape: the interior grid grows with the
# boundary, so a flat circle of 41 points still fits and one of 42 does not.
circle = ->(n) { (0...n).map { |i| a = 2 * Math::PI * i / n; [5 * Math.cos(a), 5 * Math.sin(a), 0.0] } }
fits = KorvuExt.create_mesh(circle.call(41), [], nil, 1.0, nil, nil, nil)
raise "a circle of 41 points should fit" unless fits && fits[0].size <= 150
raise "a circle of 42 points should not fit" unless KorvuExt.create_mesh(circle.call(42), [], nil, 1.0, nil, nil, nil).nil?
puts "circle of 41 points: #{fits[0].size} vertices; 42 points: nil"
