// Ruby adapters of the console capture.
#include "output_functions.h"

#include "host/output_capture.h"
#include "ruby_values.h"

namespace korvu_ext {

namespace {

VALUE flush_io(VALUE io) { return rb_funcall(io, rb_intern("flush"), 0); }

// The interpreter buffers its own $stdout and $stderr: flush them so that
// what Ruby printed before lands on the terminal and what it printed during
// the capture lands in the log. A stream that cannot flush is left alone.
void flush_ruby_streams() {
  const VALUE streams[2] = {rb_stdout, rb_stderr};
  for (VALUE io : streams) {
    if (!rb_respond_to(io, rb_intern("flush"))) continue;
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
