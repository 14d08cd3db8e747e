// Console capture: while open, everything the module prints goes into a log
// file chosen by the plug-in. That covers the C++ standard streams (cout,
// cerr, clog, redirected at the stream-buffer level) and the C library's
// stdout and stderr (printf, fprintf, and anything else writing to file
// descriptors 1 and 2, redirected at the descriptor level).
#pragma once

#include <string>

#include "vesk/file_streams.h"
#include "vesk/stdio_redirect.h"

class OutputCapture {
 public:
  // Opens the log at `path` (appending, or emptying it first) and redirects
  // the streams into it, writing a "LOG BEGIN" line. Nothing when a capture
  // is already open or the path is empty. A log that cannot be opened (a
  // missing folder, no permission, a symbolic link, not a regular file)
  // leaves the streams as they were and the capture closed.
  static void start(const std::string& path, bool append);

  // Writes "LOG END", gives the streams back what they had before start and
  // closes the log. Streams that were pointed elsewhere during the capture
  // are left there. Nothing when no capture is open.
  static void stop();

  // True between a successful start and the next stop.
  static bool is_open;

  // The C++ stream redirection; its destruction at exit gives the streams
  // back if a capture is still open.
  static vesk::StandardInputOutput<vesk::FileStream> outputs;
};
