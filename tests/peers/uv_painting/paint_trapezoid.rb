# Builds a planar map of a unit square face, paints the face from a
# photograph in which its corners form a trapezoid, and saves the texture.
# Writes "u v s t" per corner to the coordinates file for the checker.
#
#   ruby paint_trapezoid.rb PHOTO TEXTURE COORDINATES
require "KorvuExt"

photo, texture_path, coordinates_path = ARGV
square = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]]
trapezoid = [[0.15, 0.2, 0], [0.85, 0.1, 0], [0.7, 0.9, 0], [0.3, 0.8, 0]]

map = KorvuExt::UVMap.new
map.build_planar(square, [], [], 256, 256, [0, 0, 1, 0], nil) or abort "no map"
map.create_texture(256, 256) or abort "no texture"
map.load_draw_texture_image(photo) or abort "no photograph"
uv = square.map { |p| map.get_uv_coord(p) + [1] }
map.draw_texture_face([square], [uv], [trapezoid], [[0.5, 0.5, 0], [0.5, 0.5, 0]], 1.0)
map.save_texture(texture_path)
File.write(coordinates_path, uv.zip(trapezoid).map { |(u, v, _), (s, t, _)| "#{u} #{v} #{s} #{t}\n" }.join)
