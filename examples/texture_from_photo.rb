# UV map and texture painting from a photograph: a square host face gets a
# planar UV map that reads unmirrored from its front, a texture, and paint
# from a photograph through the corners' image coordinates. Checks the side
# convention and that the painted texels are the photograph's.
#
#   ruby -I build examples/texture_from_photo.rb [output folder]
require "KorvuExt"
require "fileutils"
require "tmpdir"

out_dir = ARGV[0] || Dir.mktmpdir("korvu-example")
FileUtils.mkdir_p(out_dir)
SIDE = 64

# The photograph: a raw PPM ("P6") whose red grows to the right and whose
# green grows downwards, so every texel says where it came from.
photo = File.join(out_dir, "photo.ppm")
pixels = (0...SIDE).flat_map { |row| (0...SIDE).flat_map { |col| [col * 4, row * 4, 128] } }
File.binwrite(photo, "P6\n#{SIDE} #{SIDE}\n255\n" + pixels.pack("C*"))

# A raw PPM as rows of [r, g, b].
def read_ppm(path)
  data = File.binread(path)
  magic, width, height, _max, body = data.split(/\s+/, 5)
  raise "#{path} is not a raw PPM" unless magic == "P6"
  body.bytes.each_slice(3).each_slice(Integer(width)).first(Integer(height))
end

# The face: a 2 x 2 square in z = 0 whose front faces +z. Face planes are
# [centre, normal, front normal], nine numbers each.
square = [[0, 0, 0], [2, 0, 0], [2, 2, 0], [0, 2, 0]]
planes = [[1, 1, 0, 0, 0, 1, 0, 0, 1]]

# Side 0 maps the texture to read unmirrored from the front, 2 from the
# back: the sign of the map's turn from (x, y) to (u, v) tells them apart.
turn = lambda do |side|
  map = KorvuExt::UVMap.new
  map.set_texture_side(side)
  raise "build_planar failed" unless map.build_planar(square, planes, [], SIDE, SIDE, [0, 0, 1, 0], nil)
  o, x, y = [square[0], square[1], square[3]].map { |p| map.get_uv_coord(p) }
  (x[0] - o[0]) * (y[1] - o[1]) - (x[1] - o[1]) * (y[0] - o[0])
end
raise "side 0 reads mirrored from the front" unless turn.call(0).positive?
raise "side 2 reads unmirrored from the front" unless turn.call(2).negative?

map = KorvuExt::UVMap.new
map.set_texture_side(0)
map.build_planar(square, planes, [], SIDE, SIDE, [0, 0, 1, 0], nil)
raise "create_texture failed" unless map.create_texture(SIDE, SIDE)
raise "the photograph cannot be read" unless map.load_draw_texture_image(photo)

# A face is three parallel lists of loops: corner positions, texture
# coordinates [u, v, 1] and image coordinates [s, t], both fractions with v
# and t upwards. Each corner is placed in the photograph where the texture
# puts it, so the paint copies the photograph texel for texel. The centre
# pair is a point of the face with its image coordinate [s, t, 1].
uvs = square.map { |p| map.get_uv_coord(p) }
textures = [uvs.map { |u, v| [u, v, 1] }]
images = [uvs]
centre = [[1, 1, 0], map.get_uv_coord([1, 1, 0]) + [1]]
map.draw_texture_face([square], textures, images, centre, 1.0)
painted = File.join(out_dir, "painted.ppm")
raise "save_texture failed" unless map.save_texture(painted)

texels = read_ppm(painted)
original = read_ppm(photo)
row = SIDE / 2
(8...SIDE - 8).each do |col|
  got = texels[row][col]
  want = original[row][col]
  raise "texel #{[row, col]} is #{got}, the photograph's is #{want}" unless got.zip(want).all? { |a, b| (a - b).abs <= 4 }
end
puts "painted texture written to #{painted}"
