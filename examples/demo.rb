# Builds a smooth surface over a closed 3D boundary curve, the way a plug-in
# does: the boundary (with the normals the surface should follow), a few sketch
# points it must pass through, then the mesh written out as a text file.
#
#   ruby -I build examples/demo.rb [output file]
require "KorvuExt"
require "tmpdir"

POINTS = 30
RADIUS = 5.0

# A wavy rim: a circle whose height rises and falls twice round the loop. Each
# point is [x, y, z, nx, ny, nz, kind, step]: a normal tilted outwards and up,
# given for the edge to the next point (kind 3), the last one closing the loop.
boundary = (0...POINTS).map do |i|
  a = 2 * Math::PI * i / POINTS
  x = RADIUS * Math.cos(a)
  y = RADIUS * Math.sin(a)
  z = 0.8 * Math.sin(2 * a)
  [x, y, z, 0.4 * Math.cos(a), 0.4 * Math.sin(a), 1.0, 3, i + 1 < POINTS ? 1 : -(POINTS - 1)]
end
sketch = [[0.0, 0.0, 2.0], [2.5, 0.5, 1.2], [-1.5, -2.0, 1.0]]

KorvuExt.set_rng_seed(2024)
started = Time.now
mesh = KorvuExt.create_mesh(boundary, [], sketch, 1.0, nil, nil, nil)
abort "create_mesh failed" unless mesh
seconds = Time.now - started

vertices, triangles, = mesh
low = (0..2).map { |k| vertices.map { |v| v[k] }.min }
high = (0..2).map { |k| vertices.map { |v| v[k] }.max }
puts format("create_mesh: %d boundary points, %d sketch points -> %d vertices, %d triangles in %.2f s",
            boundary.size, sketch.size, vertices.size, triangles.size, seconds)
puts format("bounding box: (%.3f, %.3f, %.3f) .. (%.3f, %.3f, %.3f)", *low, *high)

path = ARGV[0] || File.join(Dir.tmpdir, "korvu-demo-surface.txt")
out = KorvuExt::KorvuOutputFile.new
out.open(path)
out.putln("# vertices: x y z")
out.putln(vertices.size.to_s)
vertices.each { |v| out.putln(format("%.9g %.9g %.9g", v[0], v[1], v[2])) }
out.putln("# triangles: three vertex indices")
out.putln(triangles.size.to_s)
triangles.each { |t| out.putln(t.join(" ")) }
out.close
abort "could not write #{path}" unless out.good
puts "mesh written to #{path}"
