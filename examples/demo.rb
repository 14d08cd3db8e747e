# Builds a smooth surface over a closed 3D boundary curve, the way a plug-in
# does: the boundary (with the normals the surface should follow), a few sketch
# points it must pass through, then the mesh written out as a text file, as a
# VRML scene and as a picture, all into one folder.
#
#   ruby -I build -I build/tests/ruby_ext examples/demo.rb [output folder]
require "KorvuExt"
require "fileutils"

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

out_dir = File.expand_path(ARGV[0] || "build/demo")
FileUtils.mkdir_p(out_dir)
path = File.join(out_dir, "surface.txt")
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

# The surface as the host would hold it: mirrored into an SkMesh, one
# triangular face per triangle, exported as a VRML scene and drawn.
mirror = KorvuExt::SkMesh.new
mirror.begin_create
vertices.each_with_index do |v, i|
  mirror.append_vertex([i, v[0, 3], false, false, 0, 0, false, false, [0, 0, 0]])
end
triangles.each_with_index do |t, i|
  mirror.append_loop([i, t, true])
  mirror.append_face([i, [[i, true]], 0, [0, 0, 0], "Layer0", false])
end
abort "the mirror could not be built" unless mirror.end_create(false)
# create_mesh winds its triangles against the boundary normals, which point
# up, while the scene's viewpoints look down from above: turn the mirror's
# triangles towards a point high above the surface, so that a viewer that
# culls back faces shows it.
centre = mirror.get_center_of_mass
mirror.orient_triangles([centre[0], centre[1], high[2] + 1000 * (high[0] - low[0])], [0, 0, -1])
puts format("mirror: %d vertices, %d edges, %d triangles",
            mirror.number_of_vertices, mirror.number_of_edges, mirror.number_of_faces)

vrml = File.join(out_dir, "surface.wrl")
abort "could not write #{vrml}" unless mirror.export_to_vrml(vrml)
puts "VRML scene written to #{vrml}"
checker = ENV["PATH"].split(File::PATH_SEPARATOR).map { |d| File.join(d, "tovrmlx3d") }.find { |f| File.executable?(f) }
if checker
  require "open3"
  _out, err, status = Open3.capture3(checker, vrml)
  puts status.success? && err.empty? ? "  tovrmlx3d reads it cleanly" : "  tovrmlx3d: #{err}"
end

# The offscreen view comes from the test-only extension, built beside the
# tests; without it the picture is skipped.
begin
  require "KorvuExtTestOnly"
rescue LoadError
  puts "picture skipped: the test-only extension is not built"
  exit
end
png = File.join(out_dir, "surface.png")
if KorvuExtTestOnly.begin_offscreen_view(640, 480, low, high)
  mirror.draw(true)
  abort "could not write #{png}" unless KorvuExtTestOnly.end_offscreen_view(png)
  puts "picture of the mirror's drawing written to #{png}"
else
  puts "picture skipped: no offscreen OpenGL"
end
