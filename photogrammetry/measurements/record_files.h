// Helpers the line-match and measurement file readers share: the whole file
// in memory, and counts checked against the bytes that remain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vesk/binary_buffers.h"

// The file's bytes; false when it cannot be read, is not a regular file
// (a pipe or a device is refused at once) or is too large for one record
// reader (4 GiB).
bool read_whole_file(const std::string& path, std::vector<unsigned char>& bytes);

// Reads a big-endian count of records of at least `record_bytes` bytes each.
// A count the remaining bytes cannot hold gives false and count 0, and
// leaves the reader at the end of the data in its failed state, so nothing
// is sized from it and every later read fails too.
bool read_count(vesk::ReverseEndianBinaryIstreamBuffer& in, uint32_t& count, unsigned record_bytes);
