// Feeds arbitrary bytes to the EXIF reader, as an APP1 payload would reach it.
#include <cstddef>
#include <cstdint>

#include "vesk/codecs/exif_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  vesk::EXIFData exif;
  vesk::EXIFReader::read_exif_data(exif, data, static_cast<unsigned>(size));
  // Use what was read so that nothing is optimised away.
  volatile std::size_t sink = exif.Make.size() + exif.Model.size() + exif.MakerNote.size();
  (void)sink;
  (void)exif.focal_length_mm();
  return 0;
}
