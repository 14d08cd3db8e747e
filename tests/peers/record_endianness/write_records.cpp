// Writes the fields listed on the standard input, one "<kind> <value>" per
// line, as one big-endian record through ReverseEndianBinaryOstreamBuffer
// into the file named by the first argument. Kinds: u8 u16 u32 u64 i8 i16
// i32 i64 (decimal), f32 f64 (hexadecimal floating point, as Python's
// float.hex gives), p3 (three f64 values: a Coordinate3D<double>).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "vesk/binary_buffers.h"
#include "vesk/file_streams.h"

using vesk::ReverseEndianBinaryOstreamBuffer;

namespace {

bool write_field(ReverseEndianBinaryOstreamBuffer& out, const std::string& kind, std::istream& in) {
  std::string text;
  if (kind == "p3") {
    std::string x, y, z;
    if (!(in >> x >> y >> z)) return false;
    const vesk::Coordinate3D<double> p(std::strtod(x.c_str(), nullptr), std::strtod(y.c_str(), nullptr),
                                       std::strtod(z.c_str(), nullptr));
    out < p;
    return true;
  }
  if (!(in >> text)) return false;
  const char* s = text.c_str();
  if (kind == "u8") out < static_cast<std::uint8_t>(std::strtoull(s, nullptr, 10));
  else if (kind == "u16") out < static_cast<std::uint16_t>(std::strtoull(s, nullptr, 10));
  else if (kind == "u32") out < static_cast<std::uint32_t>(std::strtoull(s, nullptr, 10));
  else if (kind == "u64") out < static_cast<std::uint64_t>(std::strtoull(s, nullptr, 10));
  else if (kind == "i8") out < static_cast<std::int8_t>(std::strtoll(s, nullptr, 10));
  else if (kind == "i16") out < static_cast<std::int16_t>(std::strtoll(s, nullptr, 10));
  else if (kind == "i32") out < static_cast<std::int32_t>(std::strtoll(s, nullptr, 10));
  else if (kind == "i64") out < static_cast<std::int64_t>(std::strtoll(s, nullptr, 10));
  else if (kind == "f32") out < std::strtof(s, nullptr);
  else if (kind == "f64") out < std::strtod(s, nullptr);
  else return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: record_endianness_writer <output file>\n";
    return 2;
  }
  vesk::FileOutputStream file(argv[1]);
  if (file.fail()) {
    std::cerr << "cannot open " << argv[1] << "\n";
    return 1;
  }
  ReverseEndianBinaryOstreamBuffer out;
  out.set_output_stream(&file, 1024);
  out.begin();
  std::string kind;
  while (std::cin >> kind) {
    if (!write_field(out, kind, std::cin)) {
      std::cerr << "bad field " << kind << "\n";
      file.discard();
      return 1;
    }
  }
  out.end(true);
  return file.close() ? 0 : 1;
}
