# Images: the codec is chosen by the file name's extension. A UVMap texture
# is written in every format the module writes and each file is read back as
# the photograph to paint from; the checks show what is written (a ".pgm"
# name gets a colour "P6" file, GIF is not written) and which bitmap headers
# and PNG sample depths are read.
#
#   ruby -I build examples/images.rb [output folder]
require "KorvuExt"
require "fileutils"
require "tmpdir"
require "zlib"

out_dir = ARGV[0] || Dir.mktmpdir("korvu-example")
FileUtils.mkdir_p(out_dir)

map = KorvuExt::UVMap.new
raise "create_texture failed" unless map.create_texture(8, 4)
map.draw_checkerboard(2) # black and white squares of 2 texels, black at the top left

# What each extension writes: the first bytes of the file.
written = {
  "texture.png" => "\x89PNG".b,
  "texture.jpg" => "\xFF\xD8".b,  # JPEG, quality 100
  "texture.jpeg" => "\xFF\xD8".b,
  "texture.bmp" => "BM",          # 24 bits per pixel
  "texture.ppm" => "P6",
  "texture.pgm" => "P6"           # colour, as ".ppm"
}
written.each do |name, magic|
  path = File.join(out_dir, name)
  raise "#{name} was not written" unless map.save_texture(path).equal?(map)
  raise "#{name} does not start with #{magic.inspect}" unless File.binread(path, magic.size) == magic
  raise "#{name} cannot be read back" unless KorvuExt::UVMap.new.load_draw_texture_image(path)
end

# A raw PPM holds the texels as they are: rows top first, three bytes each.
ppm = File.binread(File.join(out_dir, "texture.ppm"))
header, body = ppm.match(/\A(P6\s+8\s+4\s+255\s)(.*)\z/m).captures
raise "unexpected PPM header #{header.inspect}" unless header
first_row = body.bytes.each_slice(3).first(8).map(&:first)
raise "the checkerboard row is #{first_row}" unless first_row == [0, 0, 255, 255, 0, 0, 255, 255]

# Nothing is written for GIF or an unknown extension (an error line says so).
%w[texture.gif texture.xyz].each do |name|
  path = File.join(out_dir, name)
  raise "#{name} should not be written" unless map.save_texture(path) == false && !File.exist?(path)
end

# Small files made here, and whether they are read: of bitmaps the 40-byte
# info header is read and the old 12-byte one refused; of PNG files 8 bits
# per sample are read and 16 refused.
def bitmap(info_header_size)
  pixels = "\x00\x00\xFF\x00\x00\x00" * 2 # two rows of two BGR pixels, padded to 4 bytes
  info = if info_header_size == 12
           [12, 2, 2, 1, 24].pack("VvvvV")[0, 12]
         else
           [40, 2, 2, 1, 24, 0, pixels.size, 2835, 2835, 0, 0].pack("VVVvvVVVVVV")
         end
  offset = 14 + info.size
  ["BM", offset + pixels.size, 0, offset].pack("a2VVV") + info + pixels.b
end

def png(depth)
  chunk = ->(type, data) { [data.bytesize].pack("N") + type + data + [Zlib.crc32(type + data)].pack("N") }
  row = "\x00".b + ("\x80".b * (3 * depth / 8) * 2) # filter byte, two RGB pixels
  "\x89PNG\r\n\x1A\n".b + chunk.call("IHDR", [2, 2, depth, 2, 0, 0, 0].pack("NNCCCCC")) +
    chunk.call("IDAT", Zlib::Deflate.deflate(row * 2)) + chunk.call("IEND", "")
end

{
  "header40.bmp" => [bitmap(40), true],
  "header12.bmp" => [bitmap(12), false],
  "depth8.png" => [png(8), true],
  "depth16.png" => [png(16), false]
}.each do |name, (bytes, readable)|
  path = File.join(out_dir, name)
  File.binwrite(path, bytes)
  raise "#{name}: read? #{!readable}" unless KorvuExt::UVMap.new.load_draw_texture_image(path) == readable
end
puts "images written and read in #{out_dir}"
