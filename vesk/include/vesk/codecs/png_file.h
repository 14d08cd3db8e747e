// The chunk set of one PNG file and the rules by which it is read and
// written: signature, header, the ancillary chunks a file may hold once, the
// repeatable ones, the image data of the first run of IDAT chunks, and IEND.
// Knows nothing of pixels or zlib.
//
// Reading: begin (signature and header), read_with_imagedata (chunks up to and
// including the image data), then, after the rows, read_after_imagedata.
// Writing: begin with a description, fill image_data and one IDAT record, write.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "vesk/binary_buffers.h"
#include "vesk/codecs/png_chunks.h"
#include "vesk/image.h"
#include "vesk/object_pointer.h"

namespace vesk {
namespace PNG {

class PNGFileBase {
 public:
  static constexpr uint32_t kSignature0 = 0x89504E47u;
  static constexpr uint32_t kSignature1 = 0x0D0A1A0Au;

  PNGFileBase() = default;
  PNGFileBase(const PNGFileBase&) = delete;
  PNGFileBase& operator=(const PNGFileBase&) = delete;

  // Reads the signature and the header and fills width, height, bit depth 8
  // and the channel count (4 for truecolour with alpha, else 3). False for a
  // wrong signature, a header that fails its check or its CRC, a bit depth
  // other than 8, or a size beyond 65535.
  bool begin(ReverseEndianBinaryIstreamBuffer& in, VKImageInfo& info);
  // Reads the chunks after the header up to and including the first run of
  // IDAT chunks, collecting its data into image_data. False for a file cut
  // short, a chunk longer than the format allows, or a critical chunk whose
  // CRC fails; true also when the input ends before any image data.
  bool read_with_imagedata(ReverseEndianBinaryIstreamBuffer& in);
  // Reads the chunks after the image data to the end of the input, keeping
  // IEND. False at a chunk that belongs before the image data (a second IDAT
  // run included) or when the input is cut inside a chunk.
  bool read_after_imagedata(ReverseEndianBinaryIstreamBuffer& in);

  // Prepares the header of an image to be written (colour type 2).
  void begin(const VKImageInfo& info);
  // Writes signature and every chunk in the fixed order. False, with nothing
  // written, when iCCP and sRGB are both present.
  bool write(ReverseEndianBinaryOstreamBuffer& out);

  ChunkIHDR ihdr;
  std::vector<unsigned char> image_data;
  ObjectPointer<ChunkCHRM> _chrm;
  ObjectPointer<ChunkGAMA> _gama;
  ObjectPointer<ChunkICCP> _iccp;
  ObjectPointer<ChunkSBIT> _sbit;
  ObjectPointer<ChunkSRGB> _srgb;
  ObjectPointer<ChunkPLTE> _plte;
  ObjectPointer<ChunkBKGD> _bkgd;
  ObjectPointer<ChunkHIST> _hist;
  ObjectPointer<ChunkTRNS> _trns;
  ObjectPointer<ChunkPHYS> _phys;
  ObjectPointer<ChunkTIME> _time;
  std::vector<ChunkIDAT> _idat;
  std::vector<ChunkSPLT> _splt;
  std::vector<ChunkTEXT> _text;
  std::vector<ChunkITXT> _itxt;
  std::vector<ChunkZTXT> _ztxt;
  ChunkIEND _iend;

 private:
  bool collect_image_data(ReverseEndianBinaryIstreamBuffer& in, uint32_t length, uint32_t type);
  // Reads the next chunk head, or takes the one read ahead by the IDAT run.
  bool next_head(ReverseEndianBinaryIstreamBuffer& in, uint32_t& length, uint32_t& type);

  bool has_pending_head_ = false;
  uint32_t pending_length_ = 0;
  uint32_t pending_type_ = 0;
};

// Six lines describing a header: size, bit depth, colour type and methods.
std::ostream& operator<<(std::ostream& out, const ChunkIHDR& header);

}  // namespace PNG
}  // namespace vesk
