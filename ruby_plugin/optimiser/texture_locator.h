// Finds where named images (material textures) are stored inside a host
// model file, so that photos kept in the model can be read straight from it.
//
// The file is scanned as bytes: first for the materials section (the ASCII
// class name "CMaterial"), then for every text marker FF FE FF, which is
// followed by a name record: a length byte n (0 rejects), n UTF-16LE code
// units, one skipped byte, a 4-byte tag (00 00 03 80 or 00 00 0D 80 followed
// by one skipped 4-byte value, 00 00 FF FF followed by three; any other tag
// rejects), then the little-endian 32-bit size of the image data that
// follows. The next record is looked for 24 bytes after the image data.
//
// The file is outside input: positions are 64-bit, every step of the scan
// moves forward, and the scan ends at the end of the file.
#pragma once

#include <cstdint>
#include <deque>
#include <istream>
#include <string>
#include <vector>

#include "optimiser/projected_curve_optimization.h"

// One located image.
struct ImageLoc {
  std::string name;            // UTF-8, converted unit by unit from UTF-16
  uint64_t name_position = 0;  // just after the text marker (the length byte)
  uint64_t data_position = 0;  // where the image data begins
  uint32_t data_size = 0;      // bytes of image data
};

namespace Local {

// Read to just past the next "CMaterial", "CBackgroundImage" or text marker;
// false at the end of the stream or on a read error.
bool find_material_magic_number(std::istream& in);
bool find_backimage_magic_number(std::istream& in);
bool find_text_magic_number(std::istream& in);
// Reads one name record at the stream's position into loc; false when the
// record is rejected or the stream ends inside it.
bool process_image_data(std::istream& in, ImageLoc& loc);

}  // namespace Local

namespace GetImageLocation {

// One record per wanted name found (duplicates count once), in file order.
// A file that cannot be opened prints "Error: Could not read <path>".
void find_image_locations(const std::string& path, std::vector<std::string>& names, std::deque<ImageLoc>& out);
// The same scan over a stream (the file readers and the fuzz target).
void find_image_locations(std::istream& in, std::vector<std::string>& names, std::deque<ImageLoc>& out);

// Gives every record whose image name occurs in the file the file's path and
// the data position (of the last occurrence read); true when every record
// was filled. A name found twice fills its record once; records sharing a
// name fill only the last of them.
bool modify_image_locations(const std::string& path, std::deque<ImageLocation>& records);
bool modify_image_locations(std::istream& in, const std::string& path, std::deque<ImageLocation>& records);

}  // namespace GetImageLocation
