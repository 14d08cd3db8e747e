// Standard file buffers over descriptors opened and checked by the caller.
#include "vesk/file_descriptor.h"

#include <ext/stdio_filebuf.h>

namespace vesk {

bool attach_descriptor(std::filebuf& buffer, int fd, std::ios_base::openmode mode) {
  if (fd < 0 || buffer.is_open()) return false;
  __gnu_cxx::stdio_filebuf<char> opened(fd, mode);
  if (!opened.is_open()) return false;
  // The library's own buffer for descriptors is a std::filebuf too: swapping
  // hands the open file to the stream's buffer, and the emptied one is
  // destroyed here without closing anything.
  buffer.swap(opened);
  return true;
}

}  // namespace vesk
