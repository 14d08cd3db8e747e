// Ruby class KorvuOutputFile over a FileOutputStream. A file opened without
// append is written beside its path and renamed into place when it is closed
// (or collected) without a write error, so a failed write never replaces a
// good file. Only regular files are opened: a pipe or a device could hold
// the open for ever. Strings are written as the bytes Ruby holds; numbers in the
// standard stream formatting of the "C" locale.
#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <locale>
#include <new>

#include "ruby_values.h"
#include "wrapped_object.h"
#include "vesk/file_streams.h"

namespace korvu_ext {

namespace {

using vesk::FileOutputStream;

// What an open file holds besides the object: the stream's buffer. It is
// counted towards the next collection, and a collection is what closes
// dropped files.
constexpr size_t kBufferBytes = BUFSIZ;

// Numbers in the "C" locale; only regular files are opened.
struct OutputStream : FileOutputStream {
  OutputStream() {
    imbue(std::locale::classic());
    set_regular_files_only(true);
  }
  // The last open was refused because a file was already open. Kept apart
  // from the stream's state: that file is still being written, and a fail
  // flag on the stream would stop its writes and make close drop it.
  bool open_refused = false;
};

// Destroying the stream flushes it and puts the file in place, as close
// does; a copy inherited by a forked process writes nothing. An open file
// cannot be shared by two objects: copies are refused.
struct OutputFileWrapping : Wrapping<OutputStream> {
  static constexpr const char* name = "KorvuExt::KorvuOutputFile";
  static size_t heap_bytes(const OutputStream&) { return kBufferBytes; }
};

using WrappedOutputFile = Wrapped<OutputFileWrapping>;

OutputStream* stream_of(VALUE self) { return &WrappedOutputFile::of(self); }

// The stream of an object about to write (FrozenError when it may not).
OutputStream* changing_stream_of(VALUE self) { return &WrappedOutputFile::changing(self); }

/*
 * call-seq:
 *   KorvuExt::KorvuOutputFile.new -> file
 *
 * A file object that is not open yet (good is true until something fails).
 */
VALUE korvu_output_file_initialize(VALUE self) { return self; }

// Opens the path held by the checked String `path`; false with errno set
// when it could not be opened.
__attribute__((noinline)) bool open_stream(FileOutputStream& stream, VALUE path, std::ios_base::openmode mode) {
  try {
    stream.clear();
    stream.open(std::string(RSTRING_PTR(path), std::size_t(RSTRING_LEN(path))), mode);
    if (stream.is_open()) return true;
  } catch (...) {
    stream.setstate(std::ios_base::badbit);
    errno = ENOMEM;
  }
  return false;
}

/*
 * call-seq:
 *   file.open(path, append = nil, binary = nil) -> file or nil
 *
 * Opens the regular file at +path+ (a String) for writing. Without +append+
 * (exactly true) the text goes to a new file beside +path+ that close puts in
 * place of +path+ only when every write succeeded, so a failed write never
 * replaces a good file; with it the text is added to the end of +path+.
 * +binary+ changes nothing on this system. A file dropped without close is
 * closed, and put in place, by the collector.
 *
 * When the file cannot be opened (a missing folder, no permission, a pipe or
 * device), or the object already has a file open, it answers the object with
 * good false. A file already open stays open as it was: what was written to
 * it is kept, later writes go on into it, and close puts it in place as it
 * would have (good stays false until an open succeeds). nil, opening
 * nothing, for a nil path and for no or more than three arguments.
 * TypeError for a path that is not a String, ArgumentError for one with a
 * NUL byte or in a wide encoding; FrozenError for a frozen object.
 */
VALUE korvu_output_file_open(int argc, VALUE* argv, VALUE self) {
  if (argc < 1 || argc > 3) return Qnil;
  OutputStream* stream = changing_stream_of(self);
  if (NIL_P(argv[0])) return Qnil;
  check_path_string(argv[0]);
  std::ios_base::openmode mode = std::ios_base::out;
  if (argc >= 2 && is_flag_set(argv[1])) mode |= std::ios_base::app;
  if (argc >= 3 && is_flag_set(argv[2])) mode |= std::ios_base::binary;
  if (stream->is_open()) {
    stream->open_refused = true;
    return self;
  }
  stream->open_refused = false;
  if (!open_stream(*stream, argv[0], mode)) {
    // Files dropped without a close are closed by the collector: let it run
    // before giving up, as the interpreter does for its own files.
    if (errno == EMFILE || errno == ENFILE) {
      rb_gc();
      if (open_stream(*stream, argv[0], mode)) return self;
    }
    stream->setstate(std::ios_base::failbit);
  }
  return self;
}

// The writers refuse a frozen object before they look at their argument,
// and again here, after it: its conversion (to_str, to_f, to_int) may run
// Ruby code that freezes the object.
template <typename Write>
VALUE write_with(VALUE self, Write&& write) {
  FileOutputStream* stream = changing_stream_of(self);
  try {
    write(*stream);
  } catch (...) {
    stream->setstate(std::ios_base::badbit);
  }
  return self;
}

// The bytes are written from the String itself: no copy that could fail.
/*
 * call-seq:
 *   file.puts(text) -> file or nil
 *
 * Writes the bytes of +text+ as they are, without a line end. nil, writing
 * nothing, for nil; TypeError for a value that is not a String (to_str is
 * asked), FrozenError, writing nothing, for a frozen file. A failed write,
 * or a file that is not open, makes good false.
 */
VALUE korvu_output_file_puts(VALUE self, VALUE text) {
  changing_stream_of(self);
  if (NIL_P(text)) return Qnil;
  StringValue(text);
  const VALUE result = write_with(self, [&](FileOutputStream& s) {
    s.write(RSTRING_PTR(text), std::streamsize(RSTRING_LEN(text)));
  });
  RB_GC_GUARD(text);
  return result;
}

/*
 * call-seq:
 *   file.putln(text) -> file or nil
 *
 * Writes the bytes of +text+ and a line end ("\n"), then flushes. nil and
 * errors as puts.
 */
VALUE korvu_output_file_putln(VALUE self, VALUE text) {
  changing_stream_of(self);
  if (NIL_P(text)) return Qnil;
  StringValue(text);
  const VALUE result = write_with(self, [&](FileOutputStream& s) {
    s.write(RSTRING_PTR(text), std::streamsize(RSTRING_LEN(text)));
    s.put('\n');
    s.flush();
  });
  RB_GC_GUARD(text);
  return result;
}

/*
 * call-seq:
 *   file.putd(number) -> file or nil
 *
 * Writes +number+ as a Float in the "C" locale's default stream form, six
 * significant digits as printf's %g (0.1 gives "0.1", 1.0/3 "0.333333", 1e20
 * "1e+20"),
 * without a separator or line end. nil, writing nothing, for nil; TypeError
 * for a value that is not a number, FrozenError, writing nothing, for a
 * frozen file. A failed write makes good false.
 */
VALUE korvu_output_file_putd(VALUE self, VALUE number) {
  changing_stream_of(self);
  if (NIL_P(number)) return Qnil;
  const double value = NUM2DBL(number);
  return write_with(self, [&](FileOutputStream& s) { s << value; });
}

/*
 * call-seq:
 *   file.puti(number) -> file or nil
 *
 * Writes +number+ as a decimal integer, without a separator or line end. nil,
 * writing nothing, for nil; TypeError for a value that is not a number,
 * RangeError for one outside the signed 32-bit range, FrozenError, writing
 * nothing, for a frozen file. A failed write makes good false.
 */
VALUE korvu_output_file_puti(VALUE self, VALUE number) {
  changing_stream_of(self);
  if (NIL_P(number)) return Qnil;
  const int value = NUM2INT(number);
  return write_with(self, [&](FileOutputStream& s) { s << value; });
}

/*
 * call-seq:
 *   file.close -> file
 *
 * Flushes and closes the file; a file opened without append is now put in
 * place of its path, unless a write failed, in which case the old file stays
 * and the new text is dropped. good becomes false when anything failed, and
 * for an object that had no file open. The object may open a file again.
 */
VALUE korvu_output_file_close(VALUE self) {
  FileOutputStream* stream = changing_stream_of(self);
  try {
    if (!stream->close()) stream->setstate(std::ios_base::failbit);
  } catch (...) {
    stream->setstate(std::ios_base::badbit);
  }
  return self;
}

/*
 * call-seq:
 *   file.good -> true or false
 *
 * True when the last open, and every write and close since, succeeded; true
 * also for a new object.
 */
VALUE korvu_output_file_good(VALUE self) {
  const OutputStream* stream = stream_of(self);
  return !stream->open_refused && stream->good() ? Qtrue : Qfalse;
}

}  // namespace

void register_korvu_output_file(VALUE module) {
#if 0  // Never compiled: tells RDoc which module `module` is.
  module = rb_define_module("KorvuExt");
#endif
  /*
   * A text file written in place safely: open, then puts, putln, putd and
   * puti, then close; good tells whether everything so far succeeded.
   * Strings go out as the bytes Ruby holds, numbers in the "C" locale's form
   * whatever the user's locale. Only regular files are opened.
   *
   * dup and clone raise TypeError (an open file cannot be shared); every
   * call but good raises FrozenError on a frozen object, also when the
   * conversion of its argument (to_str, to_f, to_int) froze it, and then
   * writes nothing.
   */
  VALUE output_file = rb_define_class_under(module, "KorvuOutputFile", rb_cObject);
  rb_gc_register_mark_object(output_file);
  WrappedOutputFile::define(output_file);
  rb_define_method(output_file, "initialize", korvu_output_file_initialize, 0);
  rb_define_method(output_file, "open", korvu_output_file_open, -1);
  rb_define_method(output_file, "puts", korvu_output_file_puts, 1);
  rb_define_method(output_file, "putd", korvu_output_file_putd, 1);
  rb_define_method(output_file, "puti", korvu_output_file_puti, 1);
  rb_define_method(output_file, "putln", korvu_output_file_putln, 1);
  rb_define_method(output_file, "close", korvu_output_file_close, 0);
  rb_define_method(output_file, "good", korvu_output_file_good, 0);
}

}  // namespace korvu_ext
