# Mirror, reduce, export: a surface copied into a KorvuExt::SkMesh the way a
# plug-in copies host geometry (vertices, loops and faces by host id), its
# triangle normals, its orientation towards a viewer, a reduction, and the
# VRML scene. Checks the conventions a plug-in must know: face normals are
# zero until build_triangle_normals, get_indexed_face_set keeps the winding
# of the build after orient_triangles, and the scene is centred and scaled.
#
#   ruby -I build examples/mirror_reduce_export.rb [output folder]
require "KorvuExt"
require "fileutils"
require "tmpdir"

out_dir = ARGV[0] || Dir.mktmpdir("korvu-example")
FileUtils.mkdir_p(out_dir)

count = 30
rim = (0...count).map do |i|
  a = 2 * Math::PI * i / count
  [5 * Math.cos(a), 5 * Math.sin(a), 0.8 * Math.sin(2 * a), 0.4 * Math.cos(a), 0.4 * Math.sin(a), 1.0, 3,
   i + 1 < count ? 1 : -(count - 1)]
end
KorvuExt.set_rng_seed(2024)
vertices, triangles, = KorvuExt.create_mesh(rim, [], [[0.0, 0.0, 2.0]], 1.0, nil, nil, nil)
raise "create_mesh failed" unless vertices

# Host ids: vertices 1.., loops 1000.., faces 2000... A vertex record is
# [id, position, fixed, locked, lock id, page id, split, has target, target];
# a loop [id, vertex ids, outer]; a face [id, [[loop id, outer?], ...],
# index of the outer loop, normal, layer, boundary fixed].
mesh = KorvuExt::SkMesh.new
mesh.begin_create
vertices.each_with_index do |v, i|
  mesh.append_vertex([i + 1, v[0, 3], i < count, false, 0, 0, false, false, [0, 0, 0]])
end
triangles.each_with_index do |t, i|
  mesh.append_loop([1000 + i, t.map { |k| k + 1 }, true])
  mesh.append_face([2000 + i, [[1000 + i, true]], 0, [0, 0, 0], "Layer0", false])
end
raise "end_create failed" unless mesh.end_create(false)
puts "mirror: #{mesh.number_of_vertices} vertices, #{mesh.number_of_edges} edges, #{mesh.number_of_faces} triangles"

face = KorvuExt::SkMeshFace.new(mesh, 0)
raise "a face normal is zero before build_triangle_normals" unless face.normal == [0.0, 0.0, 0.0]
mesh.build_triangle_normals
raise "create_mesh's triangles face against the boundary normals" unless face.normal[2].negative?

# Turn the whole mesh towards a viewer far above it. The face normals and
# the exported scene follow; the indexed face set keeps the winding of the
# build (its corners may start elsewhere: [a, b, c] may come back [c, a, b]).
before = mesh.get_indexed_face_set[1]
mesh.orient_triangles([0, 0, 1000], [0, 0, -1])
raise "the face now faces the viewer" unless face.normal[2].positive?
same_winding = ->(t, u) { [u, u.rotate(1), u.rotate(2)].include?(t) }
after = mesh.get_indexed_face_set[1]
raise "get_indexed_face_set keeps the old winding" unless before.zip(after).all? { |t, u| same_winding.call(t, u) }

# Collapses vertices within the stored reduction limits; the boundary stays.
triangles_before = mesh.number_of_faces
mesh.reduce
raise "reduce removed nothing" unless mesh.number_of_faces < triangles_before
(0...count).each { |i| raise "boundary vertex #{i} went" unless KorvuExt::SkMeshVertex.new(mesh, i).is_valid }
puts "reduced to #{mesh.number_of_vertices} vertices, #{mesh.number_of_faces} triangles"

# The scene holds every vertex slot, moved so that their mean is the origin
# and scaled so that the largest distance from it along an axis is 5.
vrml = File.join(out_dir, "surface.wrl")
raise "export failed" unless mesh.export_to_vrml(vrml)
text = File.read(vrml)
raise "not a VRML97 file" unless text.start_with?("#VRML V2.0 utf8")
points = text[/point \[(.*?)\]/m, 1].split(",").map { |p| p.split.map(&:to_f) }
raise "one point per vertex slot" unless points.size == vertices.size
(0..2).each do |k|
  mean = points.sum { |p| p[k] } / points.size
  raise "axis #{k} is not centred" unless mean.abs < 1e-4
end
raise "not scaled to 5" unless (points.flatten.map(&:abs).max - 5.0).abs < 1e-4
puts "VRML scene written to #{vrml}"
