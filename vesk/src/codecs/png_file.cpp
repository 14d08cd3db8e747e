// Reading and writing the chunk set of a PNG file.
#include "vesk/codecs/png_file.h"

#include <iostream>
#include <limits>

#include "vesk/assert.h"

namespace vesk {
namespace PNG {

typedef uint16_t VKuint16_t;

namespace {
// The file's checks report under the PNG base's source name.
const char* const kSource = "vesk/src/PNGBase";

// next_head() reads a type with read_big, so these must hold the first letter in the top byte: the
// letters IEND read that way give 0x49454E44.
constexpr uint32_t kPLTE = chunk_type('P', 'L', 'T', 'E');
constexpr uint32_t kIDAT = chunk_type('I', 'D', 'A', 'T');
constexpr uint32_t kIEND = chunk_type('I', 'E', 'N', 'D');
constexpr uint32_t kTRNS = chunk_type('t', 'R', 'N', 'S');
constexpr uint32_t kHIST = chunk_type('h', 'I', 'S', 'T');
constexpr uint32_t kSBIT = chunk_type('s', 'B', 'I', 'T');
constexpr uint32_t kPHYS = chunk_type('p', 'H', 'Y', 's');
constexpr uint32_t kSPLT = chunk_type('s', 'P', 'L', 'T');
constexpr uint32_t kBKGD = chunk_type('b', 'K', 'G', 'D');
constexpr uint32_t kCHRM = chunk_type('c', 'H', 'R', 'M');
constexpr uint32_t kGAMA = chunk_type('g', 'A', 'M', 'A');
constexpr uint32_t kICCP = chunk_type('i', 'C', 'C', 'P');
constexpr uint32_t kSRGB = chunk_type('s', 'R', 'G', 'B');
constexpr uint32_t kTIME = chunk_type('t', 'I', 'M', 'E');

// True when no byte is left. A buffer that was refilled completely does not
// know yet whether its source has more, so it is asked.
bool input_ended(ReverseEndianBinaryIstreamBuffer& in) {
  if (in.buffered_count() == 0 && !in.end_of_data() && !in.is_attached()) in.fill_buffer();
  return in.buffered_count() == 0;
}

// Reads a chunk into a slot that a file may fill once.
template <class T>
void read_slot(ObjectPointer<T>& slot, ReverseEndianBinaryIstreamBuffer& in, uint32_t length) {
  slot->read_data(in, length);
}

// Skips a chunk's data and CRC; false when the input ends first.
bool skip_chunk(ReverseEndianBinaryIstreamBuffer& in, uint32_t length) {
  // The extra 4 bytes are the CRC behind the data. The sum is made in 64 bits because a length of
  // 0xFFFFFFFF plus 4 would wrap to 3 in 32 bits.
  const uint64_t bytes_to_skip = uint64_t(length) + 4;
  const unsigned skipped = in.skip_bytes(unsigned(bytes_to_skip));
  if (skipped != bytes_to_skip) {
    ASSERT_IN(in.skip_bytes(bytes_to_skip) == bytes_to_skip, kSource);
    return false;
  }
  return true;
}
}  // namespace

// Reads the signature and IHDR. This has to succeed before other chunks are read, since
// PNGFileReader works out its whole row layout from ihdr. info is filled only after the last
// check, so a refused file leaves it as it was.
bool PNGFileBase::begin(ReverseEndianBinaryIstreamBuffer& in, VKImageInfo& info) {
  uint32_t s0 = 0, s1 = 0;
  if (!in.read_big(s0) || !in.read_big(s1)) return false;
  if (s0 != kSignature0 || s1 != kSignature1) return false;
  in > ihdr;
  if (in.failed() || !ihdr.crc_ok() || !ihdr.check_integrity()) return false;
  // One byte per sample lets the decoder count in whole bytes, so files with 1, 2, 4 or 16 bits
  // per sample are refused here.
  if (ihdr.bit_depth != 8) return false;
  // info takes the size as 16-bit values: without this limit a width of 65536 would become 0 in
  // the cast below.
  if (ihdr.width() > std::numeric_limits<VKuint16_t>::max()) {
    ASSERT_IN(ihdr.width() <= std::numeric_limits<VKuint16_t>::max(), kSource);
    return false;
  }
  if (ihdr.height() > std::numeric_limits<VKuint16_t>::max()) {
    ASSERT_IN(ihdr.height() <= std::numeric_limits<VKuint16_t>::max(), kSource);
    return false;
  }
  info.width = uint16_t(ihdr.width());
  info.height = uint16_t(ihdr.height());
  info.bit_depth = 8;
  info.channels = ihdr.colour_type == 6 ? 4 : 3;
  return true;
}

// Gives the next chunk's length and type. A head parked by collect_image_data() goes first,
// because its eight bytes have already left the input and cannot be read again.
bool PNGFileBase::next_head(ReverseEndianBinaryIstreamBuffer& in, uint32_t& length, uint32_t& type) {
  if (has_pending_head_) {
    has_pending_head_ = false;
    length = pending_length_;
    type = pending_type_;
    return true;
  }
  return in.read_big(length) && in.read_big(type);
}

// Reads chunks up to and including the first run of IDATs, then stops. Input that ends on a chunk
// boundary before any IDAT also returns true, so the caller has to check image_data itself, as
// PNGFileReader::begin() does.
bool PNGFileBase::read_with_imagedata(ReverseEndianBinaryIstreamBuffer& in) {
  bool found_image_data = false;
  for (;;) {
    // A parked head still has its chunk body waiting, so the end of input counts as a normal
    // finish only when none is pending.
    if (!has_pending_head_ && input_ended(in)) return true;
    uint32_t length = 0, type = 0;
    if (!next_head(in, length, type)) return false;
    if (length > kMaxChunkLength) return false;
    bool whole = true;
    switch (type) {
      case kPLTE:
        if (!_plte.null()) ASSERT_IN(_plte.null(), kSource);
        read_slot(_plte, in, length);
        // Wrong palette bytes would recolour every pixel that uses them, so a CRC mismatch ends
        // the read.
        if (!_plte->crc_ok()) return false;
        break;
      case kTRNS:
        if (!_trns.null()) ASSERT_IN(_trns.null(), kSource);
        read_slot(_trns, in, length);
        break;
      case kHIST:
        if (!_hist.null()) ASSERT_IN(_hist.null(), kSource);
        read_slot(_hist, in, length);
        break;
      case kSBIT:
        if (!_sbit.null()) ASSERT_IN(_sbit.null(), kSource);
        read_slot(_sbit, in, length);
        break;
      case kPHYS:
        if (!_phys.null()) ASSERT_IN(_phys.null(), kSource);
        read_slot(_phys, in, length);
        break;
      case kSPLT:
        // A PNG may hold several sPLT chunks, so they go into a list and not into a single slot.
        _splt.emplace_back();
        _splt.back().read_data(in, length);
        break;
      case kIEND:
        if (!found_image_data) ASSERT_IN(found_image_data, kSource);
        _iend.read_data(in, length);
        break;
      case kIDAT:
        found_image_data = true;
        // The helper consumes the entire IDAT run, so the chunks behind it are left for
        // read_after_imagedata().
        return collect_image_data(in, length, type);
      default:
        // bKGD, cHRM, gAMA, iCCP, sRGB, tIME, text chunks and every other type
        // carry nothing the decoder uses.
        whole = skip_chunk(in, length);
        break;
    }
    if (!whole || in.failed()) return false;
  }
}

// On success image_data holds the joined bytes of the run, _idat has one entry per chunk, and the
// head that ended the run is parked. IDATs of 10 and 20 bytes followed by IEND give 30 bytes, two
// entries and a pending IEND. The joining matters because the zlib stream may be split between
// chunks at any byte.
bool PNGFileBase::collect_image_data(ReverseEndianBinaryIstreamBuffer& in, uint32_t length, uint32_t type) {
  // One pass over the run: each IDAT's bytes are appended as they arrive, so
  // storage follows the data actually present, whatever the lengths claim,
  // and any input (file, memory or stream) can be read.
  std::vector<uint32_t> lengths;
  image_data.clear();
  while (type == kIDAT) {
    if (length > kMaxChunkLength) return false;
    const std::size_t start = image_data.size();
    const unsigned got = Chunk::read_bytes(in, image_data, length);
    uint32_t stored = 0;
    if (got != length || !in.read_big(stored)) {
      ASSERT_IN(got == length, kSource);
      return false;
    }
    // The pointer is taken after the append, since growing image_data may move its storage. start
    // marks where this chunk's bytes begin, so the CRC is checked per chunk and not over the run.
    ChunkIDAT view(image_data.data() + start, length);
    if (view.chunk_crc() != stored) {
      ASSERT_IN(view.chunk_crc() == stored, kSource);
      std::cerr << std::hex << stored << " " << view.chunk_crc() << std::dec << std::endl;
      return false;
    }
    lengths.push_back(length);
    // Input that stops right after a complete IDAT is accepted here, and no head is parked.
    if (input_ended(in)) break;
    if (!in.read_big(length) || !in.read_big(type)) return false;
    if (type != kIDAT) {
      // The run's end shows only once the following head has been read, so that head is kept for
      // next_head().
      has_pending_head_ = true;
      pending_length_ = length;
      pending_type_ = type;
    }
  }
  // Pointers into image_data are handed out only now that it has stopped growing. Lengths 10 and
  // 20 give entries at offsets 0 and 10.
  _idat.clear();
  std::size_t offset = 0;
  for (uint32_t l : lengths) {
    _idat.emplace_back(image_data.data() + offset, l);
    offset += l;
  }
  return true;
}

// Continues behind the IDAT run, beginning with the parked head if there is one. It returns true
// only when the input ends on a chunk boundary.
bool PNGFileBase::read_after_imagedata(ReverseEndianBinaryIstreamBuffer& in) {
  for (;;) {
    if (!has_pending_head_ && input_ended(in)) return true;
    uint32_t length = 0, type = 0;
    if (!next_head(in, length, type)) return false;
    if (length > kMaxChunkLength) return false;
    switch (type) {
      // PNG requires these types to stand before the image data, and IDATs to follow each other
      // directly, so meeting one here means the file is out of order.
      case kIDAT:
      case kPLTE:
      case kBKGD:
      case kCHRM:
      case kGAMA:
      case kHIST:
      case kICCP:
      case kPHYS:
      case kSBIT:
      case kSPLT:
      case kSRGB:
      case kTRNS:
        return false;
      case kIEND:
        _iend.read_data(in, length);
        if (in.failed()) return false;
        break;
      case kTIME:
        if (!_time.null()) ASSERT_IN(_time.null(), kSource);
        if (!skip_chunk(in, length)) return false;
        break;
      default:
        if (!skip_chunk(in, length)) return false;
        break;
    }
  }
}

// Prepares for writing: drops the data of an earlier image and sets plain RGB. PNGWriter changes
// the colour type afterwards when it has an alpha channel.
void PNGFileBase::begin(const VKImageInfo& info) {
  ihdr.set_size(info.width, info.height);
  ihdr.bit_depth = info.bit_depth;
  ihdr.colour_type = 2;
  ihdr.compression_method = 0;
  ihdr.filter_method = 0;
  ihdr.interlace_method = 0;
  image_data.clear();
  _idat.clear();
}

bool PNGFileBase::write(ReverseEndianBinaryOstreamBuffer& out) {
  // PNG advises against having both an ICC profile and an sRGB chunk. The test comes first so that
  // a refusal leaves the output untouched.
  if (!_iccp.null() && !_srgb.null()) return false;
  out < kSignature0 < kSignature1;
  out < ihdr;
  // The order follows PNG's rules: colour space chunks and sBIT go before PLTE; tRNS, hIST and
  // bKGD go after PLTE but before IDAT. Moving a line can make the file invalid for strict
  // readers.
  if (!_chrm.null()) out < *_chrm;
  if (!_gama.null()) out < *_gama;
  if (!_iccp.null()) out < *_iccp;
  if (!_sbit.null()) out < *_sbit;
  if (!_srgb.null()) out < *_srgb;
  if (!_plte.null()) out < *_plte;
  if (!_trns.null()) out < *_trns;
  if (!_hist.null()) out < *_hist;
  if (!_bkgd.null()) out < *_bkgd;
  if (!_phys.null()) out < *_phys;
  for (const ChunkSPLT& c : _splt) out < c;
  for (const ChunkTEXT& c : _text) out < c;
  for (const ChunkIDAT& c : _idat) out < c;
  for (const ChunkITXT& c : _itxt) out < c;
  for (const ChunkZTXT& c : _ztxt) out < c;
  if (!_time.null()) out < *_time;
  out < _iend;
  // True does not cover errors of the stream; PNGWriter::end() asks the sink about those.
  return true;
}

std::ostream& operator<<(std::ostream& out, const ChunkIHDR& header) {
  out << "WidthHeight: " << header.width() << " " << header.height() << "\n";
  out << "BitDepth: " << unsigned(header.bit_depth) << "\n";
  out << "ColourType: " << unsigned(header.colour_type) << "\n";
  out << "CompressionMethod: " << unsigned(header.compression_method) << "\n";
  out << "FilterMethod: " << unsigned(header.filter_method) << "\n";
  out << "InterlaceMethod: " << unsigned(header.interlace_method) << "\n";
  return out;
}

}  // namespace PNG
}  // namespace vesk
