// Ruby adapters of the console capture.
#include "output_functions.h"

#include "host/output_capture.h"
#include "ruby_values.h"

namespace korvu_ext {

namespace {

// Asking whether the stream can flush may run Ruby code too, so it is asked
// under the same protection as the flush.
VALUE flush_io(VALUE io) {
  if (!rb_respond_to(io, rb_intern("flush"))) return Qnil;
  return rb_funcall(io, rb_intern("flush"), 0);
}

// The interpreter buffers its own $stdout and $stderr: flush them so that
// what Ruby printed before lands on the terminal and what it printed during
// the capture lands in the log. A stream that cannot flush is left alone;
// nothing it raises may jump over the caller's log path.
void flush_ruby_streams() {
  const VALUE streams[2] = {rb_stdout, rb_stderr};
  for (VALUE io : streams) {
    int state = 0;
    rb_protect(flush_io, io, &state);
    if (state) rb_set_errinfo(Qnil);
  }
}

}  // namespace

VALUE korvu_capture_outputs(VALUE self, VALUE path, VALUE append) {
  const std::string log = read_log_path(path);
  const bool appending = is_flag_set(append);
  if (log.empty()) return self;
  flush_ruby_streams();
  try {
    OutputCapture::start(log, appending);
  } catch (...) {
  }
  return self;
}

VALUE korvu_release_outputs(VALUE self) {
  if (!OutputCapture::is_open) return self;
  flush_ruby_streams();
  try {
    OutputCapture::stop();
  } catch (...) {
  }
  return self;
}

}  // namespace korvu_ext
