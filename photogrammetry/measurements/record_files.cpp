// Whole-file reading and count checks for the record readers.
#include "measurements/record_files.h"

#include <limits>

#include "vesk/file_streams.h"

bool read_whole_file(const std::string& path, std::vector<unsigned char>& bytes) {
  bytes.clear();
  // Regular files only, opened without waiting: a pipe at the path would
  // otherwise hold the open, or the read, for ever.
  vesk::FileInputStream file(path, std::ios_base::binary);
  if (!file) return false;
  file.seekg(0, std::ios_base::end);
  const std::streamoff size = file.tellg();
  if (size < 0 || uint64_t(size) >= std::numeric_limits<unsigned>::max()) return false;
  bytes.resize(std::size_t(size));
  file.seekg(0);
  if (size > 0 && !file.read(reinterpret_cast<char*>(bytes.data()), size)) return false;
  return true;
}

bool read_count(vesk::ReverseEndianBinaryIstreamBuffer& in, uint32_t& count, unsigned record_bytes) {
  count = 0;
  uint32_t stored = 0;
  if (!in.read_big(stored)) return false;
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
