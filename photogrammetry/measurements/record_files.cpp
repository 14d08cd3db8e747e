// Opening record files and count checks for the record readers.
#include "measurements/record_files.h"

#include <limits>

// Opens a record file and takes its first four bytes as a big-endian version word; a shorter file
// still opens, with no version read. attach_after_version then loads the whole file into memory
// and sets the reader just past that word, and read_count checks a stored count against the bytes
// left.
RecordFile::RecordFile(const std::string& path) : file_(path, std::ios_base::binary) {
  if (!file_) return;
  file_.seekg(0, std::ios_base::end);
  const std::streamoff size = file_.tellg();
  if (size < 0 || uint64_t(size) >= std::numeric_limits<unsigned>::max()) return;
  size_ = uint64_t(size);
  file_.seekg(0);
  unsigned char word[4] = {0, 0, 0, 0};
  if (size_ >= 4 && file_.read(reinterpret_cast<char*>(word), 4))
    version_ = uint32_t(word[0]) << 24 | uint32_t(word[1]) << 16 | uint32_t(word[2]) << 8 | word[3];
  open_ = bool(file_);
}

bool RecordFile::attach_after_version(vesk::ReverseEndianBinaryIstreamBuffer& in) {
  if (!open_) return false;
  bytes_.resize(std::size_t(size_));
  file_.seekg(0);
  if (size_ > 0 && !file_.read(reinterpret_cast<char*>(bytes_.data()), std::streamsize(size_))) return false;
  in.set_input_data(bytes_.data(), unsigned(bytes_.size()));
  in.begin();
  in.skip_bytes(4);
  return true;
}

bool read_count(vesk::ReverseEndianBinaryIstreamBuffer& in, uint32_t& count, unsigned record_bytes) {
  count = 0;
  uint32_t stored = 0;
  if (!in.read_big(stored)) return false;
  // The product is taken in 64 bits: 0x80000000 records of 12 bytes would wrap to 0 in 32 bits and
  // pass.
  if (uint64_t(stored) * record_bytes > in.buffered_count()) {
    // Run the reader out so that it reports the file as cut short.
    in.skip_bytes(in.buffered_count());
    unsigned char past_end;
    in.pull_bytes_small(&past_end, 1);
    return false;
  }
  count = stored;
  return true;
}
