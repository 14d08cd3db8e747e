// Marker reading and the MCU loop of the baseline decoder.
#include "vesk/codecs/jpeg_decoder.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include "vesk/assert.h"

namespace vesk {

namespace {

constexpr unsigned kReadBufferSize = 4096;

}  // namespace

// ---------------------------------------------------------------------------
// Header

bool JPEGDecoderHeader::read_marker_code(ReverseEndianBinaryIstreamBuffer& in, uint16_t& code) {
  uint8_t first = 0, second = 0;
  if (!in.read_big(first) || !in.read_big(second)) return false;
  // Every marker starts with 0xFF: anything else is not JPEG data, and taking
  // it as a marker would let an endless run of other bytes be skipped forever.
  if (first != 0xFF) return false;
  // Any number of 0xFF fill bytes may stand before a marker.
  while (second == 0xFF)
    if (!in.read_big(second)) return false;
  code = static_cast<uint16_t>(first << 8 | second);
  return true;
}

void JPEGDecoderHeader::skip_segment(ReverseEndianBinaryIstreamBuffer& in) {
  uint16_t length = 0;
  if (!in.read_big(length) || length < 2) return;
  in.skip_bytes(length - 2u);
}

void JPEGDecoderHeader::skip_JFIF_extension(const JFIFBase& base, ReverseEndianBinaryIstreamBuffer& in) {
  if (base.length >= 7) in.skip_bytes(base.length - 7u);
}

bool JPEGDecoderHeader::read_app0(ReverseEndianBinaryIstreamBuffer& in) {
  JFIFBase base;
  in > base;
  if (in.failed()) return false;
  if (std::memcmp(base.identifier, JFIFSegment::JFIFTag, 5) != 0) {
    skip_JFIF_extension(base, in);
    return true;
  }
  jfif.length = base.length;
  std::memcpy(jfif.identifier, base.identifier, 5);
  in > static_cast<JFIFSegment&>(jfif);
  if (in.failed()) return false;
  if (jfif.length > 16) in.skip_bytes(jfif.length - 16u);  // thumbnail pixels
  flags |= JFIF_OR_DRI | JFIF;
  return true;
}

void JPEGDecoderHeader::read_app14(ReverseEndianBinaryIstreamBuffer& in) {
  // Read whole, so that any length leaves the reader where the segment ends,
  // as for every segment that is skipped; a short or cut one is ignored.
  std::vector<unsigned char> p;
  if (!read_JPEG_segment(in, p)) return;
  static const uint8_t tag[5] = {'A', 'd', 'o', 'b', 'e'};
  // The colour transform is the last of the 12 bytes after the length.
  if (p.size() < 12 || std::memcmp(p.data(), tag, 5) != 0) return;
  adobe.length = static_cast<uint16_t>(p.size() + 2);
  std::memcpy(adobe.identifier, tag, 5);
  adobe.version = static_cast<uint16_t>(p[5] << 8 | p[6]);
  adobe.flags0 = static_cast<uint16_t>(p[7] << 8 | p[8]);
  adobe.flags1 = static_cast<uint16_t>(p[9] << 8 | p[10]);
  adobe.transform = p[11];
  flags |= ADOBE;
}

bool JPEGDecoderHeader::read(ReverseEndianBinaryIstreamBuffer& in) {
  exif.clear();
  flags = 0;
  frame = FrameHeader();
  scan = ScanHeader();
  dri = DRIHeader();
  adobe = AdobeHeader();
  for (bool first = true;; first = false) {
    uint16_t code = 0;
    if (!read_marker_code(in, code) || (first && code != 0xFFD8)) {
      flags |= REFUSED;
      return false;
    }
    switch (code) {
      case 0xFFD8:
        break;
      case 0xFFC0:
        in > frame;
        if (in.failed()) {
          flags |= REFUSED;
          return false;
        }
        flags |= FRAME;
        break;
      case 0xFFC4:
        if (!huffman_tables.load_from_stream(in)) {
          flags |= REFUSED;
          return false;
        }
        break;
      case 0xFFDB:
        if (!quantization_tables.load_from_stream(in)) {
          flags |= REFUSED;
          return false;
        }
        break;
      case 0xFFDD:
        in > dri;
        if (in.failed() || dri.length != 4) {
          flags |= REFUSED;
          return false;
        }
        flags |= JFIF_OR_DRI;
        break;
      case 0xFFE0:
        if (!read_app0(in)) {
          flags |= REFUSED;
          return false;
        }
        break;
      case 0xFFEE:
        read_app14(in);
        break;
      case 0xFFE1: {
        std::vector<unsigned char> bytes;
        if (read_JPEG_segment(in, bytes) &&
            EXIFReader::read_exif_data(exif, bytes.data(), static_cast<unsigned>(bytes.size())))
          flags |= EXIF;
        break;
      }
      case 0xFFDA:
        in > scan;
        if (in.failed()) {
          flags |= REFUSED;
          return false;
        }
        flags |= SCAN;
        return true;
      default:
        // Frame headers of the extended, progressive, lossless, hierarchical
        // and arithmetic processes: this decoder cannot reconstruct them.
        if (code >= 0xFFC1 && code <= 0xFFCF) flags |= REFUSED;
        skip_segment(in);
        break;
    }
  }
}

bool JPEGDecoderHeader::is_valid() const {
  if (flags & REFUSED) return false;
  if (!(flags & FRAME) || !(flags & SCAN)) return false;
  if (quantization_tables.empty() || huffman_tables.empty()) return false;
  // The colour conversion turns three YCbCr components into RGB; grey,
  // two-component, RGB and four-component (CMYK, YCCK) frames would come out
  // with wrong colours.
  if (frame.component_count != 3 || !frame_is_ycbcr()) return false;
  if (frame.width == 0 || frame.height == 0) return false;
  // One interleaved scan must carry every frame component.
  if (scan.component_count != frame.component_count) return false;
  for (unsigned i = 0; i < frame.component_count; ++i) {
    const FrameHeaderComponent& c = frame.components[i];
    const unsigned h = c.sampling >> 4, v = c.sampling & 15;
    if (h < 1 || h > 2 || v < 1 || v > 2) return false;
    const unsigned q = quantization_tables.find(c.quantization_table);
    if (q >= quantization_tables.size() || q >= 4) return false;
    const ScanHeaderComponent* entry = nullptr;
    for (unsigned s = 0; s < scan.component_count && !entry; ++s)
      if (scan.components[s].identifier == c.identifier) entry = &scan.components[s];
    if (!entry) return false;
    const unsigned dc = huffman_tables.find(0, entry->tables >> 4);
    const unsigned ac = huffman_tables.find(1, entry->tables & 15);
    if (dc >= huffman_tables.size() || ac >= huffman_tables.size()) return false;
    if (dc >= JPEGDecoderPipeline::kSlots || ac >= JPEGDecoderPipeline::kSlots) return false;
    // The bit reader takes at most 16 bits for a DC difference.
    const JPEGDecoderHuffmanTable& t = huffman_tables[dc];
    for (unsigned k = 0; k < t.symbol_count(); ++k)
      if (t.symbols[k] > 16) return false;
  }
  return true;
}

bool JPEGDecoderHeader::frame_is_ycbcr() const {
  if (flags & JFIF) return true;
  if (flags & ADOBE) return adobe.transform != 0;
  const FrameHeaderComponent* c = frame.components;
  return !(c[0].identifier == 'R' && c[1].identifier == 'G' && c[2].identifier == 'B');
}

bool JPEGDecoderHeader::get_image_info(VKImageInfo& info) const {
  if (flags & FRAME) {
    info.width = frame.width;
    info.height = frame.height;
    info.bit_depth = frame.precision;
  }
  if (flags & EXIF) {
    info.focal_length = exif.focal_length_mm();
    info.make = exif.Make;
    info.model = exif.Model;
  }
  return true;
}

void JPEGDecoderHeader::build_decoder_info(GlobalDecoderInfo& info) const {
  FrameHeaderComponent sorted[4];
  const unsigned n = std::min<unsigned>(frame.component_count, 4);
  std::copy(frame.components, frame.components + n, sorted);
  std::stable_sort(sorted, sorted + n, [](const FrameHeaderComponent& a, const FrameHeaderComponent& b) {
    return a.identifier < b.identifier;
  });
  info.component_count = n;
  info.Hmax = info.Vmax = 1;
  for (unsigned i = 0; i < n; ++i) {
    info.Hmax = std::max<uint8_t>(info.Hmax, sorted[i].sampling >> 4);
    info.Vmax = std::max<uint8_t>(info.Vmax, sorted[i].sampling & 15);
  }
  info.mcu_columns = static_cast<uint16_t>((frame.width + 8u * info.Hmax - 1) / (8u * info.Hmax));
  info.mcu_rows = static_cast<uint16_t>((frame.height + 8u * info.Vmax - 1) / (8u * info.Vmax));
  info.restart_interval = dri.interval;
  for (unsigned i = 0; i < n; ++i) {
    GlobalComponentInfo& g = info.components[i];
    g.H = sorted[i].sampling >> 4;
    g.V = sorted[i].sampling & 15;
    g.quantization = static_cast<uint8_t>(quantization_tables.find(sorted[i].quantization_table));
    uint8_t tables = 0;
    for (unsigned s = 0; s < scan.component_count && s < 4; ++s) {
      if (scan.components[s].identifier == sorted[i].identifier) {
        tables = scan.components[s].tables;
        break;
      }
    }
    g.dc = static_cast<uint8_t>(huffman_tables.find(0, tables >> 4));
    g.ac = static_cast<uint8_t>(huffman_tables.find(1, tables & 15));
  }
  info.quantization_tables = &quantization_tables;
  info.huffman_tables = &huffman_tables;
}

// ---------------------------------------------------------------------------
// Master

JPEGDecoderMaster::JPEGDecoderMaster() = default;

void JPEGDecoderMaster::set_input_stream(InputStreamInterface& stream) {
  input = &stream;
  reader.set_input_stream(&stream, kReadBufferSize);
}

// Only 8-bit samples are decoded; the report names the decoder's source at
// the line of the caller: reading from a stream (begin) or from pushed bytes.
constexpr int kBeginLine = 120, kPushLine = 285;

static bool precision_supported(const FrameHeader& frame, int line) {
  if (frame.precision == 8) return true;
  ASSERT_AT(VKfalse, "vesk/src/JPEGDecoder", line, "VKfalse");
  std::cout << "unsupported sample precision: " << unsigned(frame.precision) << std::endl;
  return false;
}

bool JPEGDecoderMaster::begin(VKImageInfo& info) {
  decoded = false;
  truncated = false;
  header_parsed = false;
  reader.begin();
  header.read(reader);
  header.get_image_info(info);
  if (!header.is_valid()) return false;
  if (!precision_supported(header.frame, kBeginLine)) return false;
  header_parsed = true;
  return true;
}

void JPEGDecoderMaster::begin_pipeline(const VKImageInfo& info) {
  header.build_decoder_info(decoder_info);
  if (!pipeline) pipeline.reset(new JPEGDecoderPipeline);
  pipeline->set_image_stream(sink);
  pipeline->begin(info, decoder_info);
  pipeline_begun = true;
  mcu_column = mcu_row = 0;
}

void JPEGDecoderMaster::deliver_mcu_row() {
  auto& rows = pipeline->row_buffer;
  rows.horizontal_offset = 0;
  for (unsigned r = 0; r < rows.height && pipeline->rows_left > 0; ++r) {
    pipeline->push_row(rows.row(r), pipeline->image_width);
    --pipeline->rows_left;
  }
}

void JPEGDecoderMaster::decode() {
  // Only a header that begin accepted is decoded.
  if (!header_parsed || decoded) return;
  VKImageInfo info(header.frame.width, header.frame.height, header.frame.precision, 3);
  info.focal_length = header.exif.focal_length_mm();
  info.make = header.exif.Make;
  info.model = header.exif.Model;
  begin_pipeline(info);
  decoded = true;
  for (unsigned row = 0; row < decoder_info.mcu_rows; ++row) {
    for (unsigned column = 0; column < decoder_info.mcu_columns; ++column) {
      const uint16_t c = static_cast<uint16_t>(column), r = static_cast<uint16_t>(row);
      pipeline->decode_MCU(&reader, c, r);
      // A file cut short: the rows below were never in it. The sink keeps
      // what it holds for them (a fresh image is zero) instead of rows made
      // up from missing bits, and learns that the image is incomplete.
      if (pipeline->ran_out()) {
        truncated = true;
        return;
      }
    }
    deliver_mcu_row();
  }
}

void JPEGDecoderMaster::finish_image(bool ok) {
  if (!pipeline_begun) return;
  pipeline->free_converter();
  std::vector<RGBColor8bit>().swap(pipeline->row_buffer.pixels);
  pipeline->end(ok);
  pipeline_begun = false;
}

void JPEGDecoderMaster::end(bool ok) {
  if (decoded) {
    finish_image(ok && !truncated);
    uint16_t eoi = 0;
    reader.read_big(eoi);
  }
  if (pipeline) pipeline->reset_source();
  header.clear_tables();
  reader.end(ok);
  input = nullptr;
  header_parsed = false;
  decoded = false;
  truncated = false;
}

bool JPEGDecoderMaster::push_header(ReverseEndianBinaryIstreamBuffer& in) {
  header.read(in);
  if (!header.is_valid()) return false;
  if (!precision_supported(header.frame, kPushLine)) return false;
  VKImageInfo info(header.frame.width, header.frame.height, header.frame.precision, 3);
  begin_pipeline(info);
  header_parsed = true;
  return true;
}

void JPEGDecoderMaster::push_MCU(ReverseEndianBinaryIstreamBuffer& in) {
  if (!pipeline_begun || mcu_row >= decoder_info.mcu_rows || decoder_info.restart_interval == 0) return;
  unsigned done = 0;
  while (mcu_row < decoder_info.mcu_rows && done < decoder_info.restart_interval) {
    pipeline->decode_MCU(&in, mcu_column, mcu_row);
    ++done;
    // The block ended inside its interval: as in pull mode the rows already
    // delivered stay, no further row follows and the sink ends incomplete.
    if (pipeline->ran_out()) {
      finish_image(false);
      return;
    }
    if (++mcu_column == decoder_info.mcu_columns) {
      mcu_column = 0;
      deliver_mcu_row();
      ++mcu_row;
    }
  }
  // The image is complete: the sink learns it now, as in pull mode.
  if (mcu_row >= decoder_info.mcu_rows) finish_image(true);
}

void JPEGDecoderMaster::push_bytes(const unsigned char* bytes, const unsigned& count) {
  reader.set_input_data(bytes, count);
  if (pipeline) pipeline->reset_source();
  if (!header_parsed)
    push_header(reader);
  else
    push_MCU(reader);
}

// ---------------------------------------------------------------------------
// Front

JPEGDecoder::JPEGDecoder() : master(new JPEGDecoderMaster) {}
JPEGDecoder::~JPEGDecoder() = default;

void JPEGDecoder::set_input_stream(InputStreamInterface& stream) { master->set_input_stream(stream); }
void JPEGDecoder::set_image_stream(ImageStreamInterface& stream) { master->set_image_stream(stream); }
bool JPEGDecoder::begin() { return master->begin(info); }
void JPEGDecoder::decode() { master->decode(); }
void JPEGDecoder::end(bool ok) { master->end(ok); }

bool JPEGDecoder::read_header_only(VKImageInfo& header_info) {
  const bool result = master->begin(header_info);
  master->end(true);
  return result;
}

void JPEGDecoder::push_bytes(const unsigned char* bytes, const unsigned& count) {
  master->push_bytes(bytes, count);
}

}  // namespace vesk
