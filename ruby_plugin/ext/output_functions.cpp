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
// the capture lands in the log. Answers the jump state of the first flush
// that did not return (a raise, throw, exit), 0 when both did; the caller
// passes it on once nothing of its own is held.
int flush_ruby_streams() {
  const VALUE streams[2] = {rb_stdout, rb_stderr};
  for (VALUE io : streams) {
    int state = 0;
    rb_protect(flush_io, io, &state);
    if (state) {
      forget_stack_below();
      return state;
    }
  }
  return 0;
}

__attribute__((noinline)) void start_capture(VALUE checked_path, bool appending) {
  try {
    OutputCapture::start(std::string(RSTRING_PTR(checked_path), std::size_t(RSTRING_LEN(checked_path))),
                         appending);
  } catch (...) {
  }
}

__attribute__((noinline)) void stop_capture() {
  try {
    OutputCapture::stop();
  } catch (...) {
  }
}

}  // namespace

/*
 * call-seq:
 *   KorvuExt.capture_outputs(path, append) -> KorvuExt
 *
 * Sends the module's console output (errors, progress, timings) and the
 * interpreter's <tt>$stdout</tt> and <tt>$stderr</tt> into the file at +path+
 * until release_outputs, starting with "LOG BEGIN"; +append+ exactly +true+
 * appends, anything else replaces the file. +path+ nil or empty does nothing,
 * and so does a call while a capture already runs. Raises TypeError for a path
 * that is neither nil nor a String.
 */
VALUE korvu_capture_outputs(VALUE self, VALUE path, VALUE append) {
  check_log_path(path);
  const bool appending = is_flag_set(append);
  if (NIL_P(path) || RSTRING_LEN(path) == 0) return self;
  const int state = flush_ruby_streams();
  if (state) rb_jump_tag(state);
  start_capture(path, appending);
  return self;
}

/*
 * call-seq:
 *   KorvuExt.release_outputs -> KorvuExt
 *
 * Ends the capture that capture_outputs started, writing "LOG END" and closing
 * the file; nothing when no capture runs.
 */
VALUE korvu_release_outputs(VALUE self) {
  if (!OutputCapture::is_open) return self;
  const int state = flush_ruby_streams();
  stop_capture();
  if (state) rb_jump_tag(state);
  return self;
}

}  // namespace korvu_ext
